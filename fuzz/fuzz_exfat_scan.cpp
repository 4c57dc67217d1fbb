// The exFAT engine over a whole volume image held in memory: the drive list's figures (free
// clusters from the allocation bitmap), the scan of every folder, then the wipe of every file
// found (the wipe rereads and checks the entry set before it writes into the in-memory copy).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/records.h"
#include "engine/undelete_unit.h"
#include "fuzz/fuzz_support.h"

namespace {

// Enough wipes to reach every path of the wipe without letting one input run long.
constexpr std::size_t kMaxWipes = 64;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::span<const std::uint8_t> image(data, size);
  vantrel::fuzz::BudgetHost host(2 * vantrel::fuzz::WorkBudget(size));
  vantrel::ScanDrive = vantrel::fuzz::AddMemoryVolume(std::as_bytes(image), "exFAT");
  vantrel::ClearCatalogue();
  if (vantrel::ScanVolume() != 1)
    return 0;
  vantrel::fuzz::CheckFoundRecords();
  for (std::size_t i = 0; i < vantrel::FoundFiles.Count(); ++i)
    if (vantrel::FoundFiles[i].FileSystem != "exFAT")
      std::abort();
  const std::size_t found = std::min(vantrel::FoundFiles.Count(), kMaxWipes);
  for (std::size_t i = 0; i < found; ++i)
    vantrel::WipeFile(vantrel::FoundFiles[i]);
  return 0;
}
