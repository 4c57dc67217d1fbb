#include "engine/fat_unit.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "engine/conversions.h"
#include "engine/fat_layout.h"
#include "engine/host.h"
#include "engine/le_reader.h"
#include "engine/read_announcer.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"

namespace vantrel {

namespace {

constexpr char kDot = '.';
constexpr char kControl14 = 0x14;

constexpr std::int32_t kRootId = kScanRootParentId + 1;

using Entry = std::array<std::byte, fat::kEntryBytes>;

LeReader Fields(const Entry &entry) { return LeReader(entry.data(), entry.size()); }
std::uint8_t FirstByte(const Entry &entry) { return *Fields(entry).U8(fat::kEntryName); }
std::uint8_t Attribute(const Entry &entry) { return *Fields(entry).U8(fat::kEntryAttributes); }
std::uint32_t FirstCluster(const Entry &entry) {
  const LeReader fields = Fields(entry);
  return std::uint32_t{*fields.U16(fat::kEntryClusterHigh)} << 16 |
         *fields.U16(fat::kEntryClusterLow);
}
std::uint32_t EntrySize(const Entry &entry) { return *Fields(entry).U32(fat::kEntryFileSize); }

// Text of bytes [offset, offset + length) with blanks and control characters cut from both ends.
std::string TrimmedField(const Entry &entry, std::size_t offset, std::size_t length) {
  const auto bytes = Fields(entry).Sub(offset, length)->bytes();
  const auto keep = [](std::byte b) { return std::to_integer<unsigned char>(b) > ' '; };
  const auto first = std::find_if(bytes.begin(), bytes.end(), keep);
  const auto last = std::find_if(bytes.rbegin(), bytes.rend(), keep).base();
  if (first >= last)
    return {};
  return std::string(reinterpret_cast<const char *>(&*first),
                     static_cast<std::size_t>(last - first));
}

std::string ShortName(const Entry &entry) {
  std::string name = TrimmedField(entry, fat::kEntryName, fat::kEntryNameBytes);
  const std::string extension =
      TrimmedField(entry, fat::kEntryExtension, fat::kEntryExtensionBytes);
  if (!extension.empty())
    name += kDot + extension;
  return name;
}

// Appends the UTF-16 units of a long-name piece to units: its three parts, each up to its
// first NUL.
void AppendLongNameUnits(const Entry &entry, std::u16string &units) {
  const LeReader fields = Fields(entry);
  for (const auto &[offset, count] : {std::pair{fat::kLongPiece1, fat::kLongPiece1Units},
                                      {fat::kLongPiece2, fat::kLongPiece2Units},
                                      {fat::kLongPiece3, fat::kLongPiece3Units}}) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint16_t unit = *fields.U16(offset + 2 * i);
      if (unit == 0)
        break;
      units += static_cast<char16_t>(unit);
    }
  }
}

} // namespace

std::string OemToText(const std::string &raw) {
  if (std::all_of(raw.begin(), raw.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return raw;
  static const iconv_t converter = iconv_open("UTF-8", "CP850");
  std::string out;
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x80 || converter == reinterpret_cast<iconv_t>(-1)) {
      out += static_cast<unsigned char>(c) < 0x80 ? c : '?';
      continue;
    }
    char in_byte = c;
    char encoded[8];
    char *in = &in_byte;
    char *put = encoded;
    std::size_t in_left = 1;
    std::size_t out_left = sizeof encoded;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    if (iconv(converter, &in, &in_left, &put, &out_left) == static_cast<std::size_t>(-1))
      out += '?';
    else
      out.append(encoded, static_cast<std::size_t>(put - encoded));
  }
  return out;
}

