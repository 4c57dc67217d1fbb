// The result list with a million found files: rebuilding the view (all files, one folder, one
// type, with a filter), grouping by type, the window's set_folder_filter with its model reset,
// and painting the list at a random scroll position.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <memory>
#include <random>
#include <string>

#include "engine/records.h"
#include "ui/app_setup.h"
#include "engine/file_types.h"
#include "ui/main_unit.h"
#include "ui/view_state.h"

namespace {

using namespace vantrel;

constexpr std::size_t kFiles = 1000000;
constexpr int kFolders = 1000; // ids 100 to 1099, a thousand files each
const char *const kExtensions[] = {".txt", ".jpg", ".doc", ".pdf", ".zip", ".mp3", ".xyz", ""};

// A catalogue of a million files spread over a thousand folders of two drives.
void FillCatalogue() {
  if (FoundFiles.Count() == kFiles)
    return;
  FoundFiles.Clear();
  std::mt19937 random(7);
  for (std::size_t i = 0; i < kFiles; ++i) {
    FoundFile &file = FoundFiles.Append();
    const int folder = static_cast<int>(i % kFolders);
    file.SetName((i % 97 == 0 ? "~tmp" : "document ") + std::to_string(i) +
                 kExtensions[i % std::size(kExtensions)]);
    file.SetPath("C:\\Folder " + std::to_string(folder) + "\\");
    file.DriveLetter = i % 2 == 0 ? 'c' : 'd';
    file.ParentId = 100 + folder;
    file.Size = static_cast<std::int64_t>(random() % 5000000);
    file.Status = static_cast<std::int8_t>(random() % 101);
    file.Modified = 40000 + static_cast<double>(random() % 5000);
    file.Created = file.Modified - 10;
    file.EntryNo = static_cast<std::int32_t>(i);
  }
  AssignTypeGroups();
}

void BM_BuildViewAllFiles(benchmark::State &state) {
  FillCatalogue();
  ActiveFilter = {};
  for (auto _ : state) {
    BuildViewRows(0, 'c', 0);
    benchmark::DoNotOptimize(ViewRows.data());
  }
  state.counters["rows"] = static_cast<double>(ViewRows.size());
}
BENCHMARK(BM_BuildViewAllFiles)->Unit(benchmark::kMillisecond);

void BM_BuildViewOneFolder(benchmark::State &state) {
  FillCatalogue();
  ActiveFilter = {};
  for (auto _ : state) {
    BuildViewRows(150, 'c', 0);
    benchmark::DoNotOptimize(ViewRows.data());
  }
  state.counters["rows"] = static_cast<double>(ViewRows.size());
}
BENCHMARK(BM_BuildViewOneFolder)->Unit(benchmark::kMillisecond);

void BM_BuildViewOneType(benchmark::State &state) {
  FillCatalogue();
  ActiveFilter = {};
  for (auto _ : state) {
    BuildViewRows(0, 'c', 42);
    benchmark::DoNotOptimize(ViewRows.data());
  }
  state.counters["rows"] = static_cast<double>(ViewRows.size());
}
BENCHMARK(BM_BuildViewOneType)->Unit(benchmark::kMillisecond);

void BM_BuildViewWithNameAndTemporaryFilter(benchmark::State &state) {
  FillCatalogue();
  ActiveFilter = {};
  ActiveFilter.NameOn = true;
  ActiveFilter.NamePart = "DOC";
  ActiveFilter.HideTemporary = true;
  for (auto _ : state) {
    BuildViewRows(0, 'c', 0);
    benchmark::DoNotOptimize(ViewRows.data());
  }
  state.counters["rows"] = static_cast<double>(ViewRows.size());
  ActiveFilter = {};
}
BENCHMARK(BM_BuildViewWithNameAndTemporaryFilter)->Unit(benchmark::kMillisecond);

void BM_AssignTypeGroups(benchmark::State &state) {
  FillCatalogue();
  for (auto _ : state)
    AssignTypeGroups();
}
BENCHMARK(BM_AssignTypeGroups)->Unit(benchmark::kMillisecond);

// The real window (settings in a temporary folder, no drives); main closes it before the
// application goes.
std::unique_ptr<T_mainForm> window;

T_mainForm &Window() {
  static QTemporaryDir settings;
  if (!window) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    window = CreateWindows({}, false);
    window->show();
  }
  return *window;
}

// set_folder_filter as a click in either tree runs it: rebuild, model reset, panel.
void BM_WindowSetFolderFilter(benchmark::State &state) {
  FillCatalogue();
  T_mainForm &form = Window();
  const bool folder = state.range(0) != 0;
  for (auto _ : state) {
    form.set_folder_filter(folder ? 150 : 0, 'c', 0);
    QCoreApplication::processEvents();
  }
  state.counters["rows"] = static_cast<double>(ViewRows.size());
}
BENCHMARK(BM_WindowSetFolderFilter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One scroll step of the list: jump to a random row and paint the visible page.
void BM_WindowPaintListPage(benchmark::State &state) {
  FillCatalogue();
  T_mainForm &form = Window();
  form.set_folder_filter(0, 'c', 0);
  QScrollBar *bar = form.AdvListView->verticalScrollBar();
  std::mt19937 random(3);
  for (auto _ : state) {
    bar->setValue(static_cast<int>(random() % static_cast<unsigned>(bar->maximum() + 1)));
    form.AdvListView->viewport()->repaint();
  }
  state.counters["rows"] = static_cast<double>(ViewRows.size());
}
BENCHMARK(BM_WindowPaintListPage)->Unit(benchmark::kMillisecond);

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
  window.reset();
  return 0;
}
