#include "engine/deep_fat.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "engine/carve_scan.h"
#include "engine/conversions.h"
#include "engine/fat_geometry.h"
#include "engine/fat_layout.h"
#include "engine/fat_unit.h"
#include "engine/host.h"
#include "engine/le_reader.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"

namespace vantrel {

namespace {

constexpr std::int32_t kRootId = 5;
constexpr std::uint8_t kEndOfFolder = 0x00;
// A name whose first byte really is 0xE5 stores 0x05 in its place.
constexpr std::uint8_t kStoredE5 = 0x05;
constexpr std::uint8_t kLongOrdinalMask = 0x1F;
constexpr std::uint8_t kLongLastPiece = 0x40;
constexpr unsigned kMaxLongPieces = 20;
// Case bits of the short entry's byte 12 (set by Windows and mtools for lower-case 8.3 names).
constexpr std::size_t kEntryCaseFlags = 12;
constexpr std::uint8_t kLowerBase = 0x08;
constexpr std::uint8_t kLowerExtension = 0x10;
// Long-name piece: checksum of the short name, and the fields that are always 0.
constexpr std::size_t kLongChecksum = 13;
constexpr std::size_t kLongType = 12;
constexpr std::size_t kLongCluster = 26;
constexpr std::size_t kEntryAccessDate = 18;

using Entry = LeReader;

bool ValidDate(std::uint16_t date) {
  const unsigned day = date & 31;
  const unsigned month = (date >> 5) & 15;
  return day >= 1 && month >= 1 && month <= 12;
}

bool ValidTime(std::uint16_t time) {
  return (time & 31) <= 29 && ((time >> 5) & 63) <= 59 && (time >> 11) <= 23;
}

// The 11 name bytes: characters a short name may hold (upper case, as every writer stores them).
bool SoundShortName(const Entry &entry) {
  static constexpr std::string_view kForbidden = "\"*+,./:;<=>?[\\]|";
  for (std::size_t i = 0; i < fat::kEntryNameBytes + fat::kEntryExtensionBytes; ++i) {
    const std::uint8_t c = *entry.U8(i);
    if (i == 0 && (c == fat::kDeletedMark || c == kStoredE5))
      continue;
    if (c < 0x20 || (c >= 'a' && c <= 'z') ||
        kForbidden.find(static_cast<char>(c)) != kForbidden.npos)
      return false;
  }
  return *entry.U8(0) != ' ';
}

std::uint32_t FirstClusterOf(const Entry &entry) {
  return std::uint32_t{*entry.U16(fat::kEntryClusterHigh)} << 16 |
         *entry.U16(fat::kEntryClusterLow);
}

// A short entry of a file or folder whose fields a writer could have written.
bool SoundShortEntry(const Entry &entry, std::uint32_t cluster_end, std::uint64_t cluster_bytes) {
  const std::uint8_t attributes = *entry.U8(fat::kEntryAttributes);
  if ((attributes & fat::kAttrReserved) || !SoundShortName(entry))
    return false;
  const std::uint16_t modified = *entry.U16(fat::kEntryModifiedDate);
  const std::uint16_t created = *entry.U16(fat::kEntryCreatedDate);
  const std::uint16_t accessed = *entry.U16(kEntryAccessDate);
  if (!ValidDate(modified) || !ValidTime(*entry.U16(fat::kEntryModifiedTime)) ||
      (created != 0 && !ValidDate(created)) || !ValidTime(*entry.U16(fat::kEntryCreatedTime)) ||
      (accessed != 0 && !ValidDate(accessed)))
    return false;
  const std::uint32_t first = FirstClusterOf(entry);
  const std::uint32_t size = *entry.U32(fat::kEntryFileSize);
  if (first != 0 && (first < 2 || first >= cluster_end))
    return false;
  if (attributes & fat::kAttrVolumeLabel)
    return first == 0 && size == 0;
  if (attributes & fat::kAttrDirectory)
    return size == 0;
  return (size == 0 || first >= 2) && size <= std::uint64_t{cluster_end - first} * cluster_bytes;
}

bool SoundLongPiece(const Entry &entry) {
  const std::uint8_t ordinal = *entry.U8(0);
  if (*entry.U8(kLongType) != 0 || *entry.U16(kLongCluster) != 0)
    return false;
  if (ordinal == fat::kDeletedMark)
    return true;
  const unsigned number = ordinal & kLongOrdinalMask;
  return number >= 1 && number <= kMaxLongPieces &&
         (ordinal & ~(kLongOrdinalMask | kLongLastPiece)) == 0;
}

bool IsDotEntry(const Entry &entry, std::string_view dots) {
  for (std::size_t i = 0; i < fat::kEntryNameBytes + fat::kEntryExtensionBytes; ++i)
    if (*entry.U8(i) != static_cast<std::uint8_t>(i < dots.size() ? dots[i] : ' '))
      return false;
  return (*entry.U8(fat::kEntryAttributes) & fat::kAttrDirectory) != 0;
}

std::uint8_t ShortNameChecksum(const Entry &entry, std::uint8_t first_byte) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < fat::kEntryNameBytes + fat::kEntryExtensionBytes; ++i)
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) +
                                    (i == 0 ? first_byte : *entry.U8(i)));
  return sum;
}

