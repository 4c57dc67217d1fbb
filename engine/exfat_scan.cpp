// The exFAT scan: every folder from the root, live and deleted, read whole and parsed into
// entry sets; every deleted file with data becomes a record of the catalogue.
#include <algorithm>
#include <cctype>
#include <vector>

#include "engine/conversions.h"
#include "engine/exfat_layout.h"
#include "engine/exfat_unit.h"
#include "engine/fat_unit.h"
#include "engine/host.h"
#include "engine/read_announcer.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"

namespace vantrel {

namespace {

// The largest folder exFAT allows.
constexpr std::uint64_t kMaxFolderBytes = std::uint64_t{256} << 20;
// The largest piece of a folder read at once, and announced ahead of its walk.
constexpr std::size_t kMostRunBytes = std::size_t{1} << 20;

// A folder still to be read.
struct FolderWork {
  std::uint32_t first = 0;
  std::uint64_t length = 0; // bytes
  bool no_fat_chain = false;
  bool deleted = false;
  std::int32_t id = 0;
};

class ExfatScan {
public:
  ExfatScan(ExfatVolume &volume, DriveInfo &drive)
      : volume_(volume), drive_(drive), announcer_(volume.letter()),
        cluster_bytes_(static_cast<std::uint64_t>(volume.geometry().ClusterBytes())),
        read_(std::uint64_t{volume.geometry().cluster_count} + 2, false),
        used_bytes_(drive.TotalBytes - drive.FreeBytes) {}

  void Run(const std::string &root_name) {
    const ExfatGeometry &geometry = volume_.geometry();
    const std::int32_t root_id =
        AddScanFolder(geometry.root_cluster, kScanRootParentId, root_name, false);
    pending_.push_back({geometry.root_cluster, kMaxFolderBytes, false, false, root_id});
    while (!pending_.empty() && !StopRequested) {
      const FolderWork folder = pending_.back();
      pending_.pop_back();
      WalkFolder(folder);
    }
  }

private:
  // The folder's clusters this scan has not read yet, in order; a deleted folder's only while
  // they are free (a cluster in use belongs to another file now).
  std::vector<std::uint32_t> UnreadClusters(const FolderWork &folder) {
    const std::uint64_t count =
        (std::min(folder.length, kMaxFolderBytes) + cluster_bytes_ - 1) / cluster_bytes_;
    std::vector<std::uint32_t> clusters;
    for (std::uint32_t cluster : volume_.StreamClusters(folder.first, count, folder.no_fat_chain)) {
      if (read_[cluster] || (folder.deleted && !volume_.ClusterFree(cluster)))
        break;
      clusters.push_back(cluster);
    }
    return clusters;
  }

  void WalkFolder(const FolderWork &folder) {
    const std::vector<std::uint32_t> clusters = UnreadClusters(folder);
    if (clusters.empty())
      return;
    std::vector<std::byte> bytes = ReadWhole(clusters);
    const std::vector<ExfatEntrySet> sets = ParseEntrySets(bytes, volume_.Upcase());
    // A deleted folder's clusters are its own only while they hold an entry set (or none at
    // all, from the first entry on): anything else there is another file's data now. One set
    // suffices, so a wiped set at the start does not hide the rest.
    if (folder.deleted && !bytes.empty() && sets.empty() &&
        std::to_integer<std::uint8_t>(bytes[0]) != exfat::kTypeEndOfDirectory)
      return;
    for (std::size_t i = 0; i * cluster_bytes_ < bytes.size(); ++i) {
      read_[clusters[i]] = true;
      AddWalkedCluster(clusters[i], folder.id);
    }
    std::vector<FolderWork> children;
    for (const ExfatEntrySet &set : sets) {
      if (StopRequested)
        break;
      const bool deleted = set.deleted || folder.deleted;
      if (set.directory) {
        const std::int32_t id =
            AddScanFolder(set.first_cluster, folder.id, WideToAnsi(set.name), deleted);
        children.push_back({set.first_cluster, set.data_length, set.no_fat_chain, deleted, id});
        continue;
      }
      if (!deleted) {
        live_size_ += set.data_length;
        ++live_count_;
        ShowScanProgress(live_size_, live_count_, used_bytes_);
      } else if (set.data_length != 0) {
        const std::uint64_t offset = set.offset % cluster_bytes_;
        Catalogue(set, folder.id, clusters[set.offset / cluster_bytes_],
                  static_cast<std::int32_t>(offset));
      }
    }
    // Depth first, in the folder's own order.
    pending_.insert(pending_.end(), children.rbegin(), children.rend());
    for (const FolderWork &child : children)
      Announce(child);
  }

