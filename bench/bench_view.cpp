// The result list's data with a million found files: rebuilding the view (all files, one folder,
// one type, with a filter) and grouping by type. No window: the window's part is bench_window.
#include <benchmark/benchmark.h>

#include "bench/view_catalogue.h"
#include "engine/file_types.h"
#include "view/view_state.h"

namespace {

using namespace vantrel;

void BM_BuildViewAllFiles(benchmark::State &state) {
  // The fill stays outside the timed loop, and since a full catalogue is kept, only the first
  // benchmark to run pays for it.
  FillViewCatalogue();
  ActiveFilter = {};
  for (auto _ : state) {
    BuildViewRows(0, 'c', 0);
    benchmark::DoNotOptimize(ViewRows.data());
  }
  state.counters["rows"] = static_cast<double>(ViewRows.size());
}
BENCHMARK(BM_BuildViewAllFiles)->Unit(benchmark::kMillisecond);

void BM_BuildViewOneFolder(benchmark::State &state) {
  FillViewCatalogue();
  ActiveFilter = {};
  for (auto _ : state) {
    // Folder 150 holds the files with i % 1000 == 50 (50, 1050, 2050 and so on). Their indexes are
    // all even, which puts all thousand on drive c, the drive asked for here.
    BuildViewRows(150, 'c', 0);
    benchmark::DoNotOptimize(ViewRows.data());
  }
  state.counters["rows"] = static_cast<double>(ViewRows.size());
}
BENCHMARK(BM_BuildViewOneFolder)->Unit(benchmark::kMillisecond);

void BM_BuildViewOneType(benchmark::State &state) {
  FillViewCatalogue();
  ActiveFilter = {};
  for (auto _ : state) {
    BuildViewRows(0, 'c', 42);
    benchmark::DoNotOptimize(ViewRows.data());
  }
  state.counters["rows"] = static_cast<double>(ViewRows.size());
}
BENCHMARK(BM_BuildViewOneType)->Unit(benchmark::kMillisecond);

void BM_BuildViewWithNameAndTemporaryFilter(benchmark::State &state) {
  FillViewCatalogue();
  ActiveFilter = {};
  ActiveFilter.NameOn = true;
  // The generated names hold "document" and ".doc" in lower case, so this part differs from them
  // in case.
  ActiveFilter.NamePart = "DOC";
  ActiveFilter.HideTemporary = true;
  for (auto _ : state) {
    BuildViewRows(0, 'c', 0);
    benchmark::DoNotOptimize(ViewRows.data());
  }
  state.counters["rows"] = static_cast<double>(ViewRows.size());
  // ActiveFilter is shared by the whole process, so it is emptied again once the row count has
  // been read.
  ActiveFilter = {};
}
BENCHMARK(BM_BuildViewWithNameAndTemporaryFilter)->Unit(benchmark::kMillisecond);

void BM_AssignTypeGroups(benchmark::State &state) {
  FillViewCatalogue();
  // The fill has already assigned the groups, so each pass regroups a catalogue that has them.
  for (auto _ : state)
    AssignTypeGroups();
}
BENCHMARK(BM_AssignTypeGroups)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