// The checksum the long-name pieces of this short entry carry. A deleted entry lost its first
// byte, so any first byte that gives the pieces' checksum will do.
bool ChecksumMatches(const Entry &short_entry, std::uint8_t checksum) {
  const std::uint8_t first = *short_entry.U8(0);
  if (first != fat::kDeletedMark)
    return ShortNameChecksum(short_entry, first) == checksum;
  for (unsigned b = 0x20; b < 0x100; ++b)
    if (ShortNameChecksum(short_entry, static_cast<std::uint8_t>(b)) == checksum)
      return true;
  return false;
}

std::u16string PieceUnits(const Entry &entry) {
  std::u16string units;
  for (const auto &[offset, count] : {std::pair{fat::kLongPiece1, fat::kLongPiece1Units},
                                      {fat::kLongPiece2, fat::kLongPiece2Units},
                                      {fat::kLongPiece3, fat::kLongPiece3Units}}) {
    const auto part = *entry.Sub(offset, count * 2);
    units += Utf16FromLeBytes(part.bytes().data(), count);
  }
  return units.substr(0, units.find(u'\0'));
}

bool SoundName(const std::string &name) {
  return !name.empty() && name != "." && name != ".." &&
         std::none_of(name.begin(), name.end(), [](char c) {
           return static_cast<unsigned char>(c) < 0x20 ||
                  std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos;
         });
}

// The long name of the pieces before a short entry (stored last piece first), when every piece
// carries its checksum and (for a live entry) the pieces count down to 1 from a last piece.
std::string LongName(std::span<const std::byte> bytes, const std::vector<std::uint32_t> &pieces,
                     const Entry &short_entry) {
  if (pieces.empty())
    return {};
  const bool deleted = *short_entry.U8(0) == fat::kDeletedMark;
  std::u16string units;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Entry piece(bytes.subspan(pieces[i], fat::kEntryBytes));
    if (!ChecksumMatches(short_entry, *piece.U8(kLongChecksum)))
      return {};
    const std::uint8_t ordinal = *piece.U8(0);
    if (!deleted) {
      const unsigned expected = static_cast<unsigned>(pieces.size() - i);
      if ((ordinal & kLongOrdinalMask) != expected || ((ordinal & kLongLastPiece) != 0) != (i == 0))
        return {};
    }
    units = PieceUnits(piece) + units;
  }
  std::string name = WideToAnsi(units);
  return SoundName(name) ? name : std::string();
}

std::string ShortNameText(const Entry &entry) {
  const auto field = [&](std::size_t offset, std::size_t length, bool lower) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
      char c = static_cast<char>(*entry.U8(offset + i));
      if (lower && c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
      text += c;
    }
    return text.substr(0, text.find_last_not_of(' ') + 1);
  };
  const std::uint8_t flags = *entry.U8(kEntryCaseFlags);
  std::string base = field(fat::kEntryName, fat::kEntryNameBytes, flags & kLowerBase);
  const std::string extension =
      field(fat::kEntryExtension, fat::kEntryExtensionBytes, flags & kLowerExtension);
  if (!base.empty() && static_cast<std::uint8_t>(base[0]) == fat::kDeletedMark)
    base[0] = '_';
  else if (!base.empty() && static_cast<std::uint8_t>(base[0]) == kStoredE5)
    base[0] = static_cast<char>(fat::kDeletedMark);
  return OemToText(extension.empty() ? base : base + "." + extension);
}

