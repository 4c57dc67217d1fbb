#pragma once
// The FAT engine: directory scan, recovery quality, restore and wipe of FAT12, FAT16 and FAT32
// volumes. Geometry and allocation-table helpers are in engine/fat_geometry.h.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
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

// The data of a found FAT file as RestoreFatFile (RestoreLostFatFile for a file of the deep
// scan) would write it, after the same checks, into out (its first limit bytes at most) instead
// of a file; logs nothing of its own. The outcome is the one the restore would have: kRestored
// when those bytes were read whole from free clusters, kPartlyRestored when some were not, kRefused
// when the entries were taken since the scan, kNotRestored when the volume cannot be read.
RestoreOutcome ReadFatFileData(const FoundFile &file, std::size_t limit,
                               std::vector<std::byte> &out);

// Writes the data of a file the deep scan found to path. A file of a lost folder cluster, after
// checking that its entry is still there: its chain when the allocation table still holds one
// of its size, else its clusters from the first on; a carved file: the clusters the carver
// recorded. Logs the outcome and yields it.
RestoreOutcome RestoreLostFatFile(const FoundFile &file, const std::string &path);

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

// The log line of a wipe whose entries were checked: written tells whether the scrubbed entries
// reached the volume; then " Wiped successfully: ", or " Process interrupted: " when stopped.
void ReportWipe(const FoundFile &file, bool written);

// The directory table of the last FAT or exFAT scan: one record per directory walked, in
// walking order, the record of Id i at index i − 5 (the root's parent is kScanRootParentId).
const std::vector<FolderEntry> &FatDirectoryTable();
inline constexpr std::int32_t kScanRootParentId = 4;

// Empties the directory table and the clusters walked for a new scan.
void ClearScanFolders();
// Adds a directory walked by the scan to the table; yields its Id.
std::int32_t AddScanFolder(std::uint32_t start, std::int32_t parent, const std::string &name,
                           bool deleted);

// A new record of the catalogue for a file the scan of drive (at ScanDrive) found: drive,
// entry number and file system set, the rest for the caller to fill.
FoundFile &AppendScanRecord(const DriveInfo &drive);

// The scan's progress bar: the live bytes walked so far as a share of the drive's used bytes,
// updated every hundredth live file.
void ShowScanProgress(std::uint64_t live_size, std::uint64_t live_count, std::int64_t used_bytes);

// The clusters the directory walks of the last FAT or exFAT scan read, each with the id of the
// directory it belongs to.
const std::unordered_map<std::uint32_t, std::int32_t> &FatWalkedClusters();
// Notes a cluster the walk read as one of the directory with this id.
void AddWalkedCluster(std::uint32_t cluster, std::int32_t folder_id);

// A short name's bytes as text: they are stored in the OEM code page (850 on the volumes we
// meet); records hold UTF-8.
std::string OemToText(const std::string &raw);

// The folder path ("C:\Dir\Sub\") of a directory id of the last scan, registering the folders
// it passes in the Folders list of the drive at ScanDrive.
std::string BuildFatPath(std::int32_t id);

// Share (0 to 100) of the clusters a file of size bytes needs, counted from first, that are
// still free, read through table on the drive at ScanDrive.
std::int8_t CheckRecoveryQuality(TBuffer &table, std::uint32_t first, std::int64_t size);

} // namespace vantrel