  // The clusters' bytes, each run of clusters that follow one another on the disk read in one
  // piece; they end before the first cluster that could not be read whole.
  std::vector<std::byte> ReadWhole(const std::vector<std::uint32_t> &clusters) {
    std::vector<std::byte> bytes(clusters.size() * cluster_bytes_);
    for (std::size_t i = 0; i < clusters.size();) {
      const std::size_t count = RunLength(clusters, i);
      CurrentHost().pump();
      const std::int64_t got = volume_.ReadClusterRun(
          clusters[i], static_cast<std::uint32_t>(count), bytes.data() + i * cluster_bytes_);
      const std::size_t whole = static_cast<std::size_t>(std::max<std::int64_t>(got, 0)) /
                                static_cast<std::size_t>(cluster_bytes_);
      if (whole < count) {
        bytes.resize((i + whole) * cluster_bytes_);
        break;
      }
      i += count;
    }
    return bytes;
  }

  // How many of the clusters from index first on follow one another on the disk, at most
  // kMostRunBytes' worth.
  std::size_t RunLength(const std::vector<std::uint32_t> &clusters, std::size_t first) const {
    const std::size_t most = std::max<std::size_t>(1, kMostRunBytes / cluster_bytes_);
    std::size_t count = 1;
    while (first + count < clusters.size() && count < most &&
           clusters[first + count] == clusters[first] + count)
      ++count;
    return count;
  }

  // Tells the source to start reading the folder's first kMostRunBytes: the walk reads the
  // folders one after another and finds their clusters read by then.
  void Announce(const FolderWork &folder) {
    const std::uint64_t count =
        (std::min<std::uint64_t>(folder.length, kMostRunBytes) + cluster_bytes_ - 1) /
        cluster_bytes_;
    const std::vector<std::uint32_t> clusters =
        volume_.StreamClusters(folder.first, count, folder.no_fat_chain);
    for (std::size_t i = 0; i < clusters.size();) {
      const std::size_t run = RunLength(clusters, i);
      announcer_.Announce(volume_.geometry().ClusterPosition(clusters[i]),
                          static_cast<std::int64_t>(run * cluster_bytes_));
      i += run;
    }
  }

  void Catalogue(const ExfatEntrySet &set, std::int32_t folder_id, std::uint32_t entry_cluster,
                 std::int32_t entry_offset) {
    FoundFile &file = AppendScanRecord(drive_);
    file.StartCluster = set.first_cluster;
    file.SetName(WideToAnsi(set.name));
    if (path_id_ != folder_id) { // the files of a folder follow one another
      path_ = BuildFatPath(folder_id);
      path_id_ = folder_id;
    }
    file.SetPath(path_);
    file.ParentId = folder_id;
    file.Size = static_cast<std::int64_t>(
        std::min<std::uint64_t>(set.data_length, std::numeric_limits<std::int64_t>::max()));
    file.Status =
        ExfatRecoveryStatus(volume_, set.first_cluster, set.data_length, set.no_fat_chain);
    file.Modified = set.modified;
    file.Created = set.created;
    file.EntryCluster = entry_cluster;
    file.EntryOffset = entry_offset;
    file.Checked = 0;
    CurrentHost().set_file_count_panel(LangText(msg::kFileCount) +
                                       std::to_string(FoundFiles.Count()));
  }

  ExfatVolume &volume_;
  DriveInfo &drive_;
  ReadAnnouncer announcer_;
  // The path of the folder whose files were catalogued last.
  std::int32_t path_id_ = kScanRootParentId;
  std::string path_;
  const std::uint64_t cluster_bytes_;
  // Clusters read by this scan: each is read once, however chains loop or point into each
  // other, so the work stays in proportion to the volume.
  std::vector<bool> read_;
  std::vector<FolderWork> pending_;
  const std::int64_t used_bytes_;
  std::uint64_t live_size_ = 0;
  std::uint64_t live_count_ = 0;
};

} // namespace

std::int32_t ScanExfatVolume() {
  DriveInfo &drive = CurrentDrive();
  ExfatVolume volume;
  if (!volume.Open(drive.Letter))
    return 0;
  ClearScanFolders();
  CurrentHost().set_progress(0, 100);
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(drive.Letter)));
  ExfatScan(volume, drive).Run(std::string(1, letter) + ":");
  CurrentHost().set_progress(100, 100);
  return 1;
}

} // namespace vantrel