// The cluster's first entry is the last piece of a live long name: the name starts here.
bool OpensWithLastPiece(std::span<const std::byte> bytes) {
  const Entry entry(bytes.first(fat::kEntryBytes));
  const std::uint8_t ordinal = *entry.U8(0);
  return *entry.U8(fat::kEntryAttributes) == fat::kAttrLongName && ordinal != fat::kDeletedMark &&
         (ordinal & kLongLastPiece) != 0;
}

DirectorySlot SlotOf(std::span<const std::byte> bytes, const std::vector<std::uint32_t> &pieces,
                     std::uint32_t offset) {
  const Entry entry(bytes.subspan(offset, fat::kEntryBytes));
  DirectorySlot slot;
  slot.name = LongName(bytes, pieces, entry);
  if (slot.name.empty())
    slot.name = ShortNameText(entry);
  slot.folder = (*entry.U8(fat::kEntryAttributes) & fat::kAttrDirectory) != 0;
  slot.deleted = *entry.U8(0) == fat::kDeletedMark;
  slot.first_cluster = FirstClusterOf(entry);
  slot.size = *entry.U32(fat::kEntryFileSize);
  slot.modified =
      DosDateTime(*entry.U16(fat::kEntryModifiedDate), *entry.U16(fat::kEntryModifiedTime));
  slot.created =
      DosDateTime(*entry.U16(fat::kEntryCreatedDate), *entry.U16(fat::kEntryCreatedTime));
  slot.offset = pieces.empty() ? offset : pieces.front();
  return slot;
}

// k × 100 ÷ n rounded to the nearest integer, ties to the even neighbour.
std::int8_t Share(std::uint64_t k, std::uint64_t n) {
  if (n == 0)
    return 0;
  const std::uint64_t quotient = k * 100 / n;
  const std::uint64_t twice_remainder = (k * 100 % n) * 2;
  const bool up = twice_remainder > n || (twice_remainder == n && (quotient & 1));
  return static_cast<std::int8_t>(quotient + (up ? 1 : 0));
}

} // namespace

std::optional<DirectoryCluster> ParseFatDirectoryCluster(std::span<const std::byte> bytes,
                                                         std::uint32_t cluster,
                                                         std::uint32_t cluster_end,
                                                         std::uint64_t cluster_bytes) {
  DirectoryCluster result;
  result.full = true;
  std::vector<std::uint32_t> pieces;
  std::size_t sound_entries = 0;
  for (std::uint32_t offset = 0; offset + fat::kEntryBytes <= bytes.size();
       offset += fat::kEntryBytes) {
    const Entry entry(bytes.subspan(offset, fat::kEntryBytes));
    const std::uint8_t first = *entry.U8(0);
    if (first == kEndOfFolder) {
      result.full = false;
      break;
    }
    const bool deleted = first == fat::kDeletedMark;
    const std::uint8_t attributes = *entry.U8(fat::kEntryAttributes);
    if (attributes == fat::kAttrLongName) {
      if (!SoundLongPiece(entry)) {
        if (!deleted)
          return std::nullopt;
        pieces.clear();
        continue;
      }
      if (pieces.size() == kMaxLongPieces)
        pieces.erase(pieces.begin());
      pieces.push_back(offset);
      continue;
    }
    if (offset == 0 && IsDotEntry(entry, ".")) {
      if (FirstClusterOf(entry) != cluster)
        return std::nullopt;
      result.head = true;
      continue;
    }
    if (offset == fat::kEntryBytes && result.head) {
      if (!IsDotEntry(entry, "..") || FirstClusterOf(entry) == cluster ||
          FirstClusterOf(entry) >= cluster_end || FirstClusterOf(entry) == 1)
        return std::nullopt;
      result.parent = FirstClusterOf(entry);
      ++sound_entries;
      continue;
    }
    if (!SoundShortEntry(entry, cluster_end, cluster_bytes)) {
      if (!deleted)
        return std::nullopt;
      pieces.clear();
      continue;
    }
    ++sound_entries;
    const bool first_slot = sound_entries == 1 && !result.head;
    if (!(attributes & fat::kAttrVolumeLabel)) {
      DirectorySlot slot = SlotOf(bytes, pieces, offset);
      if (SoundName(slot.name) && !(slot.folder && slot.first_cluster < 2))
        result.slots.push_back(std::move(slot));
      // Long-name pieces of this entry may have begun in the previous cluster, unless the
      // cluster opens with the last piece of a live name.
      if (first_slot && (pieces.empty() ? offset : pieces.front()) == 0 &&
          !OpensWithLastPiece(bytes))
        result.lead = offset + fat::kEntryBytes;
    }
    pieces.clear();
  }
  if (result.head ? !result.parent : sound_entries == 0)
    return std::nullopt;
  if (result.full && !pieces.empty())
    result.tail.assign(bytes.begin() + pieces.front(), bytes.end());
  return result;
}

