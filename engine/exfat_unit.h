#pragma once
// The exFAT engine: scan of live and deleted entry sets, recovery status from the allocation
// bitmap, restore and wipe. Geometry and reading are in engine/exfat_geometry.h, the entry-set
// parser in engine/exfat_entries.h.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/exfat_entries.h"
#include "engine/exfat_geometry.h"
#include "engine/records.h"

namespace vantrel {

// Scans the drive at ScanDrive for deleted files; positive when the volume was scanned.
std::int32_t ScanExfatVolume();

// The clusters a file's data is taken from: contiguous from the first for a file without a
// FAT chain; else its FAT chain while the chain's clusters are free, continued (as on FAT)
// with the free clusters that follow. At most the clusters its size needs.
std::vector<std::uint32_t> ExfatFileClusters(ExfatVolume &volume, std::uint32_t first,
                                             std::uint64_t size, bool no_fat_chain);

// Share (0 to 100) of a file's clusters that are still free in the allocation bitmap, counted
// from its first cluster, rounded as on FAT.
std::int8_t ExfatRecoveryStatus(ExfatVolume &volume, std::uint32_t first, std::uint64_t size,
                                bool no_fat_chain);

// The entry set of a found file as it is on the volume now, with the clusters and offsets of
// its entries; empty bytes when it cannot be read. A set cut by its cluster's end goes on in
// next_cluster when given (its first cut), else in the cluster the FAT names, else the one
// after.
struct ExfatSetOnDisk {
  std::vector<std::byte> bytes;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> places; // cluster and offset per entry
};
ExfatSetOnDisk ReadExfatSetAt(ExfatVolume &volume, std::uint32_t cluster, std::uint32_t offset,
                              std::uint32_t next_cluster = 0);

// Why the entry set of a found file is no longer the deleted set the scan found, as a message
// index (with the set as read in parsed); none when it still is.
std::optional<int> ExfatEntryChange(const FoundFile &file, ExfatVolume &volume,
                                    ExfatEntrySet &parsed);

// Writes the data of a found exFAT file to path after checking that its entry set is still the
// one the scan found (a carved file has none: the clusters the carver recorded are written);
// logs the outcome and yields it.
RestoreOutcome RestoreExfatFile(const FoundFile &file, const std::string &path);

// The data of a found exFAT file as RestoreExfatFile would write it, after the same checks, into
// out (its first limit bytes at most) instead of a file; works on a volume of its own and logs
// nothing. The outcome is the one the restore would have.
RestoreOutcome ReadExfatFileData(const FoundFile &file, std::size_t limit,
                                 std::vector<std::byte> &out);

// While held (a restore run), the volume of the last restored file stays open for the next.
void HoldExfatVolume(bool hold);

// Scrubs the entry set of a found exFAT file; true when the drive could be read.
bool WipeExfatFile(const FoundFile &file);

} // namespace vantrel
