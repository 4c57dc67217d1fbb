// A whole scan through the real window: Start Scan on a benchmark image, until the list shows
// every file and the Folders and Types trees are drawn. The image is VANTREL_BENCH_NTFS (else
// bench-ntfs.img of make-bench-images.sh). Besides the time it reports the memory the results
// hold (catalogue, folder lists, view and both trees) per found file.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <string>
#include <unistd.h>

#include "engine/records.h"
#include "ui/app_setup.h"
#include "ui/main_unit.h"
#include "view/view_state.h"

namespace {

using namespace vantrel;

std::string ImagePath() {
  const char *named = std::getenv("VANTREL_BENCH_NTFS");
  return named != nullptr ? named : std::string(VANTREL_BENCH_IMAGES) + "/bench-ntfs.img";
}

// The memory the process holds: its resident pages, once the allocator has given back what
// it does not use. Unlike the allocator's own counts, this takes in the memory mapped apart
// from its heap (large blocks, the catalogue's rooms).
std::size_t MemoryInUse() {
  malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

int TreeNodes(const QTreeWidgetItem *node) {
  int count = 1;
  for (int i = 0; i < node->childCount(); ++i)
    count += TreeNodes(node->child(i));
  return count;
}

void BM_WindowScan(benchmark::State &state) {
  QTemporaryDir settings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  const std::string image = ImagePath();
  auto window = CreateWindows({image}, false);
  window->show();
  QCoreApplication::processEvents();
  if (Drives.size() != 1) {
    state.SkipWithError(("no benchmark image at " + image).c_str());
    return;
  }
  ClearCatalogue(); // what a run before this one left, and the memory kept for the next
  FoundFiles.ClearAndRelease();
  ResetViewState();
  const std::size_t memory_before = MemoryInUse();
  for (auto _ : state) {
    window->StartAdvToolButtonClick();
    QCoreApplication::processEvents();
  }
  const auto found = static_cast<double>(FoundFiles.Count());
  state.counters["found"] = found;
  state.counters["rows"] = static_cast<double>(ViewRows.size());
  state.counters["folder_nodes"] = TreeNodes(window->FolderHTMLTreeView->topLevelItem(0));
  state.counters["bytes_per_file"] =
      found > 0 ? static_cast<double>(MemoryInUse() - memory_before) / found : 0;
}
BENCHMARK(BM_WindowScan)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  vantrel::SetUpApplication(app);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