// --- Status and chains of lost files --------------------------------------------------------

std::vector<std::uint32_t> FatChainOfSize(TBuffer &table, const DriveInfo &drive,
                                          std::uint32_t first, std::uint64_t count) {
  const unsigned width = FatEntryWidth(drive);
  const std::uint64_t end = static_cast<std::uint64_t>(FatClusterCount(drive)) + 2;
  std::vector<std::uint32_t> chain;
  std::unordered_set<std::uint32_t> seen;
  for (std::uint32_t cluster = first; chain.size() < count;) {
    if (cluster < 2 || cluster >= end || !seen.insert(cluster).second)
      return {};
    chain.push_back(cluster);
    const std::uint32_t next = FatEntry(table, cluster, width);
    if (chain.size() == count)
      return next >= FatEndOfChain(width) ? chain : std::vector<std::uint32_t>{};
    cluster = next;
  }
  return {};
}

std::int8_t LostFatStatus(TBuffer &table, const DriveInfo &drive, std::uint32_t first,
                          std::uint64_t size) {
  const std::uint64_t cluster_bytes = static_cast<std::uint64_t>(FatClusterBytes());
  if (cluster_bytes == 0 || first < 2)
    return 0;
  const std::uint64_t count = (size + cluster_bytes - 1) / cluster_bytes;
  if (!FatChainOfSize(table, drive, first, count).empty())
    return kStatusVeryGood;
  const unsigned width = FatEntryWidth(drive);
  const std::uint64_t end = static_cast<std::uint64_t>(FatClusterCount(drive)) + 2;
  std::uint64_t free = 0;
  for (std::uint64_t c = first; c < first + count && c < end; ++c)
    free += FatClusterIsFree(table, c, width);
  return Share(free, count);
}

// --- The lost-folder scan -------------------------------------------------------------------

LostDirectoryScan::LostDirectoryScan(ClusterVolume volume)
    : UnitVisitor(volume.data_start, volume.cluster_bytes, 2), volume_(std::move(volume)),
      drive_(CurrentDrive()) {
  // A file system without a directory walk of its own hands no walked folders.
  static const std::vector<FolderEntry> kNoFolders;
  static const std::unordered_map<std::uint32_t, std::int32_t> kNoClusters;
  if (volume_.walked_folders == nullptr)
    volume_.walked_folders = &kNoFolders;
  if (volume_.walked_clusters == nullptr)
    volume_.walked_clusters = &kNoClusters;
}

LostDirectoryScan::Lost LostDirectoryScan::LostFilesOf(std::uint32_t cluster) const {
  const auto walked = volume_.walked_clusters->find(cluster);
  if (walked == volume_.walked_clusters->end())
    return Lost::kAll;
  // The walk read this folder: its deleted files are catalogued already, and its live files
  // are lost only where their clusters are no longer in use. A folder the walk took as deleted
  // had all its files catalogued.
  const auto index = static_cast<std::size_t>(walked->second - kRootId);
  return index < volume_.walked_folders->size() && !(*volume_.walked_folders)[index].Deleted
             ? Lost::kLive
             : Lost::kNone;
}

