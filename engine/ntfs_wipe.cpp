// Wipe of a found NTFS file: its MFT record overwritten with zeros, after checking that the
// record at that place is still the deleted file's.
#include <optional>
#include <string>
#include <vector>

#include "engine/host.h"
#include "engine/ntfs_mft.h"
#include "engine/ntfs_scan.h"
#include "engine/ntfs_unit.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"

namespace vantrel {

namespace {

// Why the record at the file's place may not be zeroed (a message index); none when it may.
std::optional<int> RefusalReason(NtfsVolume &volume, const FoundFile &file,
                                 std::uint64_t position) {
  const std::int32_t size = volume.RecordSizeFromBoot();
  if (!volume.GeometryUsable() || size % kSectorSize != 0)
    return msg::kNoRecordSize;
  std::vector<std::byte> record(static_cast<std::size_t>(size));
  const std::uint32_t sector = volume.BytesPerSector();
  if (position % sector != 0 ||
      !volume.ReadSectors(record.size() / sector, record, position / sector))
    return msg::kRecordUnreadableNow;
  if (!HasFileSignature(record))
    return msg::kNoRecordThere;
  if (!ApplyFixups(record) || !AttributesAreSound(record))
    return msg::kRecordDamaged;
  if (RecordFlags(record) & kRecordInUse)
    return msg::kRecordInUseAgain;
  FoundFile named;
  named.SetName(PickFileName(record));
  if (named.Name != file.Name)
    return msg::kRecordRenamed;
  return {};
}

// Byte position of the file's record on the volume; 0 when it cannot be computed.
std::uint64_t RecordPosition(const NtfsVolume &volume, const FoundFile &file) {
  std::uint64_t position = 0;
  if (file.EntryCluster <= 0 || file.EntryOffset < 0 ||
      __builtin_mul_overflow(static_cast<std::uint64_t>(file.EntryCluster), volume.ClusterSize(),
                             &position) ||
      __builtin_add_overflow(position, static_cast<std::uint64_t>(file.EntryOffset), &position))
    return 0;
  return position;
}

} // namespace

std::int32_t WipeNtfsFile(const FoundFile &file) {
  NtfsVolume &volume = Ntfs();
  if (!volume.OpenNtfsVolume(file.DriveIndex))
    return 0;
  const std::uint64_t position = RecordPosition(volume, file);
  std::optional<int> refusal =
      position == 0 ? msg::kRecordPlaceUnknown : RefusalReason(volume, file, position);
  if (!refusal) {
    const std::size_t size = static_cast<std::size_t>(volume.RecordSizeFromBoot());
    const std::vector<std::byte> zeros(size);
    const std::int64_t put = volume.Reader()->WriteRawSectors(
        static_cast<std::uint16_t>(size / kSectorSize), zeros.data(),
        static_cast<std::int64_t>(position / kSectorSize));
    if (put != static_cast<std::int64_t>(size))
      refusal = msg::kRecordNotWritten;
  }
  volume.CloseNtfsVolume();
  if (refusal) {
    out_text(LangText(msg::kError) + file.Name + " - " + LangText(*refusal), kError, false);
    return 0;
  }
  if (StopRequested)
    out_text(LangText(msg::kInterruptedFile) + file.Name, kInformation, false);
  else
    out_text(LangText(msg::kWipedFile) + file.Name + " .", kInformation, false);
  return 1;
}

} // namespace vantrel
