// The deep scan of an exFAT volume: folder clusters anywhere in the cluster heap, told by their
// entry sets, handed to the lost-folder scan of the FAT engine. exFAT folders have no "." or
// "..": a folder's first cluster is the one a folder entry set names, and its parent the folder
// that holds that set.
#include <algorithm>

#include "engine/conversions.h"
#include "engine/deep_fat.h"
#include "engine/exfat_layout.h"
#include "engine/exfat_unit.h"
#include "engine/fat_unit.h"
#include "engine/host.h"

namespace vantrel {

namespace {

// The largest folder exFAT allows.
constexpr std::uint64_t kMaxFolderBytes = std::uint64_t{256} << 20;
constexpr std::uint8_t kTypeDeletedFile = exfat::kTypeFile & ~exfat::kTypeInUse;

std::uint8_t TypeAt(std::span<const std::byte> bytes, std::size_t slot) {
  return std::to_integer<std::uint8_t>(bytes[slot * exfat::kEntryBytes + exfat::kEntryType]);
}

bool InUse(std::uint8_t type) { return (type & exfat::kTypeInUse) != 0; }

std::uint8_t InUseType(std::uint8_t type) { return type | exfat::kTypeInUse; }

// A stream extension or file name entry, in use or deleted.
bool IsSecondary(std::uint8_t type) {
  return InUseType(type) == exfat::kTypeStream || InUseType(type) == exfat::kTypeFileName;
}

// An entry that may stand outside a sound set: a deleted file, stream or name entry (left by a
// longer set that a shorter one replaced), or a root folder's system entries.
bool MayStandAlone(std::uint8_t type) {
  return type == kTypeDeletedFile || (!InUse(type) && IsSecondary(type)) ||
         type == exfat::kTypeBitmap || type == exfat::kTypeUpcase ||
         type == exfat::kTypeVolumeLabel ||
         type == (exfat::kTypeVolumeLabel & ~exfat::kTypeInUse) || type == exfat::kTypeVolumeGuid;
}

// The file entry at slot begins a set that the cluster's end cuts: its secondary count runs
// past the last slot, and every slot after it is a secondary entry of the same state.
bool BeginsCutSet(std::span<const std::byte> bytes, std::size_t slot, std::size_t slots) {
  const std::uint8_t type = TypeAt(bytes, slot);
  if (InUseType(type) != exfat::kTypeFile)
    return false;
  const std::uint8_t secondaries =
      std::to_integer<std::uint8_t>(bytes[slot * exfat::kEntryBytes + exfat::kFileSecondaryCount]);
  if (secondaries < exfat::kMinSecondaryCount || secondaries > exfat::kMaxSecondaryCount ||
      slot + 1 + secondaries <= slots)
    return false;
  for (std::size_t i = slot + 1; i < slots; ++i) {
    const std::uint8_t next = TypeAt(bytes, i);
    const std::uint8_t expected = i == slot + 1 ? exfat::kTypeStream : exfat::kTypeFileName;
    if (InUseType(next) != expected || InUse(next) != InUse(type))
      return false;
  }
  return true;
}

// A set whose clusters lie in the heap and whose sizes fit it; a folder's length is a whole
// number of clusters.
bool SoundSet(const ExfatEntrySet &set, std::uint32_t cluster_end, std::uint64_t cluster_bytes) {
  const std::uint64_t heap_bytes =
      std::uint64_t{cluster_end - exfat::kFirstCluster} * cluster_bytes;
  if (set.first_cluster != 0 &&
      (set.first_cluster < exfat::kFirstCluster || set.first_cluster >= cluster_end))
    return false;
  if (set.valid_length > set.data_length || set.data_length > heap_bytes ||
      (set.data_length != 0 && set.first_cluster == 0))
    return false;
  return !set.directory || (set.data_length != 0 && set.data_length % cluster_bytes == 0 &&
                            set.data_length <= kMaxFolderBytes);
}

DirectorySlot SlotOf(const ExfatEntrySet &set) {
  DirectorySlot slot;
  slot.name = WideToAnsi(set.name);
  slot.folder = set.directory;
  slot.deleted = set.deleted;
  slot.first_cluster = set.first_cluster;
  slot.size = set.data_length;
  slot.created = set.created;
  slot.modified = set.modified;
  slot.offset = static_cast<std::uint32_t>(set.offset);
  slot.no_fat_chain = set.no_fat_chain;
  return slot;
}

} // namespace

std::optional<DirectoryCluster> ParseExfatDirectoryCluster(std::span<const std::byte> bytes,
                                                           std::uint32_t cluster_end,
                                                           std::uint64_t cluster_bytes,
                                                           const std::vector<char16_t> &upcase) {
  if (cluster_bytes == 0 || cluster_end <= exfat::kFirstCluster)
    return std::nullopt;
  const std::size_t slots = bytes.size() / exfat::kEntryBytes;
  // A folder cluster opens with a set, the end of one begun before, or an entry that may stand
  // alone: anything else there is file data, told without reading further.
  if (slots == 0)
    return std::nullopt;
  const std::uint8_t first = TypeAt(bytes, 0);
  if (InUseType(first) != exfat::kTypeFile && !IsSecondary(first) && !MayStandAlone(first))
    return std::nullopt;
  DirectoryCluster result;
  std::size_t end = 0;
  while (end < slots && TypeAt(bytes, end) != exfat::kTypeEndOfDirectory)
    ++end;
  result.full = end == slots;
  const std::vector<ExfatEntrySet> sets =
      ParseEntrySets(bytes.first(end * exfat::kEntryBytes), upcase);
  auto set = sets.begin();
  std::size_t sound = 0;
  bool leading = true;
  for (std::size_t slot = 0; slot < end;) {
    if (set != sets.end() && set->offset == slot * exfat::kEntryBytes) {
      leading = false;
      if (SoundSet(*set, cluster_end, cluster_bytes)) {
        ++sound;
        if (!set->name.empty() && !(set->directory && set->first_cluster == 0))
          result.slots.push_back(SlotOf(*set));
      } else if (!set->deleted) {
        return std::nullopt;
      }
      slot += set->entry_count;
      ++set;
      continue;
    }
    const std::uint8_t type = TypeAt(bytes, slot);
    if (leading && IsSecondary(type)) {
      // The end of a set begun in the folder's previous cluster.
      result.lead = (slot + 1) * exfat::kEntryBytes;
      ++slot;
      continue;
    }
    leading = false;
    if (result.full && BeginsCutSet(bytes, slot, slots)) {
      result.tail.assign(bytes.begin() + static_cast<long>(slot * exfat::kEntryBytes), bytes.end());
      break;
    }
    if (!MayStandAlone(type))
      return std::nullopt;
    ++slot;
  }
  if (sound == 0)
    return std::nullopt;
  return result;
}

std::int32_t DeepScanExfatVolume() {
  DriveInfo &drive = CurrentDrive();
  ExfatVolume volume;
  if (!volume.Open(drive.Letter))
    return 0;
  const ExfatGeometry &geometry = volume.geometry();
  const auto cluster_bytes = static_cast<std::uint64_t>(geometry.ClusterBytes());
  const std::uint32_t cluster_end = geometry.cluster_count + exfat::kFirstCluster;
  const std::uint64_t heap_start = geometry.heap_offset * geometry.bytes_per_sector;
  ClusterVolume lost;
  lost.data_start = heap_start;
  lost.cluster_bytes = cluster_bytes;
  lost.cluster_end = cluster_end;
  lost.heads_named = true;
  lost.recognise = [&volume, cluster_end, cluster_bytes](std::span<const std::byte> bytes,
                                                         std::uint32_t) {
    return ParseExfatDirectoryCluster(bytes, cluster_end, cluster_bytes, volume.Upcase());
  };
  lost.table_entry = [&volume](std::uint32_t cluster) { return volume.FatEntry(cluster); };
  lost.in_use = [&volume](std::uint32_t cluster) { return !volume.ClusterFree(cluster); };
  lost.status = [&volume](const DirectorySlot &slot) {
    return ExfatRecoveryStatus(volume, slot.first_cluster, slot.size, slot.no_fat_chain);
  };
  lost.walked_folders = &FatDirectoryTable();
  lost.walked_clusters = &FatWalkedClusters();
  LostDirectoryScan scan(std::move(lost));
  PieceVisitor *visitors[] = {&scan};
  const PassResult pass = ReadVolumeOnce(
      drive.Letter, heap_start, heap_start + std::uint64_t{geometry.cluster_count} * cluster_bytes,
      cluster_bytes, visitors);
  if (!pass.opened)
    return 0;
  scan.Finish();
  return 1;
}

} // namespace vantrel