void LostDirectoryScan::Unit(std::uint64_t number, std::span<const std::byte> bytes) {
  if (number >= volume_.cluster_end)
    return;
  const auto cluster = static_cast<std::uint32_t>(number);
  auto directory = volume_.recognise(bytes, cluster);
  if (!directory)
    return;
  const bool walked = volume_.walked_clusters->count(cluster) != 0;
  clusters_[cluster] = ClusterFacts{walked, directory->head, directory->full, directory->parent};
  const Lost lost = LostFilesOf(cluster);
  if (directory->lead > 0) {
    Lead &lead = leads_[cluster];
    lead.bytes.assign(bytes.begin(), bytes.begin() + static_cast<long>(directory->lead));
    const auto &slots = directory->slots;
    if (!slots.empty() && slots.front().offset < directory->lead) {
      const std::size_t before = FoundFiles.Count();
      lead.slot = true;
      Take(cluster, slots.front(), lost);
      if (FoundFiles.Count() > before)
        lead.file = before;
    }
  }
  for (const DirectorySlot &slot : directory->slots)
    if (!(directory->lead > 0 && slot.offset < directory->lead))
      Take(cluster, slot, lost);
  if (!directory->tail.empty())
    tails_[cluster] = Tail{std::move(directory->tail), lost};
}

void LostDirectoryScan::Take(std::uint32_t cluster, const DirectorySlot &slot, Lost lost) {
  if (slot.folder) {
    const auto named = names_.find(slot.first_cluster);
    // A live entry names a folder better than a deleted one.
    if (named == names_.end() || !slot.deleted)
      names_[slot.first_cluster] = {slot.name, cluster};
    return;
  }
  if (slot.size == 0)
    return;
  if (lost == Lost::kAll ||
      (lost == Lost::kLive && !slot.deleted && !volume_.in_use(slot.first_cluster)))
    Catalogue(cluster, slot);
}

void LostDirectoryScan::Catalogue(std::uint32_t cluster, const DirectorySlot &slot) {
  // A 64-bit digest stands for the file: a list of the keys themselves would cost more than the
  // found file itself.
  const std::uint64_t key = std::hash<std::string>{}(slot.name) ^
                            (std::uint64_t{slot.first_cluster} * 0x9E3779B97F4A7C15u) ^
                            (slot.size * 0xC2B2AE3D27D4EB4Fu);
  if (!seen_.insert(key).second)
    return;
  const std::size_t index = FoundFiles.Count();
  FoundFile &file = AppendScanRecord(drive_);
  file.StartCluster = slot.first_cluster;
  file.Size = static_cast<std::int64_t>(slot.size);
  file.Status = volume_.status(slot);
  file.Created = slot.created;
  file.Modified = slot.modified;
  file.SetName(slot.name);
  file.EntryCluster = cluster;
  file.EntryOffset = static_cast<std::int32_t>(slot.offset);
  file.EntryNextCluster = slot.goes_on;
  file.Origin = FileOrigin::kLost;
  files_.emplace_back(index, cluster);
}

// The cluster a full folder cluster goes on in, if it is a directory cluster that is no
// folder's first and belongs to no folder yet: the one the table names; when the table no
// longer knows the cluster (a zeroed or freed table), the one the guesses of GuessLinks gave it.
std::optional<std::uint32_t> LostDirectoryScan::Continuation(std::uint32_t cluster) const {
  const auto free_body = [this](std::uint32_t next) {
    const auto facts = clusters_.find(next);
    return facts != clusters_.end() && !facts->second.head && !facts->second.walked &&
           owner_.count(next) == 0;
  };
  std::uint32_t next = volume_.table_entry(cluster);
  if (next == 0) {
    const auto guessed = guessed_.find(cluster);
    if (guessed == guessed_.end())
      return std::nullopt;
    next = guessed->second;
  }
  return free_body(next) ? std::optional<std::uint32_t>(next) : std::nullopt;
}

// Links the full folder clusters the table no longer knows to the clusters that go on with
// them: a folder grows into the free cluster after the files written since it filled, so each
// directory cluster that is no folder's first goes on from the nearest full cluster before it
// that has no continuation yet.
void LostDirectoryScan::GuessLinks() {
  std::vector<std::uint32_t> open;
  for (const std::uint32_t cluster : order_) {
    const ClusterFacts &facts = clusters_.at(cluster);
    if (!facts.head && !facts.walked && !open.empty()) {
      guessed_[open.back()] = cluster;
      open.pop_back();
    }
    if (facts.full && volume_.table_entry(cluster) == 0)
      open.push_back(cluster);
  }
}

