#pragma once
// The deep scan of a FAT volume: directory clusters anywhere in the data area that the
// directory walk did not reach (after a quick format, or below a damaged folder), and folders it
// reached whose files lost their allocation. Their folders are rebuilt from the ".." entries,
// their files catalogued with origin lost, live and deleted alike.
//
// The cluster recogniser is a hook: another FAT-like file system hands its own recogniser and
// volume figures to LostDirectoryScan and gets the same linking, folders and catalogue.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/deep_folders.h"
#include "engine/deep_pass.h"
#include "engine/rda_buffering.h"
#include "engine/records.h"

namespace vantrel {

// One file or folder of a directory cluster.
struct DirectorySlot {
  std::string name; // the long name when all its pieces are there, else the short name
  bool folder = false;
  bool deleted = false;
  std::uint32_t first_cluster = 0;
  std::uint64_t size = 0;
  double created = 0; // days since 1899-12-30
  double modified = 0;
  std::uint32_t offset = 0;  // byte offset in the cluster of the slot's first entry
  bool no_fat_chain = false; // exFAT: the data lies in contiguous clusters from first_cluster
  std::uint32_t goes_on = 0; // the cluster where entries that the cluster's end cuts go on
};

// A cluster that parses as a sound directory.
struct DirectoryCluster {
  // The first cluster of a folder: it names itself and (when the file system says so) its
  // parent's first cluster (0: the root).
  bool head = false;
  std::optional<std::uint32_t> parent;
  // No end-of-folder mark: the folder goes on in another cluster.
  bool full = false;
  std::vector<DirectorySlot> slots;
  // A file's entries cut by the cluster's end: those at the end of a full cluster that begin
  // one (tail), and the count of bytes at the start that may end one begun in the folder's
  // previous cluster (lead). Both are parsed again joined once the folder's clusters are linked.
  std::vector<std::byte> tail;
  std::size_t lead = 0;
};

// Does this cluster (number cluster) look like a directory, and what does it hold.
using DirectoryRecogniser =
    std::function<std::optional<DirectoryCluster>(std::span<const std::byte>, std::uint32_t)>;

// FAT's recogniser: every entry up to the end mark is sound (names of valid characters,
// attributes, dates, cluster numbers below cluster_end, sizes that fit the volume); a folder's
// first cluster begins with "." naming itself and "..". Long names are taken when their pieces
// carry the short entry's checksum.
std::optional<DirectoryCluster> ParseFatDirectoryCluster(std::span<const std::byte> bytes,
                                                         std::uint32_t cluster,
                                                         std::uint32_t cluster_end,
                                                         std::uint64_t cluster_bytes);

// exFAT's recogniser: every entry up to the end-of-directory mark belongs to a sound entry set
// (ParseEntrySets, with the name hash when upcase is not empty) or is a deleted file, stream or
// name entry, a root folder's system entry, secondary entries at the start that end a set of
// the previous cluster, or, in a cluster without end mark, the start of a set that goes on past
// its end. At least one set is sound; the sets' clusters lie in the heap (below cluster_end)
// and their sizes fit it. exFAT folders have no "." or "..": no cluster is a head.
std::optional<DirectoryCluster> ParseExfatDirectoryCluster(std::span<const std::byte> bytes,
                                                           std::uint32_t cluster_end,
                                                           std::uint64_t cluster_bytes,
                                                           const std::vector<char16_t> &upcase);

// What the lost-folder scan needs to know of a FAT-like volume.
struct ClusterVolume {
  std::uint64_t data_start = 0; // byte position of cluster 2
  std::uint64_t cluster_bytes = 0;
  std::uint32_t cluster_end = 0; // one past the last cluster
  DirectoryRecogniser recognise;
  // The folders have no "." entry: a folder's first cluster is the one a folder entry names.
  bool heads_named = false;
  // The allocation table's entry of a cluster (0: free, or not known).
  std::function<std::uint32_t(std::uint32_t)> table_entry;
  // Whether a cluster is in use now (the table's entry, or an allocation bitmap).
  std::function<bool(std::uint32_t)> in_use;
  // Status of a lost file from its slot (first cluster, size, contiguity).
  std::function<std::int8_t(const DirectorySlot &)> status;
  // The directory walk's folders (Id i at index i − 5; Id 5 the root) and the clusters it read
  // (null: none).
  const std::vector<FolderEntry> *walked_folders = nullptr;
  const std::unordered_map<std::uint32_t, std::int32_t> *walked_clusters = nullptr;
};

// The lost-folder scan over the clusters of a volume: a visitor of the deep pass that keeps
// the directory clusters, then links them into folders and catalogues their files.
class LostDirectoryScan : public UnitVisitor {
public:
  explicit LostDirectoryScan(ClusterVolume volume);
  // After the pass: the folders and the paths of the files found.
  void Finish();

protected:
  void Unit(std::uint64_t number, std::span<const std::byte> bytes) override;

private:
  struct ClusterFacts {
    bool walked = false;
    bool head = false;
    bool full = false;
    std::optional<std::uint32_t> parent;
  };
  struct FolderName {
    std::string name;
    std::uint32_t holder = 0; // the cluster whose slot names it
  };
  // Which files of a directory cluster are lost.
  enum class Lost : std::uint8_t { kNone, kAll, kLive };
  // The cut entries of a cluster, kept until its folder's clusters are linked.
  struct Tail {
    std::vector<std::byte> bytes;
    Lost lost = Lost::kNone;
  };
  struct Lead {
    std::vector<std::byte> bytes;
    bool slot = false;               // the bytes end with a slot of the cluster's own
    std::optional<std::size_t> file; // that slot's file in the catalogue, if it was taken
  };
  Lost LostFilesOf(std::uint32_t cluster) const;
  void Take(std::uint32_t cluster, const DirectorySlot &slot, Lost lost);
  void Catalogue(std::uint32_t cluster, const DirectorySlot &slot);
  std::optional<std::uint32_t> Continuation(std::uint32_t cluster) const;
  void GuessLinks();
  void MarkNamedHeads();
  void AssignOwners();
  void JoinCutEntries();
  void DeclareFolders();

