#pragma once
// The FAT engine: geometry and allocation table, directory scan, recovery quality, restore
// and wipe of FAT12, FAT16 and FAT32 volumes.
#include <cstdint>
#include <string>

#include "engine/records.h"

namespace vantrel {

// Scans the drive at ScanDrive for deleted files; positive when the volume was scanned.
std::int32_t ScanFatVolume();

// Writes the data of a found FAT file to path; 1 when the drive was read, else 0.
std::int32_t RestoreFatFile(const FoundFile& file, const std::string& path);

// Scrubs the directory entries of a found FAT file; true when the drive could be read.
bool WipeFatFile(const FoundFile& file);

}  // namespace vantrel