void LostDirectoryScan::AssignOwners() {
  std::vector<std::uint32_t> &order = order_;
  order.reserve(clusters_.size());
  for (const auto &[cluster, facts] : clusters_)
    order.push_back(cluster);
  std::sort(order.begin(), order.end());
  GuessLinks();
  const auto follow = [&](std::uint32_t from) {
    const std::uint32_t key = owner_.at(from);
    for (std::uint32_t at = from; clusters_.at(at).full;) {
      const auto next = Continuation(at);
      if (!next)
        break;
      owner_[*next] = key;
      next_[at] = *next;
      at = *next;
    }
  };
  for (const std::uint32_t cluster : order) {
    const ClusterFacts &facts = clusters_.at(cluster);
    if (facts.walked) {
      const auto id = volume_.walked_clusters->at(cluster);
      const auto index = static_cast<std::size_t>(id - kRootId);
      owner_[cluster] = index < volume_.walked_folders->size()
                            ? (*volume_.walked_folders)[index].StartCluster
                            : cluster;
    } else if (facts.head) {
      owner_[cluster] = cluster;
    } else {
      continue;
    }
    follow(cluster);
  }
  // Clusters of a folder whose first cluster is gone: each run of them a folder of its own.
  for (const std::uint32_t cluster : order)
    if (owner_.count(cluster) == 0) {
      owner_[cluster] = cluster;
      follow(cluster);
    }
}

void LostDirectoryScan::DeclareFolders() {
  const auto &walked = *volume_.walked_folders;
  // The folders the walk read, under their own names: the root's children are tops.
  for (const FolderEntry &folder : walked) {
    if (folder.Id == kRootId)
      continue;
    const auto parent_index = static_cast<std::size_t>(folder.ParentId - kRootId);
    std::optional<std::uint64_t> parent;
    if (folder.ParentId != kRootId && parent_index < walked.size())
      parent = walked[parent_index].StartCluster;
    tree_.Add(folder.StartCluster, folder.Name, parent, folder.Deleted);
  }
  const std::uint32_t root = walked.empty() ? 0 : walked.front().StartCluster;
  for (const auto &[cluster, facts] : clusters_) {
    if (facts.walked || owner_.at(cluster) != cluster)
      continue;
    std::optional<std::uint64_t> parent;
    if (facts.parent && *facts.parent != 0 && *facts.parent != root)
      parent = *facts.parent;
    std::string name;
    if (const auto named = names_.find(cluster); named != names_.end() && facts.head) {
      name = named->second.name;
      // Without "..", the folder whose cluster names it is its parent.
      if (!facts.parent) {
        const std::uint32_t holder_key = owner_.at(named->second.holder);
        if (holder_key != root)
          parent = holder_key;
      }
    }
    tree_.Add(cluster, name, parent, true);
  }
}

// A name cut by a cluster's end: the entries that begin it at the end of a folder cluster,
// joined with those that end it at the start of the folder's next cluster, are parsed again. A
// slot the next cluster holds takes the whole name; one it does not (exFAT, whose file entry
// lies in the first cluster) is taken as a slot of the first.
void LostDirectoryScan::JoinCutEntries() {
  for (const std::uint32_t cluster : order_) {
    const auto tail = tails_.find(cluster);
    const auto next = next_.find(cluster);
    if (tail == tails_.end() || next == next_.end())
      continue;
    const auto lead = leads_.find(next->second);
    if (lead == leads_.end())
      continue;
    std::vector<std::byte> joined = tail->second.bytes;
    joined.insert(joined.end(), lead->second.bytes.begin(), lead->second.bytes.end());
    const auto parsed = volume_.recognise(joined, cluster);
    const std::size_t cut = tail->second.bytes.size();
    if (!parsed || parsed->slots.empty() || parsed->slots.front().offset >= cut)
      continue;
    DirectorySlot slot = parsed->slots.front();
    if (!lead->second.slot) {
      slot.offset += static_cast<std::uint32_t>(volume_.cluster_bytes - cut);
      slot.goes_on = next->second;
      Take(cluster, slot, tail->second.lost);
    } else if (slot.folder) {
      const auto named = names_.find(slot.first_cluster);
      if (named != names_.end() && named->second.holder == next->second)
        named->second.name = slot.name;
    } else if (lead->second.file) {
      FoundFiles[*lead->second.file].SetName(slot.name);
    }
  }
}

