#pragma once
// The shared data model: drives, their folder lists, found files and the catalogue, and the
// process-wide state the commands and engines share.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/prefault.h"

namespace vantrel {

// Capacities of the short text fields, in characters.
inline constexpr std::size_t kNameCapacity = 255;
inline constexpr std::size_t kFileSystemCapacity = 5;
// Folders a path keeps after the drive prefix.
inline constexpr int kMaxPathDepth = 20;

// Recovery status codes of a found file.
inline constexpr std::int8_t kStatusOverwritten = 0;
inline constexpr std::int8_t kStatusVeryGood = 100;
inline constexpr std::int8_t kStatusError = -1;
inline constexpr std::int8_t kStatusCompressed = -2;
inline constexpr std::int8_t kStatusEncrypted = -3;

// The bytes of value's first capacity characters (UTF-8 sequences are kept whole).
std::size_t CutLength(std::string_view value, std::size_t capacity);
// value cut to at most capacity characters.
std::string CutText(std::string_view value, std::size_t capacity);

// The file system's name of a found file ("FAT32", "FAT", "NTFS", "exFAT"), held in the record
// itself: a million records keep no string of their own for it. Longer values are cut to
// kFileSystemCapacity characters.
class FileSystemName {
public:
  FileSystemName() = default;
  FileSystemName(std::string_view name) { // NOLINT(google-explicit-constructor): a text field
    const std::string cut = CutText(name, kFileSystemCapacity);
    size_ = static_cast<std::uint8_t>(cut.size());
    cut.copy(text_, cut.size());
  }
  FileSystemName(const char *name) : FileSystemName(std::string_view(name)) {}
  operator std::string_view() const { return {text_, size_}; } // NOLINT: reads as a text
  bool empty() const { return size_ == 0; }
  friend bool operator==(const FileSystemName &a, std::string_view b) {
    return std::string_view(a) == b;
  }

private:
  char text_[kFileSystemCapacity] = {};
  std::uint8_t size_ = 0;
};

// Message index of the list text of a status code.
int StatusMessageIndex(int status);

struct FolderEntry {
  std::int32_t Id = 0;
  std::string FileSystem; // at most 5 characters
  char DriveLetter = 0;
  std::uint32_t StartCluster = 0;
  std::int32_t ParentId = 0;
  std::string Name; // at most 255 characters
  bool Deleted = false;
};

// A drive's folder list: kept in insertion order (the folder tree is built from it), with a
// hash index by Id beside it. Find yields the first folder added under an Id.
class FolderList {
public:
  // Add folder: stores the record with its texts cut to their capacities.
  void Add(std::int32_t id, std::string_view file_system, char drive_letter, std::int32_t parent_id,
           std::string_view name, bool deleted);
  const FolderEntry *Find(std::int32_t id) const;
  void Clear();
  // Lets reorder rearrange the entries (the folder tree sorts them by ParentId); the index
  // follows the new order.
  template <typename Reorder> void Rearrange(Reorder reorder) {
    reorder(entries_);
    RebuildIndex();
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const FolderEntry &operator[](std::size_t i) const { return entries_[i]; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

private:
  void RebuildIndex();
  std::vector<FolderEntry> entries_;
  std::unordered_map<std::int32_t, std::size_t> index_;
};

// Names one volume whatever place or letter the drive list gives it: the source its bytes come
// from (an image file, a device or a container; a volume held in memory by its buffer) and the
// byte offset of the volume in that source.
struct VolumeIdentity {
  std::string Source;
  std::uint64_t Offset = 0;
  const void *Memory = nullptr;
  bool operator==(const VolumeIdentity &) const = default;
};

struct DriveInfo {
  std::int32_t Kind = 1; // 0 removable a-c, 1 fixed, 2 removable d or later
  char Letter = 0;       // lower case
  double SizeMB = 0;
  bool Checked = false;
  std::string FileSystem; // "FAT32", "FAT", "NTFS", "exFAT" or empty
  std::int32_t ClusterSize = 0;
  std::int64_t TotalBytes = 0;
  std::int64_t FreeBytes = 0;
  bool Locked = false; // a device that needs administrator rights to be read; sizes only
  FolderList Folders;
  // The volume behind the drive; the files a scan finds on it carry the same.
  std::shared_ptr<const VolumeIdentity> Volume;
  std::int32_t FolderCount() const { return static_cast<std::int32_t>(Folders.size()); }
};

// How a found file was found: through its entry in the live structures (the normal scan), in
// a folder cluster or MFT record the live structures no longer reach (the deep scan), or by
// the signature of its data.
enum class FileOrigin : std::uint8_t { kEntry, kLost, kCarved };

// "entry", "lost" or "carved": the origin in reports.
std::string_view OriginName(FileOrigin origin);

// A run of clusters that follow one another on the volume.
struct ClusterRun {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  bool operator==(const ClusterRun &) const = default;
};

// Fields are grouped by their sizes, so that the record holds no padding: a catalogue may
// hold millions of them.
struct FoundFile {
  std::string Name; // at most 255 characters; empty = removed by a wipe
  std::string Path; // at most 255 characters, "C:\Dir\Sub\"
  // The volume the file was found on (the drive's Volume at scan time): a Refresh or an added
  // image can give the volume another place in Drives, or none.
  std::shared_ptr<const VolumeIdentity> Volume;
  // The clusters of a carved file whose data is not contiguous, in order (none when it takes
  // the clusters from StartCluster on).
  std::shared_ptr<const std::vector<ClusterRun>> Fragments;
  std::int64_t StartCluster = 0;
  std::int64_t Size = 0;
  std::int64_t EntryCluster = 0;
  double Created = 0; // days since 1899-12-30; 0 = no date
  double Modified = 0;
  std::int32_t DriveIndex = 0;
  std::int32_t EntryNo = 0;
  std::int32_t ParentId = 0;
  std::int32_t EntryOffset = 0;
  // The cluster where the file's entries go on when the end of EntryCluster cuts them and the
  // volume's tables no longer link the two (a lost exFAT file); 0: the tables say.
  std::uint32_t EntryNextCluster = 0;
  std::uint16_t TypeGroup = 0;
  char DriveLetter = 0;
  std::int8_t Status = 0;
  std::uint8_t Checked = 0;
  FileOrigin Origin = FileOrigin::kEntry;
  FileSystemName FileSystem;

  // Stores name and path cut to their capacities.
  void SetName(std::string name) {
    name.resize(CutLength(name, kNameCapacity));
    Name = std::move(name);
  }
  void SetPath(std::string_view path) { Path = CutText(path, kNameCapacity); }
  void SetFileSystem(std::string_view fs) { FileSystem = fs; }
};

// The catalogue of found files. Storage grows in blocks of 5000 records, so appending never
// moves the records already stored. The blocks follow one another in large rooms, which a big
// catalogue fills with few page faults.
class FoundFileCatalogue {
public:
  static constexpr std::size_t kGrowth = 5000;

  FoundFileCatalogue() = default;
  FoundFileCatalogue(const FoundFileCatalogue &) = delete;
  FoundFileCatalogue &operator=(const FoundFileCatalogue &) = delete;
  ~FoundFileCatalogue() { Clear(); }

  // Append: yields the new record, all fields at their defaults, to be filled by the caller.
  FoundFile &Append();
  // Clear: releases every record and resets the removed count. The memory of the first
  // records is kept for the next scan.
  void Clear();
  // Clear, and gives back the memory kept for the next scan too.
  void ClearAndRelease();

  std::size_t Count() const { return count_; }
  std::size_t Capacity() const { return blocks_.size() * kGrowth; }
  std::size_t RemovedCount() const { return removed_; }
  // Marks a record as removed (a wiped file): empty name, unchecked, one more removed.
  void Remove(std::size_t index);

  FoundFile &operator[](std::size_t i) { return blocks_[i / kGrowth][i % kGrowth]; }
  const FoundFile &operator[](std::size_t i) const { return blocks_[i / kGrowth][i % kGrowth]; }

  // For a thread that reads the records while a scan appends them on another: the records
  // before Finished() are finished (a scan fills a record before it appends the next, and a
  // quick scan leaves it alone after), and FinishAll() says the last one is too.
  std::size_t Finished() const { return finished_.load(std::memory_order_acquire); }
  void FinishAll() { finished_.store(count_, std::memory_order_release); }
  // The block that holds record i (i < Finished()), kGrowth records from i / kGrowth * kGrowth
  // on; safe while records are appended.
  const FoundFile *FinishedBlock(std::size_t i) const;

private:
  // The blocks of one large room: as many whole blocks as 32 MiB holds.
  static constexpr std::size_t kBlocksPerRoom =
      (std::size_t{32} << 20) / (kGrowth * sizeof(FoundFile));

  std::vector<LargeRoom> rooms_;
  std::vector<FoundFile *> blocks_; // each of kGrowth records, in rooms_
  mutable std::mutex blocks_mutex_; // blocks_ grows while another thread looks a block up
  std::size_t count_ = 0;
  std::atomic<std::size_t> finished_ = 0;
  std::size_t removed_ = 0;
};

// What a restore did with one file. The log line of the restore always says the same.
enum class RestoreOutcome {
  kRestored,       // every byte of the file was written
  kPartlyRestored, // a file was written, but stopped or with data that could not be read
  kNotRestored,    // nothing could be restored; no file is left behind
  kRefused,        // the file's entry changed since the scan (or nothing can restore it)
};

// "restored", "partly restored", "not restored" or "refused": the outcome in reports.
std::string_view OutcomeName(RestoreOutcome outcome);

// Process-wide state.
extern std::vector<DriveInfo> Drives;
extern std::int32_t ScanDrive;
// Never destroyed: freeing a million records one by one at exit would only delay the end.
extern FoundFileCatalogue &FoundFiles;
extern std::atomic<bool> StopRequested;
extern std::int64_t BytesDone;
extern std::int64_t BytesTotal;
// Window sizes, in sectors, of the engines' sector readers.
extern std::uint16_t ReaderBufferSectors;
extern std::uint16_t TableBufferSectors;

// The drive at ScanDrive (the drive the engines work on).
DriveInfo &CurrentDrive();

// Clear of the scan command: the catalogue, and every drive's folder list.
void ClearCatalogue();

// Puts all process-wide state back to its start values (for tests).
void ResetProcessState();

} // namespace vantrel
