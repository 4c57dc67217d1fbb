#include "engine/fat_unit.h"

// Placeholder until the FAT engine lands: every operation reports that nothing was done.
namespace vantrel {

std::int32_t ScanFatVolume() { return 0; }
std::int32_t RestoreFatFile(const FoundFile&, const std::string&) { return 0; }
bool WipeFatFile(const FoundFile&) { return false; }

}  // namespace vantrel
