// Wipe of a found exFAT file: its entry set is scrubbed in place (name, lengths, first
// cluster and times cleared, the set left deleted), after checking that it is still the
// deleted set the scan found. The scrubbed set no longer passes its checksum, so no scan
// finds it again.
#include <map>
#include <span>

#include "engine/exfat_layout.h"
#include "engine/exfat_unit.h"
#include "engine/fat_unit.h"
#include "engine/host.h"
#include "engine/le_reader.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"

namespace vantrel {

namespace {

// Clears everything an entry of a deleted set tells of its file but the entry types.
void Scrub(std::span<std::byte> entry) {
  const std::uint8_t type =
      std::to_integer<std::uint8_t>(entry[exfat::kEntryType]) & ~exfat::kTypeInUse;
  std::fill(entry.begin(), entry.end(), std::byte{0});
  WriteLe(entry, exfat::kEntryType, type, 1);
}

// Scrubs the entries and writes back every cluster they lie in; false when a write failed.
bool WriteScrubbed(ExfatVolume &volume, const ExfatSetOnDisk &set) {
  const ExfatGeometry &geometry = volume.geometry();
  const std::size_t cluster_bytes = static_cast<std::size_t>(geometry.ClusterBytes());
  std::map<std::uint32_t, std::vector<std::byte>> clusters;
  for (const auto &[cluster, offset] : set.places) {
    auto &bytes = clusters[cluster];
    if (bytes.empty()) {
      bytes.resize(cluster_bytes);
      if (volume.ReadDirectoryCluster(cluster, bytes.data()) <
          static_cast<std::int64_t>(cluster_bytes))
        return false;
    }
    Scrub(std::span<std::byte>(bytes).subspan(offset, exfat::kEntryBytes));
  }
  bool written = true;
  for (const auto &[cluster, bytes] : clusters) {
    const std::int64_t position = geometry.ClusterPosition(cluster);
    written = volume.data().WriteRawSectors(static_cast<std::uint16_t>(bytes.size() / kSectorSize),
                                            bytes.data(), position / kSectorSize) ==
                  static_cast<std::int64_t>(bytes.size()) &&
              written;
  }
  return written;
}

} // namespace

bool WipeExfatFile(const FoundFile &file) {
  if (file.DriveIndex < 0 || static_cast<std::size_t>(file.DriveIndex) >= Drives.size())
    return false;
  const DriveInfo &drive = Drives[static_cast<std::size_t>(file.DriveIndex)];
  ExfatVolume volume;
  if (!volume.Open(drive.Letter))
    return false;
  ExfatEntrySet parsed;
  if (const auto reason = ExfatEntryChange(file, volume, parsed)) {
    out_text(LangText(msg::kError) + file.Name + " - " + LangText(*reason), kError, false);
    return true;
  }
  const ExfatSetOnDisk set = ReadExfatSetAt(volume, static_cast<std::uint32_t>(file.EntryCluster),
                                            static_cast<std::uint32_t>(file.EntryOffset));
  ReportWipe(file, WriteScrubbed(volume, set));
  return true;
}

} // namespace vantrel
