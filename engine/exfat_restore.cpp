// Recovery status of a found exFAT file and its restore: contiguous clusters for a file
// without a FAT chain, else its chain while the chain's clusters are free, then (as on FAT) the
// free clusters that follow; bytes past the valid data length are zeros.

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unordered_set>
#include <utility>

#include "engine/carved_data.h"
#include "engine/conversions.h"
#include "engine/data_sink.h"
#include "engine/exfat_layout.h"
#include "engine/exfat_unit.h"
#include "engine/host.h"
#include "engine/undelete_unit.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"

namespace vantrel {

namespace {

constexpr int kProgressClusterStep = 500;

// The clusters a file's data is taken from, and how many of them are free.
struct ClusterPlan {
  std::vector<std::uint32_t> clusters;
  std::uint64_t free = 0;
  std::uint64_t needed = 0; // clusters the size needs
};

std::uint64_t ClustersFor(const ExfatVolume &volume, std::uint64_t size) {
  const std::uint64_t cluster_bytes = static_cast<std::uint64_t>(volume.geometry().ClusterBytes());
  return std::max<std::uint64_t>(1, size / cluster_bytes + (size % cluster_bytes != 0));
}

// The first free cluster after cluster, or 0.
std::uint32_t NextFree(const ExfatVolume &volume, std::uint64_t cluster) {
  const std::uint64_t end = std::uint64_t{volume.geometry().cluster_count} + 2;
  for (std::uint64_t next = cluster + 1; next < end; ++next)
    if (volume.ClusterFree(next))
      return static_cast<std::uint32_t>(next);
  return 0;
}

ClusterPlan PlanClusters(ExfatVolume &volume, std::uint32_t first, std::uint64_t size,
                         bool no_fat_chain) {
  ClusterPlan plan;
  plan.needed = ClustersFor(volume, size);
  const ExfatGeometry &geometry = volume.geometry();
  if (no_fat_chain) {
    plan.clusters = volume.StreamClusters(first, plan.needed, true);
    for (std::uint32_t cluster : plan.clusters)
      plan.free += volume.ClusterFree(cluster) ? 1 : 0;
    return plan;
  }
  // The chain while its clusters are free; a cluster in use there holds another file's data,
  // and what followed it can no longer be told.
  std::unordered_set<std::uint32_t> seen;
  std::uint32_t cluster = first;
  while (plan.clusters.size() < plan.needed && geometry.InHeap(cluster) &&
         seen.insert(cluster).second) {
    plan.clusters.push_back(cluster);
    if (!volume.ClusterFree(cluster))
      return plan;
    ++plan.free;
    cluster = volume.FatEntry(cluster);
  }
  // The chain's links are gone: the free clusters that follow, as on FAT.
  std::uint64_t last = plan.clusters.empty() ? first : plan.clusters.back();
  while (plan.clusters.size() < plan.needed && !plan.clusters.empty()) {
    const std::uint32_t next = NextFree(volume, last);
    if (next == 0)
      break;
    plan.clusters.push_back(next);
    ++plan.free;
    last = next;
  }
  return plan;
}

// The readers a restore works with, kept across a restore run.
struct HeldVolume {
  std::int32_t drive_index = -1;
  char letter = 0;
  std::uint64_t writes = 0; // TBuffer::WriteCount() when opened
  std::unique_ptr<ExfatVolume> volume;
};

bool HoldVolume = false;
HeldVolume Held;

ExfatVolume *OpenVolume(std::int32_t drive_index, HeldVolume &held) {
  const char letter = Drives[static_cast<std::size_t>(drive_index)].Letter;
  if (held.volume && held.drive_index == drive_index && held.letter == letter &&
      held.writes == TBuffer::WriteCount())
    return held.volume.get();
  held = HeldVolume{drive_index, letter, TBuffer::WriteCount(), std::make_unique<ExfatVolume>()};
  if (!held.volume->Open(letter)) {
    held.volume.reset();
    return nullptr;
  }
  return held.volume.get();
}

// Writes the first size bytes of the file's data from the planned clusters to sink, the bytes
// past the valid data length as zeros, until the plan ends or Stop is pressed.
DataCopy CopyClusters(std::int64_t size, const ExfatEntrySet &set, ExfatVolume &volume,
                      DataSink &sink) {
  const ClusterPlan plan =
      PlanClusters(volume, set.first_cluster, set.data_length, set.no_fat_chain);
  const std::int64_t cluster_bytes = volume.geometry().ClusterBytes();
  const std::int64_t valid = static_cast<std::int64_t>(
      std::min<std::uint64_t>(set.valid_length, static_cast<std::uint64_t>(size)));
  std::vector<std::byte> buffer(static_cast<std::size_t>(cluster_bytes));
  std::int64_t written = 0;
  bool whole = plan.free == plan.needed;
  // Zeros stand in for clusters the plan could not give (past the heap, or after a cluster in
  // use), and the file no longer counts as whole.
  for (std::size_t i = 0; written < size && !StopRequested; ++i) {
    CurrentHost().pump();
    const std::int64_t wanted = std::min(cluster_bytes, size - written);
    std::int64_t read = 0;
    if (written < valid && i < plan.clusters.size())
      read = volume.ReadCluster(plan.clusters[i], buffer.data());
    whole = whole && (written >= valid || read >= std::min(wanted, valid - written));
    std::fill(buffer.begin() +
                  std::clamp<std::int64_t>(std::min(read, valid - written), 0, cluster_bytes),
              buffer.end(), std::byte{0});
    if (!sink.WriteAt(std::span<const std::byte>(buffer.data(), static_cast<std::size_t>(wanted)),
                      written))
      return {false, errno};
    written += wanted;
    BytesDone += wanted;
    if ((i + 1) % kProgressClusterStep == 0)
      ShowRestoreProgress();
  }
  return {written >= size && whole, 0};
}

// The first wanted bytes of a carved file, from the clusters the carver recorded; whole when all
// could be read and the allocation bitmap still marks them free.
DataCopy CopyCarvedClusters(const FoundFile &file, std::int64_t wanted, ExfatVolume &volume,
                            DataSink &sink) {
  const ExfatGeometry &geometry = volume.geometry();
  CarvedClusters clusters;
  clusters.cluster_bytes = static_cast<std::uint64_t>(geometry.ClusterBytes());
  clusters.read = [&](std::uint64_t cluster, std::span<std::byte> out) -> std::int64_t {
    return geometry.InHeap(cluster)
               ? volume.ReadCluster(static_cast<std::uint32_t>(cluster), out.data())
               : 0;
  };
  clusters.free = [&](std::uint64_t cluster) {
    return geometry.InHeap(cluster) && volume.ClusterFree(cluster);
  };
  return CopyCarvedData(file, wanted, clusters, sink);
}

} // namespace

std::vector<std::uint32_t> ExfatFileClusters(ExfatVolume &volume, std::uint32_t first,
                                             std::uint64_t size, bool no_fat_chain) {
  return PlanClusters(volume, first, size, no_fat_chain).clusters;
}

std::int8_t ExfatRecoveryStatus(ExfatVolume &volume, std::uint32_t first, std::uint64_t size,
                                bool no_fat_chain) {
  const ClusterPlan plan = PlanClusters(volume, first, size, no_fat_chain);
  return RoundedShare(plan.free, plan.needed);
}

ExfatSetOnDisk ReadExfatSetAt(ExfatVolume &volume, std::uint32_t cluster, std::uint32_t offset,
                              std::uint32_t next_cluster) {
  const ExfatGeometry &geometry = volume.geometry();
  const std::uint64_t cluster_bytes = static_cast<std::uint64_t>(geometry.ClusterBytes());
  ExfatSetOnDisk set;
  if (!geometry.InHeap(cluster) || offset % exfat::kEntryBytes != 0 || offset >= cluster_bytes)
    return set;
  std::vector<std::byte> held(cluster_bytes);
  if (volume.ReadDirectoryCluster(cluster, held.data()) < static_cast<std::int64_t>(cluster_bytes))
    return set;
  std::size_t count = 1;
  for (std::size_t i = 0; i < count; ++i) {
    if (offset == cluster_bytes) {
      // The set goes on in the folder's next cluster: the one given, along the FAT, or the one
      // after.
      const std::uint32_t linked =
          next_cluster != 0 ? std::exchange(next_cluster, 0) : volume.FatEntry(cluster);
      cluster = geometry.InHeap(linked) ? linked : cluster + 1;
      offset = 0;
      if (!geometry.InHeap(cluster) || volume.ReadDirectoryCluster(cluster, held.data()) <
                                           static_cast<std::int64_t>(cluster_bytes))
        return {};
    }
    set.bytes.insert(set.bytes.end(), held.begin() + offset,
                     held.begin() + offset + exfat::kEntryBytes);
    set.places.emplace_back(cluster, offset);
    if (i == 0)
      count =
          std::size_t{std::to_integer<std::uint8_t>(held[offset + exfat::kFileSecondaryCount])} + 1;
    offset += exfat::kEntryBytes;
  }
  return set;
}

std::optional<int> ExfatEntryChange(const FoundFile &file, ExfatVolume &volume,
                                    ExfatEntrySet &parsed) {
  const int changed = msg::kEntriesChanged;
  if (file.EntryCluster < 0 || file.EntryCluster > 0xFFFFFFFF || file.EntryOffset < 0)
    return changed;
  const ExfatSetOnDisk on_disk =
      ReadExfatSetAt(volume, static_cast<std::uint32_t>(file.EntryCluster),
                     static_cast<std::uint32_t>(file.EntryOffset), file.EntryNextCluster);
  const auto sets = ParseEntrySets(on_disk.bytes, volume.Upcase());
  if (sets.size() != 1 || sets.front().offset != 0 || sets.front().directory)
    return changed;
  parsed = sets.front();
  const DriveInfo &drive = Drives[static_cast<std::size_t>(file.DriveIndex)];
  const FolderEntry *folder = drive.Folders.Find(file.ParentId);
  const bool in_deleted_folder = folder != nullptr && folder->Deleted;
  // A lost file's set may still be marked in use: its folder is lost, not the set.
  const bool lost = file.Origin == FileOrigin::kLost;
  if ((!parsed.deleted && !in_deleted_folder && !lost) ||
      parsed.first_cluster != file.StartCluster ||
      parsed.data_length != static_cast<std::uint64_t>(file.Size) ||
      WideToAnsi(parsed.name) != file.Name)
    return changed;
  return std::nullopt;
}

void HoldExfatVolume(bool hold) {
  HoldVolume = hold;
  Held = HeldVolume{};
}

RestoreOutcome RestoreExfatFile(const FoundFile &file, const std::string &path) {
  if (file.DriveIndex < 0 || static_cast<std::size_t>(file.DriveIndex) >= Drives.size())
    return ReportNotRestored(msg::kDriveGone, path);
  HeldVolume own;
  ExfatVolume *volume = OpenVolume(file.DriveIndex, HoldVolume ? Held : own);
  if (volume == nullptr)
    return ReportNotRestored(msg::kDriveUnreadable, path);
  if (file.Origin == FileOrigin::kCarved)
    return RestoreInto(path, file.Size, kWarning, [&](DataSink &sink) {
      return CopyCarvedClusters(file, file.Size, *volume, sink);
    });
  ExfatEntrySet set;
  if (ExfatEntryChange(file, *volume, set))
    return ReportNotRestored(msg::kEntryReused, path, RestoreOutcome::kRefused);
  return RestoreInto(path, file.Size, kWarning,
                     [&](DataSink &sink) { return CopyClusters(file.Size, set, *volume, sink); });
}

RestoreOutcome ReadExfatFileData(const FoundFile &file, std::size_t limit,
                                 std::vector<std::byte> &out) {
  out.clear();
  if (file.DriveIndex < 0 || static_cast<std::size_t>(file.DriveIndex) >= Drives.size())
    return RestoreOutcome::kNotRestored;
  HeldVolume own; // a volume of its own: a held restore run keeps its volume as it is
  ExfatVolume *volume = OpenVolume(file.DriveIndex, own);
  if (volume == nullptr)
    return RestoreOutcome::kNotRestored;
  MemorySink sink(out, limit);
  const std::int64_t wanted = std::min<std::int64_t>(file.Size, static_cast<std::int64_t>(limit));
  if (file.Origin == FileOrigin::kCarved)
    return CopyCarvedClusters(file, wanted, *volume, sink).complete
               ? RestoreOutcome::kRestored
               : RestoreOutcome::kPartlyRestored;
  ExfatEntrySet set;
  if (ExfatEntryChange(file, *volume, set))
    return RestoreOutcome::kRefused;
  return CopyClusters(wanted, set, *volume, sink).complete ? RestoreOutcome::kRestored
                                                           : RestoreOutcome::kPartlyRestored;
}

} // namespace vantrel
