#pragma once
// Raw dumps of the administrator tools: a found file's MFT record and a drive's first sector.
#include <cstddef>
#include <vector>

#include "engine/records.h"

namespace vantrel {

inline constexpr std::size_t kMftDumpBytes = 1024;
inline constexpr std::size_t kSectorDumpBytes = 512;

// The 1024 bytes at the start of the sector holding a found NTFS file's record, located with
// the geometry of the file's own volume. False (and nothing read) for a file that is not on
// NTFS, has no entry cluster, or whose drive cannot be read.
bool ReadMftRecordDump(const FoundFile &file, std::vector<std::byte> &out);

// The first 512 bytes of a drive. False when the drive cannot be read.
bool ReadFirstSectorDump(const DriveInfo &drive, std::vector<std::byte> &out);

} // namespace vantrel
