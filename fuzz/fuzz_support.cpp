/*
 * Turns one fuzz input into a drive the engine can scan, and bounds what that scan may cost.
 * AddMemoryVolume resets the shared state, copies the input into a buffer and appends a drive to
 * Drives, so it must run before MemoryVolumeBytes is used. The name guesses read only the boot
 * sector fields. BudgetHost sits in as the host for its lifetime and aborts on too many pumps,
 * while CheckFoundRecords aborts on a malformed result, so both surface as crashes.
 */
#include "fuzz/fuzz_support.h"

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/drive_list.h"
#include "engine/exfat_geometry.h"
#include "engine/fat_layout.h"
#include "engine/le_reader.h"
#include "engine/records.h"
#include "platform/letter_table.h"

namespace vantrel::fuzz {

namespace {

// The cluster count below which a FAT volume has 12-bit entries.
constexpr std::uint64_t kFat16MinClusters = 4085;
constexpr rlim_t kMaxWrittenFileBytes = 64 << 20;

// Null until AddMemoryVolume runs; it then shares ownership of the buffer with the volume's
// location, and the next call replaces it.
std::shared_ptr<std::vector<std::byte>> memory_volume;

} // namespace

std::vector<std::byte> &MemoryVolumeBytes() { return *memory_volume; }

void CheckFoundRecords() {
  for (std::size_t i = 0; i < FoundFiles.Count(); ++i) {
    const FoundFile &file = FoundFiles[i];
    // rfind from position 0 can match only at the start, so it is a prefix test. A size of 0
    // aborts too.
    if (file.Name.empty() || file.Name.size() > 4 * kNameCapacity ||
        file.Path.rfind("C:\\", 0) != 0 || file.Status < 0 || file.Status > 100 || file.Size <= 0)
      std::abort();
  }
}

std::string GuessFileSystemName(std::span<const std::uint8_t> image) {
  if (image.size() >= bpb::kOemName + 8 &&
      std::memcmp(image.data() + bpb::kOemName, "NTFS    ", 8) == 0)
    return "NTFS";
  if (HasExfatName(std::as_bytes(image)))
    return "exFAT";
  return GuessFatName(image);
}

std::string GuessFatName(std::span<const std::uint8_t> image) {
  // Fields past the end of a short image read as 0, so an empty image yields "FAT32".
  const LeReader boot(std::as_bytes(image));
  const std::uint64_t fat_sectors = boot.U16(fat::kTableSectors16).value_or(0);
  if (fat_sectors == 0)
    return "FAT32";
  const std::uint64_t bytes_per_sector = boot.U16(bpb::kBytesPerSector).value_or(0);
  const std::uint64_t per_cluster = boot.U8(bpb::kSectorsPerCluster).value_or(0);
  const std::uint64_t total = boot.U16(fat::kTotalSectors16).value_or(0) != 0
                                  ? *boot.U16(fat::kTotalSectors16)
                                  : boot.U32(fat::kTotalSectors32).value_or(0);
  const std::uint64_t root_bytes =
      boot.U16(fat::kRootEntryCount).value_or(0) * std::uint64_t{fat::kEntryBytes};
  // Rounds up to whole sectors: 544 bytes of entries in 512-byte sectors take 2.
  const std::uint64_t root_sectors =
      bytes_per_sector == 0 ? 0 : (root_bytes + bytes_per_sector - 1) / bytes_per_sector;
  const std::uint64_t meta = boot.U16(fat::kReservedSectors).value_or(0) +
                             boot.U8(fat::kTableCount).value_or(0) * fat_sectors + root_sectors;
  // Testing total <= meta first keeps the unsigned subtraction from wrapping. With 4000 sectors,
  // 57 of them metadata, and 1 sector per cluster, 3943 clusters remain, which is FAT12.
  const std::uint64_t clusters =
      per_cluster == 0 || total <= meta ? 0 : (total - meta) / per_cluster;
  return clusters < kFat16MinClusters ? "FAT12" : "FAT16";
}

int AddMemoryVolume(std::span<const std::byte> image, const std::string &volume_name) {
  LetterTable().clear();
  ResetProcessState();
  VolumeLocation where;
  where.memory = std::make_shared<std::vector<std::byte>>(image.size());
  if (!image.empty())
    std::memcpy(where.memory->data(), image.data(), image.size());
  memory_volume = where.memory;
  const char letter = AddLetter(where, volume_name, false);
  // The lookup result is dereferenced, so AddLetter has to come first.
  const VolumeFigures figures = ReadVolumeFigures(*FindLetter(letter));
  DriveInfo drive;
  drive.Letter = letter;
  drive.FileSystem = DriveFileSystemName(volume_name);
  drive.Volume = IdentityOf(where);
  drive.ClusterSize = figures.cluster_size;
  // The drive list leaves out volumes it cannot size; a tiny input still gets scanned.
  drive.TotalBytes =
      figures.total_bytes > 0 ? figures.total_bytes : static_cast<std::int64_t>(image.size());
  drive.FreeBytes = figures.free_bytes;
  // The division is on integers, so 1.5 MiB becomes 1.0 and anything below 1 MiB becomes 0.
  drive.SizeMB = static_cast<double>(drive.TotalBytes / 1048576);
  Drives.push_back(std::move(drive));
  return static_cast<int>(Drives.size()) - 1;
}

// Hosts nest like a stack: each must be destroyed before the one it replaced.
BudgetHost::BudgetHost(std::uint64_t budget) : budget_(budget), previous_(SetHost(this)) {}

BudgetHost::~BudgetHost() { SetHost(previous_); }

void BudgetHost::out_text(const std::string &, int, bool) {}
void BudgetHost::show_box(const std::string &, int) {}
bool BudgetHost::confirm(const std::string &) { return true; }
void BudgetHost::set_file_count_panel(const std::string &) {}
void BudgetHost::set_progress(int, int) {}

void BudgetHost::pump() {
  // With a budget of 3, the third pump returns and the fourth aborts.
  if (++pumps_ <= budget_)
    return;
  std::fprintf(stderr, "vantrel fuzz: more than %llu pumps: work out of proportion to the input\n",
               static_cast<unsigned long long>(budget_));
  std::abort();
}

std::uint64_t WorkBudget(std::size_t size) { return 4 * std::uint64_t{size} + 65536; }

void LimitWrittenFileSize() {
  // The signal's default action would end the process before the write could report an error.
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{kMaxWrittenFileBytes, kMaxWrittenFileBytes};
  setrlimit(RLIMIT_FSIZE, &limit);
}

ScratchFolder::ScratchFolder() {
  std::random_device random;
  root_ = std::filesystem::temp_directory_path() /
          ("vantrel-fuzz-" + std::to_string(random()) + std::to_string(random()));
  std::filesystem::create_directories(destination());
}

ScratchFolder::~ScratchFolder() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

} // namespace vantrel::fuzz
