#pragma once
// The deep scan of a drive: after its normal scan, one sequential pass over the whole volume
// finds what the live structures no longer reach (FAT and exFAT folder clusters, NTFS file records)
// and adds it to the same catalogue with origin lost. It never writes.
#include <cstdint>

namespace vantrel {

// The deep scan of the drive at ScanDrive, run after ScanVolume; logs its start and the count
// of lost files found. Yields 0 when the drive's file system has none or cannot be read.
std::int32_t DeepScanVolume();

} // namespace vantrel