namespace {

bool PassesNameCheck(const std::string &name) {
  return !name.empty() && name.find_first_of("\\/:*?\"<>|") == std::string::npos &&
         name.front() != kControl14 && name.back() != kControl14;
}

bool PassesAttributeCheck(std::uint8_t attribute) {
  if (attribute & fat::kAttrReserved)
    return false;
  return !(attribute & fat::kAttrVolumeLabel) || attribute == fat::kAttrLongName;
}

// A name read from an entry: the long name, or the short name in its stored bytes.
struct EntryName {
  std::string text;
  bool is_long = false;
  // The name as records hold it: a short name's deletion mark shown as "_" (when mark_deleted),
  // then converted from the OEM code page.
  std::string Display(bool mark_deleted) const {
    if (is_long)
      return text;
    std::string raw = text;
    if (mark_deleted && !raw.empty() && static_cast<std::uint8_t>(raw[0]) == fat::kDeletedMark)
      raw[0] = '_';
    return OemToText(raw);
  }
};

// The walk of one directory: where it stands and what it has read.
struct DirectoryWalk {
  std::uint32_t start = 0;
  bool deleted = false;
  std::int32_t id = 0;
  bool in_root = false; // the fixed root region of FAT12/FAT16
  std::uint32_t cluster = 0;
  std::int64_t offset = 0;
  std::uint64_t bytes_read = 0;
  // The chain ended: end of chain, end of the root region, a cluster outside the data
  // region, or a cluster a walk of this scan has already read (a looping chain, or one that
  // runs into another directory's chain).
  bool chain_ended = false;
  bool resume_after_child = false;
  Entry entry{};
  Entry look_ahead{};
  std::int64_t entry_cluster = 0;
  std::int32_t entry_offset = 0;
  // Bytes read in one piece from cluster run_first on (the root region: from its start), which
  // the walk takes its entries from: returning from a child walk reads nothing again.
  std::vector<std::byte> run;
  std::uint32_t run_first = 0;
};

// The largest piece of a directory read at once, and how many walks, outermost first, keep
// theirs while they wait for a child walk (deeper ones read their piece again on return).
constexpr std::size_t kMostRunBytes = std::size_t{1} << 20;
constexpr std::size_t kWalksKeepingRuns = 64;

struct Descent {
  std::uint32_t start;
  std::string name;
  bool deleted;
  std::int32_t parent;
};

std::vector<FolderEntry> &DirectoryTable() {
  static std::vector<FolderEntry> table;
  return table;
}

// Clusters read by the walks of the last scan, with the id of the directory each belongs to.
std::unordered_map<std::uint32_t, std::int32_t> &WalkedClusters() {
  static std::unordered_map<std::uint32_t, std::int32_t> clusters;
  return clusters;
}

class FatScan {
public:
  FatScan(TBuffer &directory, DriveInfo &drive)
      : directory_(directory), drive_(drive), announcer_(drive.Letter),
        walk_table_(drive.Letter, ReaderBufferSectors),
        quality_table_(drive.Letter, ReaderBufferSectors), fat12_or_16_(IsFat1216(drive)),
        width_(FatEntryWidth(drive)), end_of_chain_(FatEndOfChain(width_)),
        cluster_bytes_(FatClusterBytes()), used_bytes_(drive.TotalBytes - drive.FreeBytes) {}

  void Run(std::uint32_t root_start, const std::string &root_name) {
    WalkFatDirectory({root_start, root_name, false, kScanRootParentId});
    while (!walks_.empty()) {
      std::optional<Descent> descent = Step(walks_.back());
      if (descent)
        WalkFatDirectory(*descent);
    }
  }

private:
  // Registers a directory and starts its walk (continued by Run, depth first), unless its
  // start cluster was walked already.
  void WalkFatDirectory(const Descent &descent) {
    const bool in_root = fat12_or_16_ && descent.start == 0;
    if (!walked_starts_.insert(descent.start).second)
      return;
    const std::int32_t id =
        AddScanFolder(descent.start, descent.parent, descent.name, descent.deleted);
    DirectoryWalk &walk = walks_.emplace_back();
    walk.start = descent.start;
    walk.deleted = descent.deleted;
    walk.id = id;
    walk.in_root = in_root;
    walk.cluster = descent.start;
    if (walk.in_root)
      return;
    // A start cluster that another walk has read is not read again. On a sound volume that is
    // only ever a deleted folder's first cluster taken over by a live folder, whose walk would
    // end at its first entry anyway.
    if (!InDataRegion(walk.cluster) || read_clusters_.count(walk.cluster) != 0) {
      walks_.pop_back();
      return;
    }
    // A deleted folder owns its first cluster only once the cluster proves to be its own.
    if (!walk.deleted)
      read_clusters_.emplace(walk.cluster, walk.id);
  }

