// In-process scan speed: MFT records per second of the NTFS scan and directory entries per
// second of the FAT scan, on the benchmark images of make-bench-images.sh (or any images named
// by VANTREL_BENCH_NTFS / VANTREL_BENCH_FAT).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/drive_list.h"
#include "engine/ntfs_mft.h"
#include "engine/undelete_unit.h"

namespace vantrel {
namespace {

std::string ImagePath(const char *variable, const char *fallback) {
  const char *named = std::getenv(variable);
  return named != nullptr ? named : std::string(VANTREL_BENCH_IMAGES) + "/" + fallback;
}

// Opens the image as the only drive; false when it is missing or not of the expected kind.
bool OpenImage(const std::string &path, const std::string &file_system) {
  std::vector<std::string> errors;
  BuildDrives({path}, false, errors);
  return Drives.size() == 1 && Drives[0].FileSystem == file_system;
}

void ScanOnce() {
  ClearCatalogue();
  ScanDrive = 0;
  ScanVolume();
}

void BM_NtfsScan(benchmark::State &state) {
  const std::string image = ImagePath("VANTREL_BENCH_NTFS", "bench-ntfs.img");
  if (!OpenImage(image, "NTFS")) {
    state.SkipWithError(("no NTFS benchmark image at " + image).c_str());
    return;
  }
  for (auto _ : state)
    ScanOnce();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * Ntfs().MftRecordCount);
  state.counters["records"] = Ntfs().MftRecordCount;
  state.counters["found"] = static_cast<double>(FoundFiles.Count());
}

void BM_FatScan(benchmark::State &state) {
  const std::string image = ImagePath("VANTREL_BENCH_FAT", "bench-fat32.img");
  if (!OpenImage(image, "FAT32")) {
    state.SkipWithError(("no FAT32 benchmark image at " + image).c_str());
    return;
  }
  for (auto _ : state)
    ScanOnce();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * FoundFiles.Count()));
  state.counters["found"] = static_cast<double>(FoundFiles.Count());
}

BENCHMARK(BM_NtfsScan)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FatScan)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
} // namespace vantrel

BENCHMARK_MAIN();
