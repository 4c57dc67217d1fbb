// The result list's window with a million found files: the window's set_folder_filter with its
// model reset, and painting the list at a random scroll position.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <memory>
#include <random>

#include "bench/view_catalogue.h"
#include "ui/app_setup.h"
#include "ui/main_unit.h"
#include "view/view_state.h"

namespace {

using namespace vantrel;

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
  FillViewCatalogue();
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
  FillViewCatalogue();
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