  bool InDataRegion(std::uint32_t cluster) const { return cluster >= 2 && cluster < end_of_chain_; }

  // Where the walk's current entry lies in the walk's run, read first when the run does not
  // hold its cluster; nullopt when the entry could not be read.
  std::optional<std::size_t> EntryInRun(DirectoryWalk &walk) {
    const auto in_run = [&]() -> std::optional<std::size_t> {
      const std::int64_t clusters_in = std::int64_t{walk.cluster} - walk.run_first;
      if (clusters_in < 0 || clusters_in * cluster_bytes_ >= std::ssize(walk.run))
        return std::nullopt;
      return static_cast<std::size_t>(clusters_in * cluster_bytes_ + walk.offset);
    };
    std::optional<std::size_t> at = in_run();
    if (!at && LoadRun(walk))
      at = in_run();
    if (!at || *at + fat::kEntryBytes > walk.run.size())
      return std::nullopt;
    return at;
  }

  // How many clusters from start on the chain follows one after another on the disk, at most
  // kMostRunBytes' worth (none on a volume whose clusters hold no bytes).
  std::int64_t RunClusters(std::uint32_t start, bool deleted) {
    if (cluster_bytes_ <= 0)
      return 0;
    const std::int64_t most_clusters =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(kMostRunBytes) / cluster_bytes_);
    std::int64_t count = 1;
    for (std::uint32_t at = start; count < most_clusters; ++count, ++at) {
      const std::uint32_t next = NextDirCluster(walk_table_, at, width_, deleted);
      if (next != at + 1 || !InDataRegion(next))
        break;
    }
    return count;
  }

