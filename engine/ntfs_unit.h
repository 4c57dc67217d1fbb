#pragma once
// The NTFS engine: MFT record reader, scan for deleted records, restore (sparse and
// LZNT1-compressed data included) and wipe.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/records.h"

namespace vantrel {

// Scans the drive at ScanDrive; 1 when the drive could be opened, 0 otherwise.
std::int32_t ScanNtfsVolume();

// Writes the data of a found NTFS file to path, after checking that its record still holds
// the deleted file; logs the outcome and yields it.
RestoreOutcome RestoreNtfsFile(const FoundFile &file, const std::string &path);

// The data of a found NTFS file as RestoreNtfsFile, RestoreLostNtfsFile or RestoreCarvedNtfsFile
// would write it (resident, sparse and compressed data alike), after the same checks, into out (its
// first limit bytes at most) instead of a file; works on a volume of its own and logs nothing of
// its own. The outcome is the one the restore would have: kRestored when those bytes were read
// whole, kPartlyRestored when some were not, kRefused when the record was taken since the scan,
// kNotRestored when the volume or the record cannot be read or holds no data.
RestoreOutcome ReadNtfsFileData(const FoundFile &file, std::size_t limit,
                                std::vector<std::byte> &out);

// Writes the data of a file the deep scan found in a file record outside the live MFT, after
// checking that the record at its place still holds it; logs the outcome and yields it.
RestoreOutcome RestoreLostNtfsFile(const FoundFile &file, const std::string &path);

// Writes a file the deep scan carved: the clusters the carver recorded for it; logs the outcome
// and yields it.
RestoreOutcome RestoreCarvedNtfsFile(const FoundFile &file, const std::string &path);

// While held (a restore run), the volume of the last restored file's drive stays open with its
// MFT loaded for the next file; releasing, or holding anew, closes it.
void HoldNtfsVolume(bool hold);

// Zeroes the MFT record of a found NTFS file; 1 when the zero block was written.
std::int32_t WipeNtfsFile(const FoundFile &file);

// Free bytes of the NTFS volume behind letter: the clear bits of its cluster bitmap ($Bitmap)
// times the cluster size; none when the bitmap cannot be read. Works on a volume object of
// its own, so the engine's state (NtfsBoot and the rest) stays as it was.
std::optional<std::int64_t> NtfsFreeBytes(char letter);

} // namespace vantrel