  ClusterVolume volume_;
  DriveInfo &drive_;
  std::unordered_map<std::uint32_t, ClusterFacts> clusters_;
  std::unordered_map<std::uint32_t, FolderName> names_;      // by the folder's first cluster
  std::unordered_map<std::uint32_t, std::uint32_t> owner_;   // cluster → its folder's key
  std::vector<std::uint32_t> order_;                         // the directory clusters, ascending
  std::vector<std::pair<std::size_t, std::uint32_t>> files_; // catalogue index, holder cluster
  std::unordered_set<std::uint64_t> seen_; // digests of first cluster, size and name of each file
  std::unordered_map<std::uint32_t, Tail> tails_;
  std::unordered_map<std::uint32_t, Lead> leads_;
  std::unordered_map<std::uint32_t, std::uint32_t> next_;    // a folder cluster → its next one
  std::unordered_map<std::uint32_t, std::uint32_t> guessed_; // the same where the table is empty
  LostFolderTree tree_;
};

// The share (0 to 100) of the clusters a lost FAT file needs, from its first one on, that are
// free; 100 when the allocation table still holds a chain of exactly its size from there.
std::int8_t LostFatStatus(TBuffer &table, const DriveInfo &drive, std::uint32_t first,
                          std::uint64_t size);
// The chain of clusters from first when the table holds one of exactly count clusters (ended
// by an end-of-chain mark, no loop); empty otherwise.
std::vector<std::uint32_t> FatChainOfSize(TBuffer &table, const DriveInfo &drive,
                                          std::uint32_t first, std::uint64_t count);

// The deep scan of the FAT drive at ScanDrive after its directory walk: one pass over the data
// area. Yields 0 when the drive cannot be read, else 1.
std::int32_t DeepScanFatVolume();

// The deep scan of the exFAT drive at ScanDrive after its scan: one pass over the cluster heap,
// with exFAT's recogniser; status and restore as for the files the scan finds. Yields 0 when the
// drive cannot be read, else 1.
std::int32_t DeepScanExfatVolume();

} // namespace vantrel
