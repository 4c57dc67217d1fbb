// The NTFS engine over a whole volume image held in memory: the MFT scan, then the wipe of
// every file found. A wipe may change nothing but the bytes of the one record it verified.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "engine/le_reader.h"
#include "engine/records.h"
#include "engine/undelete_unit.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr std::size_t kMaxWipes = 64;

// Where the boot sector puts a found file's record: [first, first + length) on the volume.
struct RecordPlace {
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

RecordPlace PlaceOf(const std::vector<std::byte> &image, const vantrel::FoundFile &file) {
  const vantrel::LeReader boot(image);
  const std::uint64_t cluster = std::uint64_t{boot.U16(11).value_or(0)} * boot.U8(13).value_or(0);
  const std::int8_t per_record = boot.I8(64).value_or(0);
  RecordPlace place;
  place.length = per_record < 0 ? (-per_record < 31 ? std::uint64_t{1} << -per_record : 0)
                                : static_cast<std::uint64_t>(per_record) * cluster;
  place.first = static_cast<std::uint64_t>(std::max<std::int64_t>(file.EntryCluster, 0)) * cluster +
                static_cast<std::uint64_t>(std::max(file.EntryOffset, 0));
  return place;
}

// Aborts when a byte outside place changed.
void CheckOnlyRecordChanged(const std::vector<std::byte> &before,
                            const std::vector<std::byte> &after, const RecordPlace &place) {
  if (before.size() != after.size())
    std::abort();
  const std::size_t first = std::min<std::uint64_t>(place.first, before.size());
  const std::size_t end =
      std::min<std::uint64_t>(first + std::min(place.length, before.size() - first), before.size());
  if (std::memcmp(before.data(), after.data(), first) != 0 ||
      std::memcmp(before.data() + end, after.data() + end, before.size() - end) != 0)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::span<const std::uint8_t> image(data, size);
  vantrel::fuzz::BudgetHost host(2 * vantrel::fuzz::WorkBudget(size));
  vantrel::ScanDrive = vantrel::fuzz::AddMemoryVolume(std::as_bytes(image), "NTFS");
  vantrel::ClearCatalogue();
  if (vantrel::ScanVolume() != 1)
    return 0;
  const std::size_t found = std::min(vantrel::FoundFiles.Count(), kMaxWipes);
  std::vector<std::byte> &volume = vantrel::fuzz::MemoryVolumeBytes();
  // The volume as it should be: the wiped records' places follow each wipe.
  std::vector<std::byte> expected = volume;
  for (std::size_t i = 0; i < found; ++i) {
    vantrel::WipeFile(vantrel::FoundFiles[i]);
    const RecordPlace place = PlaceOf(expected, vantrel::FoundFiles[i]);
    CheckOnlyRecordChanged(expected, volume, place);
    if (place.first < volume.size()) {
      const std::size_t length = std::min<std::uint64_t>(place.length, volume.size() - place.first);
      std::memcpy(expected.data() + place.first, volume.data() + place.first, length);
    }
  }
  return 0;
}
