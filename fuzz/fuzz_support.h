#pragma once
// What the fuzz targets share: a volume in memory registered as a drive the way the drive
// list would describe it, a host that fails the run when an operation works far longer than
// its input can justify, and a scratch folder for restores.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "engine/host.h"

namespace vantrel::fuzz {

// The FAT volume name the probe would report for a boot sector: "FAT32" when the 16-bit
// sectors-per-FAT field is 0, otherwise "FAT12" or "FAT16" by the cluster count.
std::string GuessFatName(std::span<const std::uint8_t> image);
// "NTFS" or "exFAT" when the boot sector's name says so, otherwise GuessFatName.
std::string GuessFileSystemName(std::span<const std::uint8_t> image);

// Aborts unless every record of the catalogue is complete and within its capacities: a name,
// a "C:\" path, a status of 0 to 100 and a size.
void CheckFoundRecords();

// The bytes of the volume registered by AddMemoryVolume (wipes write into them).
std::vector<std::byte> &MemoryVolumeBytes();

// Puts all process-wide state back to its start, copies image into memory under the first
// letter and appends its DriveInfo to Drives (sizes from the volume's own figures, as the drive
// list computes them); yields the drive index.
int AddMemoryVolume(std::span<const std::byte> image, const std::string &volume_name);

// A host that stays silent and counts pumps. The engines pump once per directory entry,
// record or cluster, so the count measures their work; passing the budget means the work is
// out of proportion to the input (a loop or a blow-up): the run aborts with a report.
class BudgetHost final : public Host {
public:
  explicit BudgetHost(std::uint64_t budget);
  ~BudgetHost() override;
  BudgetHost(const BudgetHost &) = delete;
  BudgetHost &operator=(const BudgetHost &) = delete;

  void out_text(const std::string &text, int kind, bool show) override;
  void show_box(const std::string &text, int kind) override;
  bool confirm(const std::string &text) override;
  void set_file_count_panel(const std::string &text) override;
  void set_progress(int position, int maximum) override;
  void pump() override;

  std::uint64_t pumps() const { return pumps_; }

private:
  std::uint64_t budget_;
  std::uint64_t pumps_ = 0;
  Host *previous_;
};

// Pumps allowed for one pass over a volume of size bytes: generous for every honest walk
// (one pump per 32-byte entry, per record of at least 512 bytes or per cluster), far below
// what a loop or a quadratic walk costs.
std::uint64_t WorkBudget(std::size_t size);

// Files the process writes stay below a few tens of MiB (a larger write fails with EFBIG
// instead of raising SIGXFSZ), so a restore that claims more cannot fill the disk.
void LimitWrittenFileSize();

// A fresh folder below the system's temporary folder, holding the destination folder "out";
// removed with the object.
class ScratchFolder {
public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder &) = delete;
  ScratchFolder &operator=(const ScratchFolder &) = delete;

  const std::filesystem::path &root() const { return root_; }
  std::filesystem::path destination() const { return root_ / "out"; }

private:
  std::filesystem::path root_;
};

} // namespace vantrel::fuzz