  // Reads, in one piece, the walk's cluster and the clusters its chain goes on to while they
  // follow one another on the disk (the fixed root region: all of it).
  bool LoadRun(DirectoryWalk &walk) {
    const std::int64_t position =
        walk.in_root ? FatRootPosition() : FatClusterPosition(walk.cluster, fat12_or_16_);
    const std::int64_t length =
        walk.in_root ? FatRootLength() : RunClusters(walk.cluster, walk.deleted) * cluster_bytes_;
    walk.run.resize(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)));
    const std::int64_t got = position < 0 ? 0 : directory_.ReadDirect(walk.run, position);
    walk.run.resize(static_cast<std::size_t>(got));
    walk.run_first = walk.in_root ? 0 : walk.cluster;
    AnnounceSubfolders(walk);
    return got > 0;
  }

  // Tells the source to start reading every folder the run lists (its first kMostRunBytes):
  // the walk goes into them one after another, and finds their clusters read by then.
  void AnnounceSubfolders(const DirectoryWalk &walk) {
    Entry entry{};
    for (std::size_t at = 0; at + fat::kEntryBytes <= walk.run.size(); at += fat::kEntryBytes) {
      std::memcpy(entry.data(), walk.run.data() + at, fat::kEntryBytes);
      const std::uint8_t attribute = Attribute(entry);
      if (FirstByte(entry) == 0)
        break;
      if (attribute == fat::kAttrLongName || !(attribute & fat::kAttrDirectory) ||
          (attribute & fat::kAttrVolumeLabel) || FirstByte(entry) == kDot)
        continue;
      const std::uint32_t start = FirstCluster(entry);
      if (walked_starts_.count(start) == 0)
        AnnounceChain(start, walk.deleted || FirstByte(entry) == fat::kDeletedMark);
    }
  }

  // Tells the source to start reading the chain from start on, run by run, up to kMostRunBytes.
  void AnnounceChain(std::uint32_t start, bool deleted) {
    const std::int64_t most_bytes = static_cast<std::int64_t>(kMostRunBytes);
    std::uint32_t cluster = start;
    for (std::int64_t bytes = 0; InDataRegion(cluster) && bytes < most_bytes;) {
      const std::int64_t clusters = RunClusters(cluster, deleted);
      if (clusters == 0)
        return;
      announcer_.Announce(FatClusterPosition(cluster, fat12_or_16_), clusters * cluster_bytes_);
      bytes += clusters * cluster_bytes_;
      const auto last = static_cast<std::uint32_t>(cluster + clusters - 1);
      cluster = NextDirCluster(walk_table_, last, width_, deleted);
    }
  }

  bool ReadEntry(DirectoryWalk &walk, Entry &into) {
    const std::optional<std::size_t> at = EntryInRun(walk);
    if (!at)
      return false;
    std::memcpy(into.data(), walk.run.data() + *at, fat::kEntryBytes);
    return true;
  }

  // Moves past the entry just read, into the next cluster when this one is used up.
  void Advance(DirectoryWalk &walk) {
    walk.offset += fat::kEntryBytes;
    walk.bytes_read += fat::kEntryBytes;
    if (walk.in_root) {
      if (FatRootLength() - walk.offset < static_cast<std::int64_t>(fat::kEntryBytes))
        walk.chain_ended = true;
      return;
    }
    if (cluster_bytes_ - walk.offset >= static_cast<std::int64_t>(fat::kEntryBytes))
      return;
    walk.cluster = NextDirCluster(walk_table_, walk.cluster, width_, walk.deleted);
    walk.offset = 0;
    if (!InDataRegion(walk.cluster) || !read_clusters_.emplace(walk.cluster, walk.id).second)
      walk.chain_ended = true;
  }

  // A long name: this piece's units, then the following pieces' units put in front, until
  // the entry that is not a piece, which becomes the current entry. The name is converted
  // whole, so that a character whose surrogate pair spans two pieces or slots stays one.
  std::string ReadLongName(DirectoryWalk &walk) {
    std::vector<Entry> &pieces = long_name_pieces_; // the name's end first
    pieces.assign(1, walk.entry);
    walk.look_ahead = walk.entry;
    while (!walk.chain_ended) {
      Entry next{};
      if (!ReadEntry(walk, next))
        break;
      walk.look_ahead = next;
      Advance(walk);
      if (Attribute(next) != fat::kAttrLongName)
        break;
      pieces.push_back(next);
    }
    walk.entry = walk.look_ahead;
    std::u16string &units = long_name_units_;
    units.clear();
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece)
      AppendLongNameUnits(*piece, units);
    return WideToAnsi(units);
  }

  bool StillADirectory(const DirectoryWalk &walk) const {
    return TrimmedField(walk.entry, fat::kEntryName, fat::kEntryNameBytes) == std::string(1, kDot);
  }

  // Reads and handles one entry of the walk on top; yields a directory to descend into.
  std::optional<Descent> Step(DirectoryWalk &walk) {
    if (walk.resume_after_child) {
      walk.resume_after_child = false;
      UpdateProgress();
      if (StopRequested || walk.chain_ended)
        walks_.pop_back();
      return std::nullopt;
    }
    CurrentHost().pump();
    if (!ReadEntry(walk, walk.entry)) {
      walks_.pop_back();
      return std::nullopt;
    }
    walk.entry_cluster = walk.cluster;
    walk.entry_offset = static_cast<std::int32_t>(walk.offset);
    Advance(walk);
    if (walk.deleted && walk.bytes_read == fat::kEntryBytes) {
      if (!StillADirectory(walk)) {
        walks_.pop_back();
        return std::nullopt;
      }
      if (!walk.in_root)
        read_clusters_.emplace(walk.start, walk.id);
    }
    EntryName name;
    if (Attribute(walk.entry) == fat::kAttrLongName) {
      name.text = ReadLongName(walk);
      name.is_long = true;
    } else {
      name.text = ShortName(walk.entry);
    }
    while (!name.text.empty() && name.text.back() == '?')
      name.text.pop_back();
    std::optional<Descent> descent;
    if (PassesNameCheck(name.text) && PassesAttributeCheck(Attribute(walk.entry)))
      descent = HandleEntry(walk, name);
    if (descent) {
      walk.resume_after_child = true;
      if (walks_.size() > kWalksKeepingRuns)
        std::vector<std::byte>().swap(walk.run);
      return descent;
    }
    if (name.text.empty() || StopRequested || walk.chain_ended)
      walks_.pop_back();
    return std::nullopt;
  }

  std::optional<Descent> HandleEntry(const DirectoryWalk &walk, const EntryName &name) {
    const Entry &entry = walk.entry;
    const std::uint8_t attribute = Attribute(entry);
    const bool marked_deleted = FirstByte(entry) == fat::kDeletedMark;
    if ((attribute & fat::kAttrDirectory) && !(attribute & fat::kAttrVolumeLabel) &&
        FirstByte(entry) != kDot)
      return Descent{FirstCluster(entry), name.Display(marked_deleted),
                     marked_deleted || walk.deleted, walk.id};
    if (attribute != fat::kAttrLongName && !(attribute & fat::kAttrDirectory) && !marked_deleted &&
        !walk.deleted) {
      live_size_ += EntrySize(entry);
      ++live_count_;
    }
    UpdateProgress();
    if (!(attribute & (fat::kAttrDirectory | fat::kAttrVolumeLabel)) && EntrySize(entry) != 0 &&
        (marked_deleted || walk.deleted))
      Catalogue(walk, name.Display(name.text.size() > 1));
    return std::nullopt;
  }

  void UpdateProgress() { ShowScanProgress(live_size_, live_count_, used_bytes_); }

  void Catalogue(const DirectoryWalk &walk, const std::string &name) {
    const Entry &entry = walk.entry;
    const LeReader fields = Fields(entry);
    FoundFile &file = AppendScanRecord(drive_);
    file.StartCluster = FirstCluster(entry);
    file.SetName(name);
    if (path_id_ != walk.id) { // the files of a folder follow one another
      path_ = BuildFatPath(walk.id);
      path_id_ = walk.id;
    }
    file.SetPath(path_);
    file.ParentId = walk.id;
    file.Size = EntrySize(entry);
    file.Status = CheckRecoveryQuality(quality_table_, FirstCluster(entry), file.Size);
    file.Modified =
        DosDateTime(*fields.U16(fat::kEntryModifiedDate), *fields.U16(fat::kEntryModifiedTime));
    file.Created =
        DosDateTime(*fields.U16(fat::kEntryCreatedDate), *fields.U16(fat::kEntryCreatedTime));
    file.EntryCluster = walk.entry_cluster;
    file.EntryOffset = walk.entry_offset;
    file.Checked = 0;
    CurrentHost().set_file_count_panel(LangText(msg::kFileCount) +
                                       std::to_string(FoundFiles.Count()));
  }

  TBuffer &directory_;
  DriveInfo &drive_;
  ReadAnnouncer announcer_;
  TBuffer walk_table_;
  TBuffer quality_table_;
  const bool fat12_or_16_;
  const unsigned width_;
  const std::uint32_t end_of_chain_;
  const std::int64_t cluster_bytes_;
  const std::int64_t used_bytes_;
  std::uint64_t live_size_ = 0;
  std::uint64_t live_count_ = 0;
  std::unordered_set<std::uint32_t> walked_starts_;
  // Clusters read by the walks of this scan (a deleted folder's first cluster once it holds
  // its "." entry). Folders never share clusters on a sound volume; on a damaged one each
  // cluster is still read once, so the work stays in proportion to the volume however its
  // chains loop or point into each other.
  std::unordered_map<std::uint32_t, std::int32_t> &read_clusters_ = WalkedClusters();
  // The path of the folder whose files were catalogued last.
  std::int32_t path_id_ = kScanRootParentId;
  std::string path_;
  // Kept between long names, so that reading one allocates nothing.
  std::vector<Entry> long_name_pieces_;
  std::u16string long_name_units_;
  // The walks under way, outermost first: the walk descends depth first without recursion,
  // so a volume with very deeply nested directories cannot exhaust the stack.
  std::vector<DirectoryWalk> walks_;
};

} // namespace