// Without "." entries, the clusters that folder entries name are the folders' first ones.
void LostDirectoryScan::MarkNamedHeads() {
  if (!volume_.heads_named)
    return;
  for (const auto &[first, name] : names_)
    if (const auto facts = clusters_.find(first); facts != clusters_.end())
      facts->second.head = true;
}

void LostDirectoryScan::Finish() {
  MarkNamedHeads();
  AssignOwners();
  JoinCutEntries();
  MarkNamedHeads();
  DeclareFolders();
  for (const auto &[index, holder] : files_) {
    const std::uint32_t key = owner_.at(holder);
    const auto place =
        tree_.PlaceOf(drive_, tree_.Has(key) ? std::optional<std::uint64_t>(key) : std::nullopt);
    FoundFile &file = FoundFiles[index];
    file.SetPath(place.path);
    file.ParentId = place.id;
  }
}

// --- The deep scan of a FAT drive -----------------------------------------------------------

std::int32_t DeepScanFatVolume() {
  DriveInfo &drive = CurrentDrive();
  TBuffer table(drive.Letter, ReaderBufferSectors);
  if (table.State != 0)
    return 0;
  ReadFatBoot(table);
  TBuffer status_table(drive.Letter, ReaderBufferSectors);
  const bool fat12_or_16 = IsFat1216(drive);
  const unsigned width = FatEntryWidth(drive);
  const std::int64_t cluster_bytes = FatClusterBytes();
  const std::int64_t data_start = FatClusterPosition(2, fat12_or_16);
  if (cluster_bytes <= 0 || data_start < 0)
    return 1;
  const auto cluster_end = static_cast<std::uint32_t>(
      std::min<std::int64_t>(FatClusterCount(drive) + 2, FatEndOfChain(width)));
  ClusterVolume volume;
  volume.data_start = static_cast<std::uint64_t>(data_start);
  volume.cluster_bytes = static_cast<std::uint64_t>(cluster_bytes);
  volume.cluster_end = cluster_end;
  volume.recognise = [cluster_end, cluster_bytes](std::span<const std::byte> bytes,
                                                  std::uint32_t cluster) {
    return ParseFatDirectoryCluster(bytes, cluster, cluster_end,
                                    static_cast<std::uint64_t>(cluster_bytes));
  };
  volume.table_entry = [&table, width](std::uint32_t cluster) {
    return FatEntry(table, cluster, width);
  };
  volume.in_use = [&table, width](std::uint32_t cluster) {
    return FatEntry(table, cluster, width) != 0;
  };
  volume.status = [&status_table, &drive](const DirectorySlot &slot) {
    return LostFatStatus(status_table, drive, slot.first_cluster, slot.size);
  };
  volume.walked_folders = &FatDirectoryTable();
  volume.walked_clusters = &FatWalkedClusters();
  LostDirectoryScan scan(std::move(volume));
  CarveVolume carving;
  carving.letter = drive.Letter;
  carving.data_start = static_cast<std::uint64_t>(data_start);
  carving.first_cluster = 2;
  carving.cluster_bytes = static_cast<std::uint64_t>(cluster_bytes);
  carving.cluster_end = cluster_end;
  carving.allocated = [&table, width](std::uint64_t cluster) {
    return FatEntry(table, cluster, width) != 0;
  };
  CarveScan carve(std::move(carving));
  PieceVisitor *visitors[] = {&scan, &carve};
  const std::uint64_t end =
      static_cast<std::uint64_t>(FatClusterPosition(cluster_end, fat12_or_16));
  const PassResult pass = ReadVolumeOnce(drive.Letter, static_cast<std::uint64_t>(data_start), end,
                                         static_cast<std::uint64_t>(cluster_bytes), visitors);
  if (!pass.opened)
    return 0;
  scan.Finish();
  carve.Finish();
  return 1;
}

} // namespace vantrel
