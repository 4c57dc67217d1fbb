// Sorting a catalogue of a million found files by each key of the "Sort By" list, from the
// discovery order (the order a scan leaves).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "engine/records.h"
#include "view/sort_unit.h"

namespace {

using namespace vantrel;

constexpr std::size_t kFiles = 1000000;

// A million files with names, paths, statuses, sizes and dates as a large volume gives them:
// many equal sizes, statuses and dates, names that share long prefixes.
void FillCatalogue() {
  FoundFiles.Clear();
  std::mt19937 random(3);
  for (std::size_t i = 0; i < kFiles; ++i) {
    FoundFile &file = FoundFiles.Append();
    file.EntryNo = static_cast<std::int32_t>(i);
    file.SetName("document " + std::to_string(random() % 200000) + (i % 3 ? ".txt" : ".JPG"));
    file.SetPath("C:\\Folder " + std::to_string(i % 1000) + "\\Sub\\");
    file.Status = static_cast<std::int8_t>(random() % 101);
    file.Size = static_cast<std::int64_t>(random() % 5000000);
    file.Modified = 40000 + static_cast<double>(random() % 5000);
    file.Created = file.Modified - static_cast<double>(random() % 10);
  }
}

void BM_SortMillion(benchmark::State &state) {
  const int key = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    FillCatalogue();
    state.ResumeTiming();
    SortCatalogue(FoundFiles, static_cast<std::int64_t>(FoundFiles.Count()) - 1, key);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SortMillion)
    ->DenseRange(0, 6)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->ArgName("key");

} // namespace

BENCHMARK_MAIN();