const std::vector<FolderEntry> &FatDirectoryTable() { return DirectoryTable(); }

FoundFile &AppendScanRecord(const DriveInfo &drive) {
  const std::int32_t entry_no = static_cast<std::int32_t>(FoundFiles.Count());
  FoundFile &file = FoundFiles.Append();
  file.DriveIndex = ScanDrive;
  file.EntryNo = entry_no;
  file.DriveLetter = drive.Letter;
  file.Volume = drive.Volume;
  file.SetFileSystem(drive.FileSystem);
  return file;
}

void ShowScanProgress(std::uint64_t live_size, std::uint64_t live_count, std::int64_t used_bytes) {
  constexpr std::uint64_t kLiveProgressStep = 100;
  if (live_count % kLiveProgressStep != 0 || live_size == 0)
    return;
  const std::uint64_t share =
      used_bytes <= 0
          ? 0
          : std::min<std::uint64_t>(100, live_size * 100 / static_cast<std::uint64_t>(used_bytes));
  CurrentHost().set_progress(static_cast<int>(share), 100);
}

void ClearScanFolders() {
  DirectoryTable().clear();
  WalkedClusters().clear();
}

void AddWalkedCluster(std::uint32_t cluster, std::int32_t folder_id) {
  WalkedClusters().emplace(cluster, folder_id);
}

