#pragma once
// The drive list's data: one DriveInfo per volume of the letter table, with sizes computed
// from the volume itself.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/records.h"
#include "platform/letter_table.h"

namespace vantrel {

struct VolumeFigures {
  std::int32_t cluster_size = 0; // bytes per cluster; 0 when unknown
  std::int64_t total_bytes = 0;  // clusters × cluster size (the region's size when unknown)
  std::int64_t free_bytes = 0;   // free clusters × cluster size
};

// Figures of a volume, read from its boot sector and allocation data; of a locked volume (one
// this process may not read) only its size.
VolumeFigures ReadVolumeFigures(const LetterEntry &entry);

// The identity of the volume at where: its source and offset (a memory volume: its buffer).
std::shared_ptr<const VolumeIdentity> IdentityOf(const VolumeLocation &where);

// The drive's file-system name for the records: "FAT32", "FAT", "NTFS", "exFAT" or empty.
std::string DriveFileSystemName(const std::string &volume_name);

// The DriveInfo of one letter; nullopt when the volume is under 1 MiB.
std::optional<DriveInfo> DescribeDrive(const LetterEntry &entry);

// Logs, as information, the other file systems found on the bytes of the entry's volume (a
// volume reformatted over an older one that left its superblock behind); nothing when none.
void ReportOtherFileSystem(const LetterEntry &entry);

// The line that tells why a source gave no drive (or not all of them), in the current language,
// without the log's leading blank: the reason, then the source.
std::string SourceErrorText(const SourceError &error);

// The line that refuses to write to the drive of letter when its source cannot be written (a
// container or a split raw image): the wipes and the cleaning give it instead of starting.
// Nothing for a drive that can be written.
std::optional<std::string> ReadOnlyRefusal(char letter);

// get_drives: rebuilds the letter table from sources (and, when include_system, the system's
// FAT/NTFS devices) and Drives from it. Reasons for unreadable sources go to errors
// (SourceErrorText); a listed
// volume that also holds another file system is logged (ReportOtherFileSystem).
void BuildDrives(const std::vector<std::string> &sources, bool include_system,
                 std::vector<std::string> &errors);

} // namespace vantrel
