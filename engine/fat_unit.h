#pragma once
// The FAT engine: directory scan, recovery quality, restore and wipe of FAT12, FAT16 and FAT32
// volumes. Geometry and allocation-table helpers are in engine/fat_geometry.h.
#include <cstdint>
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

// Writes the data of a file the deep scan found in a lost folder cluster to path, after checking
// that its entry is still there: its chain when the allocation table still holds one of its
// size, else its clusters from the first on. Logs the outcome and yields it.
RestoreOutcome RestoreLostFatFile(const FoundFile &file, const std::string &path);

// While held (a restore run), the readers of the last restored file's drive stay open for the
// next file; releasing, or holding anew, closes them.
void HoldFatReaders(bool hold);

// Why the directory entries of a found FAT file are no longer the deleted entries the scan
// found (read through data, whose window holds a cluster, and table); empty when they are.
std::string FatEntryChange(const FoundFile &file, const DriveInfo &drive, TBuffer &data,
                           TBuffer &table);

// Scrubs the directory entries of a found FAT file; true when the drive could be read.
bool WipeFatFile(const FoundFile &file);

// The directory table of the last FAT scan: one record per directory walked, in walking order,
// the record of Id i at index i − 5.
const std::vector<FolderEntry> &FatDirectoryTable();

// The clusters the directory walks of the last FAT scan read, each with the id of the directory
// it belongs to.
const std::unordered_map<std::uint32_t, std::int32_t> &FatWalkedClusters();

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