std::int32_t AddScanFolder(std::uint32_t start, std::int32_t parent, const std::string &name,
                           bool deleted) {
  auto &table = DirectoryTable();
  FolderEntry record;
  record.Id = kRootId + static_cast<std::int32_t>(table.size());
  record.StartCluster = start;
  record.ParentId = parent;
  record.Name = name;
  record.Deleted = deleted;
  table.push_back(record);
  return record.Id;
}

const std::unordered_map<std::uint32_t, std::int32_t> &FatWalkedClusters() {
  return WalkedClusters();
}

std::string BuildFatPath(std::int32_t id) {
  DriveInfo &drive = CurrentDrive();
  const auto &table = DirectoryTable();
  std::string text;
  for (int steps = 0; id != kRootId && steps < kMaxPathDepth; ++steps) {
    const FolderEntry *folder = drive.Folders.Find(id);
    if (folder == nullptr) {
      const std::int64_t index = std::int64_t{id} - kRootId;
      if (index < 0 || index >= static_cast<std::int64_t>(table.size()))
        break;
      const FolderEntry &record = table[static_cast<std::size_t>(index)];
      drive.Folders.Add(record.Id, drive.FileSystem, drive.Letter, record.ParentId, record.Name,
                        record.Deleted);
      folder = drive.Folders.Find(id);
    }
    text = folder->Name + "\\" + text;
    id = folder->ParentId;
  }
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(drive.Letter)));
  return std::string(1, letter) + ":\\" + text;
}

std::int32_t ScanFatVolume() {
  DriveInfo &drive = CurrentDrive();
  TBuffer directory(drive.Letter, ReaderBufferSectors);
  if (directory.State != 0)
    return 0;
  ReadFatBoot(directory);
  FatScan scan(directory, drive);
  ClearScanFolders();
  CurrentHost().set_progress(0, 100);
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(drive.Letter)));
  const std::uint32_t root = IsFat1216(drive) ? 0 : FatRootCluster();
  scan.Run(root, std::string(1, letter) + ":");
  CurrentHost().set_progress(100, 100);
  return 1;
}

} // namespace vantrel
