// The map of a failing disk's copy: 4,096 damaged areas of 32 KiB scattered over a 1 GiB
// source, each marked bad sector by sector as the copy's last pass marks them, with the byte
// counts the progress line asks for after every read.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "engine/disk_image.h"

namespace vantrel {
namespace {

void BM_MapOfScatteredBadSectors(benchmark::State &state) {
  constexpr std::uint64_t kSource = std::uint64_t{1} << 30;
  constexpr std::uint64_t kAreas = 4096;
  constexpr std::uint64_t kArea = 32 * 1024;
  for (auto _ : state) {
    ImageMap map(kSource);
    map.Mark(0, kSource, MapState::kCopied);
    for (std::uint64_t area = 0; area < kAreas; ++area)
      map.Mark(area * (kSource / kAreas), kArea, MapState::kRetry);
    std::uint64_t done = 0;
    for (std::uint64_t area = 0; area < kAreas; ++area)
      for (std::uint64_t sector = 0; sector < kArea; sector += kImageSector) {
        map.Mark(area * (kSource / kAreas) + sector, kImageSector, MapState::kBad);
        done += map.BytesIn(MapState::kCopied) + map.BytesIn(MapState::kBad);
      }
    benchmark::DoNotOptimize(done);
  }
  state.SetItemsProcessed(
      static_cast<std::int64_t>(state.iterations() * kAreas * kArea / kImageSector));
}
BENCHMARK(BM_MapOfScatteredBadSectors)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vantrel

BENCHMARK_MAIN();
