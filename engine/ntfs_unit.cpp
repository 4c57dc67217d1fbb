#include "engine/ntfs_unit.h"

// Placeholder until the NTFS engine lands: every operation reports that nothing was done.
namespace vantrel {

std::int32_t ScanNtfsVolume() { return 0; }
std::int32_t RestoreNtfsFile(const FoundFile&, const std::string&) { return 0; }
std::int32_t WipeNtfsFile(const FoundFile&) { return 0; }

}  // namespace vantrel
