// The deep scan over a whole FAT, exFAT or NTFS volume image held in memory (by the boot
// sector's name): the normal scan, then the deep pass, which reads every cluster or record the
// volume holds and rebuilds folders from what it finds there.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <utility>

#include "engine/deep_scan.h"
#include "engine/records.h"
#include "engine/undelete_unit.h"
#include "fuzz/fuzz_support.h"

namespace {

// Every lost file has a name, a path below the drive, a status and a place; no two are the
// same file in the same folder.
void CheckLostFiles() {
  std::set<std::pair<std::string, std::string>> seen;
  for (std::size_t i = 0; i < vantrel::FoundFiles.Count(); ++i) {
    const vantrel::FoundFile &file = vantrel::FoundFiles[i];
    if (file.Origin != vantrel::FileOrigin::kLost)
      continue;
    if (file.Name.empty() || file.Path.rfind("C:\\", 0) != 0 || file.Status > 100 ||
        !seen.emplace(file.Path, file.Name).second)
      std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::span<const std::uint8_t> image(data, size);
  // The normal scan and the deep pass each pump within the budget.
  vantrel::fuzz::BudgetHost host(4 * vantrel::fuzz::WorkBudget(size));
  vantrel::ScanDrive = vantrel::fuzz::AddMemoryVolume(std::as_bytes(image),
                                                      vantrel::fuzz::GuessFileSystemName(image));
  vantrel::ClearCatalogue();
  if (vantrel::ScanVolume() != 1)
    return 0;
  vantrel::DeepScanVolume();
  CheckLostFiles();
  return 0;
}
