// Scan of a FAT or NTFS image held in memory (by its boot sector), then the restore of every
// file found, with and without its folders, into a scratch folder. Whatever the names and
// paths on the volume, the restore creates nothing beside the destination folder, creates
// no link, gives every file and folder a name the platform accepts without control
// characters, and writes no more bytes than the files claim.
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <span>
#include <string>

#include "engine/records.h"
#include "engine/undelete_unit.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

// Files restored per input (twice each: with and without their folders).
constexpr std::size_t kMaxRestores = 32;
constexpr std::size_t kMaxComponentBytes = 255;

bool SafeName(const std::string &name) {
  return !name.empty() && name.size() <= kMaxComponentBytes && name != "." && name != ".." &&
         std::none_of(name.begin(), name.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Aborts when the scratch folder holds anything but the destination, or the destination a
// link, an unsafe name or more bytes than allowed; yields nothing.
void CheckDestination(const vantrel::fuzz::ScratchFolder &scratch, std::uint64_t allowed_bytes) {
  for (const auto &entry : fs::directory_iterator(scratch.root()))
    if (entry.path() != scratch.destination())
      std::abort();
  std::uint64_t bytes = 0;
  for (const auto &entry : fs::recursive_directory_iterator(scratch.destination())) {
    if (entry.is_symlink() || !SafeName(entry.path().filename().string()))
      std::abort();
    if (entry.is_regular_file())
      bytes += entry.file_size();
  }
  if (bytes > allowed_bytes)
    std::abort();
}

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  vantrel::fuzz::LimitWrittenFileSize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::span<const std::uint8_t> image(data, size);
  const std::uint64_t budget = vantrel::fuzz::WorkBudget(size);
  vantrel::fuzz::BudgetHost host(budget * (1 + 2 * kMaxRestores));
  vantrel::ScanDrive = vantrel::fuzz::AddMemoryVolume(std::as_bytes(image),
                                                      vantrel::fuzz::GuessFileSystemName(image));
  vantrel::ClearCatalogue();
  if (vantrel::ScanVolume() != 1)
    return 0;
  const std::size_t count = std::min(vantrel::FoundFiles.Count(), kMaxRestores);
  vantrel::fuzz::ScratchFolder scratch;
  vantrel::SaveFolder = scratch.destination().string();
  std::uint64_t allowed = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t claimed =
        static_cast<std::uint64_t>(std::max<std::int64_t>(vantrel::FoundFiles[i].Size, 0));
    allowed = SaturatingAdd(allowed, SaturatingAdd(claimed, claimed));
  }
  for (const bool keep : {true, false}) {
    vantrel::BeginRestoreRun();
    for (std::size_t i = 0; i < count; ++i) {
      vantrel::ScanDrive = vantrel::FoundFiles[i].DriveIndex;
      vantrel::RestoreFile(vantrel::FoundFiles[i], keep);
    }
    vantrel::EndRestoreRun();
  }
  CheckDestination(scratch, allowed);
  return 0;
}
