#pragma once
// The FAT engine: directory scan, recovery quality, restore and wipe of FAT12, FAT16 and FAT32
// volumes. Geometry and allocation-table helpers are in engine/fat_geometry.h.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/fat_geometry.h"
#include "engine/rda_buffering.h"
#include "engine/records.h"

namespace vantrel {

// Scans the drive at ScanDrive for deleted files; positive when the volume was scanned.
std::int32_t ScanFatVolume();

// Writes the data of a found FAT file to path, after checking that its directory entries are
// still the deleted ones the scan found; logs the outcome and yields it.
RestoreOutcome RestoreFatFile(const FoundFile &file, const std::string &path);

// The data of a found FAT file as RestoreFatFile would write it, after the same checks, into
// out (its first limit bytes at most) instead of a file; logs nothing of its own. The outcome is
// the one the restore would have: kRestored when those bytes were read whole from free
// clusters, kPartlyRestored when some were not, kRefused when the entries were taken since the
// scan, kNotRestored when the volume cannot be read.
RestoreOutcome ReadFatFileData(const FoundFile &file, std::size_t limit,
                               std::vector<std::byte> &out);

// While held (a restore run), the readers of the last restored file's drive stay open for the
// next file; releasing, or holding anew, closes them.
void HoldFatReaders(bool hold);

// Why the directory entries of a found FAT file are no longer the deleted entries the scan
// found (read through data, whose window holds a cluster, and table), as a message index;
// none when they are.
std::optional<int> FatEntryChange(const FoundFile &file, const DriveInfo &drive, TBuffer &data,
                                  TBuffer &table);

// Scrubs the directory entries of a found FAT file; true when the drive could be read.
bool WipeFatFile(const FoundFile &file);

// The directory table of the last FAT scan: one record per directory walked, in walking order,
// the record of Id i at index i − 5.
const std::vector<FolderEntry> &FatDirectoryTable();

// The folder path ("C:\Dir\Sub\") of a directory id of the last scan, registering the folders
// it passes in the Folders list of the drive at ScanDrive.
std::string BuildFatPath(std::int32_t id);

// Share (0 to 100) of the clusters a file of size bytes needs, counted from first, that are
// still free, read through table on the drive at ScanDrive.
std::int8_t CheckRecoveryQuality(TBuffer &table, std::uint32_t first, std::int64_t size);

} // namespace vantrel
