#include "engine/ntfs_scan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstring>
#include <limits>

#include "engine/conversions.h"
#include "engine/host.h"
#include "engine/ntfs_unit.h"
#include "engine/records.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"

namespace vantrel {

namespace {

constexpr std::int32_t kRootRecord = 5;
constexpr int kPercent = 100;
constexpr std::uint32_t kPanelEvery = 100;

const char *const kMftBitmapError = "error in MFT AttributeBitmap";

// Used bits among bits first to last - 1 of bytes.
std::uint64_t CountSetBits(std::span<const std::byte> bytes, std::uint64_t first,
                           std::uint64_t last) {
  std::uint64_t set = 0;
  std::uint64_t bit = first;
  for (; bit < last && bit % 8 != 0; ++bit)
    set += IsBitSet(bytes, bit);
  for (; bit + 8 <= last; bit += 8)
    set += std::popcount(std::to_integer<std::uint8_t>(bytes[bit / 8]));
  for (; bit < last; ++bit)
    set += IsBitSet(bytes, bit);
  return set;
}

// free / total in per cent, rounded to the nearest integer, halves to the even neighbour.
std::int8_t RoundedPercent(std::uint64_t free, std::uint64_t total) {
  if (total == 0)
    return 0;
  const std::uint64_t scaled = free * kPercent; // free <= total, which fits 57 bits
  std::uint64_t percent = scaled / total;
  const std::uint64_t twice_rest = 2 * (scaled % total);
  if (twice_rest > total || (twice_rest == total && percent % 2 == 1))
    ++percent;
  return static_cast<std::int8_t>(percent);
}

// The name without leading and trailing blanks and control characters is empty.
bool IsBlankName(const std::string &name) {
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

std::string UpperDrivePrefix(char letter) {
  return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))) +
         ":\\";
}

} // namespace

double StandardTime(const AttributeList &attributes, std::size_t field) {
  const auto info = attributes.Find(kAttrStandardInformation, 0);
  if (!info)
    return 0;
  const auto time = LeReader(info->Value()).I64(field);
  return time ? NtfsTimeToDateTime(*time) : 0;
}

namespace {

void FillSizeAndStatus(NtfsVolume &volume, BitmapWindow &window,
                       const std::optional<Attribute> &data, FoundFile &file) {
  if (!data) {
    // Its data lies in an extension record or nowhere: nothing that could be restored.
    file.Size = 0;
    file.Status = kStatusOverwritten;
    return;
  }
  const std::uint64_t size =
      std::min<std::uint64_t>(AttributeDataSize(*data), std::numeric_limits<std::int64_t>::max());
  file.Size = static_cast<std::int64_t>(size);
  if (!data->NonResident())
    file.Status = kStatusVeryGood;
  else if (data->Flags() & kAttributeEncrypted)
    file.Status = kStatusEncrypted;
  else
    file.Status = FreeClusterStatus(volume, window, *data);
}

} // namespace

void FillSizeAndStatus(NtfsVolume &volume, BitmapWindow &window, const AttributeList &attributes,
                       FoundFile &file) {
  FillSizeAndStatus(volume, window, attributes.Find(kAttrData, 0), file);
}

namespace {

// The facts of a record the scan lists: a deleted file (no folder) with a name that is not blank.
void LearnFoundFile(std::span<const std::byte> record, const AttributeList &attributes,
                    RecordFacts &facts) {
  facts.wanted = false;
  if (RecordFlags(record) & (kRecordInUse | kRecordIsDirectory))
    return;
  facts.name = PickFileName(attributes);
  if (IsBlankName(facts.name))
    return;
  facts.wanted = true;
  facts.parent = ParentOfRecord(attributes);
  facts.created = StandardTime(attributes, ntfs::kStdInfoCreated);
  facts.modified = StandardTime(attributes, ntfs::kStdInfoChanged);
  facts.data = attributes.Find(kAttrData, 0);
}

// The path of the folder whose files were listed last: the files of a folder mostly follow one
// another in the MFT, and a folder's path does not change during a scan.
struct LastFolderPath {
  std::int32_t parent = -1;
  std::string path;
};

// Adds the file of record number to the catalogue; the file takes the name out of facts.
void AppendFoundFile(NtfsVolume &volume, BitmapWindow &window, MftRecordStream &stream,
                     std::int64_t number, const FileRecord &record, RecordFacts &facts,
                     LastFolderPath &last) {
  const DriveInfo &drive = CurrentDrive();
  if (facts.parent != last.parent) {
    last.path = BuildNtfsPath(volume, facts.parent, &stream);
    // A path that could not be read is read again for the next file.
    last.parent = last.path == kUnreadablePath ? -1 : facts.parent;
  }
  const std::string &path = last.path;
  FoundFile &file = FoundFiles.Append();
  file.DriveIndex = ScanDrive;
  file.SetFileSystem(drive.FileSystem);
  file.DriveLetter = drive.Letter;
  file.Volume = drive.Volume;
  file.EntryNo = static_cast<std::int32_t>(number);
  file.SetName(std::move(facts.name));
  file.SetPath(path);
  file.ParentId = facts.parent;
  file.EntryCluster = record.EntryCluster;
  file.EntryOffset = record.EntryOffset;
  file.Checked = 0;
  file.StartCluster = 0;
  FillSizeAndStatus(volume, window, facts.data, file);
  file.Created = facts.created;
  file.Modified = facts.modified;
}

} // namespace

// --- The cluster bitmap window --------------------------------------------------------------

namespace {

// The clusters of a window over the bitmap: as many as the whole bitmap takes, within
// most_bytes, and at least one.
std::uint64_t WindowClusters(NtfsVolume &volume, std::size_t most_bytes) {
  const std::uint64_t cluster = volume.ClusterSize();
  if (cluster == 0)
    return 0;
  const std::uint64_t bitmap_bytes = volume.VolumeClusters() / 8 + 1;
  const std::uint64_t whole = (bitmap_bytes + cluster - 1) / cluster;
  return std::max<std::uint64_t>(1, std::min<std::uint64_t>(whole, most_bytes / cluster));
}

} // namespace

BitmapWindow::BitmapWindow(NtfsVolume &volume, std::size_t most_bytes)
    : volume_(volume), window_(WindowClusters(volume, most_bytes) * volume.ClusterSize()),
      window_base_(volume.VolumeClusters()) {}

bool BitmapWindow::Covers(std::uint64_t cluster) const {
  return cluster >= window_base_ && cluster - window_base_ < Bits();
}

bool BitmapWindow::FillFromBitmapFile() {
  if (!record_read_) {
    bitmap_record_ = volume_.ReadFileRecord(kBitmapRecord);
    record_read_ = true;
  }
  if (!bitmap_record_)
    return false;
  const auto data = FindAttribute(bitmap_record_->bytes, kAttrData, 0);
  if (!data)
    return false;
  std::fill(window_.begin(), window_.end(), std::byte{0});
  if (!data->NonResident()) {
    const auto value = data->Value();
    std::copy_n(value.begin(), std::min(value.size(), window_.size()), window_.begin());
    return true;
  }
  const std::uint64_t cluster = volume_.ClusterSize();
  const std::uint64_t first_vcn = window_base_ / 8 / cluster;
  // VCNs past the end of the $Bitmap stream describe no cluster of the volume.
  if (first_vcn >= data->ClusterCount())
    return true;
  const std::uint64_t count = std::min(window_.size() / cluster, data->ClusterCount() - first_vcn);
  return volume_.ReadVcnRange(volume_.Runs(*data), count, window_, first_vcn);
}

bool BitmapWindow::Reload(std::uint64_t cluster) {
  window_base_ = cluster - cluster % Bits();
  if (FillFromBitmapFile())
    return true;
  // The window holds nothing valid now: the next cluster reloads again.
  window_base_ = volume_.VolumeClusters();
  return false;
}

bool BitmapWindow::Count(std::uint64_t lcn, std::uint64_t count, std::uint64_t &free,
                         std::uint64_t &used) {
  if (window_.empty())
    return false;
  // Clusters past the end of the volume's source are not counted (a truncated image).
  const std::uint64_t end = std::min(lcn + count, volume_.ReadableClusters());
  for (std::uint64_t c = lcn; c < end;) {
    if (!Covers(c) && !Reload(c))
      return false;
    const std::uint64_t stop = std::min(end, window_base_ + Bits());
    const std::uint64_t set = CountSetBits(window_, c - window_base_, stop - window_base_);
    used += set;
    free += (stop - c) - set;
    c = stop;
  }
  return true;
}

std::int8_t FreeClusterStatus(NtfsVolume &volume, BitmapWindow &window, const Attribute &data) {
  const RunList runs = volume.Runs(data);
  std::uint64_t remaining = data.ClusterCount();
  std::uint64_t vcn = 0;
  std::uint64_t free = 0;
  std::uint64_t used = 0;
  while (remaining > 0) {
    const auto hit = runs.LookupRun(vcn);
    if (!hit)
      break;
    const std::uint64_t n = std::min(remaining, hit->left);
    vcn += n;
    remaining -= n;
    if (hit->lcn > 0 && !window.Count(hit->lcn, n, free, used))
      free = used = 0;
  }
  return RoundedPercent(free, free + used);
}

// --- Free space of a volume -----------------------------------------------------------------

namespace {

// Bytes of the cluster bitmap read at a time.
constexpr std::uint64_t kFreeCountPieceBytes = 1 << 20;

// Clear bits among the first bits of bytes.
std::uint64_t CountClearBits(std::span<const std::byte> bytes, std::uint64_t bits) {
  return bits - CountSetBits(bytes, 0, bits);
}

std::optional<std::uint64_t> CountFreeClusters(NtfsVolume &volume) {
  const auto record = volume.ReadFileRecord(kBitmapRecord);
  const auto data = record ? FindAttribute(record->bytes, kAttrData, 0) : std::nullopt;
  if (!data)
    return std::nullopt;
  const std::uint64_t clusters = volume.VolumeClusters();
  if (!data->NonResident()) {
    const auto value = data->Value();
    return CountClearBits(value, std::min<std::uint64_t>(clusters, value.size() * 8));
  }
  const std::uint64_t cluster = volume.ClusterSize();
  const std::uint64_t piece = std::max<std::uint64_t>(1, kFreeCountPieceBytes / cluster);
  const RunList runs = volume.Runs(*data);
  std::vector<std::byte> bytes(piece * cluster);
  std::uint64_t free = 0;
  for (std::uint64_t vcn = 0, counted = 0; counted < clusters && vcn < data->ClusterCount();) {
    const std::uint64_t n = std::min(piece, data->ClusterCount() - vcn);
    if (!volume.ReadVcnRange(runs, n, bytes, vcn))
      return std::nullopt;
    const std::uint64_t bits = std::min(n * cluster * 8, clusters - counted);
    free += CountClearBits(bytes, bits);
    counted += bits;
    vcn += n;
  }
  return free;
}

} // namespace

std::optional<std::int64_t> NtfsFreeBytes(char letter) {
  NtfsVolume volume;
  if (!volume.OpenLetter(letter) || !volume.LoadMft())
    return std::nullopt;
  const auto free = CountFreeClusters(volume);
  if (!free)
    return std::nullopt;
  return static_cast<std::int64_t>(*free * volume.ClusterSize());
}

// --- Names and paths ------------------------------------------------------------------------

std::string PickFileName(std::span<const std::byte> record) {
  return PickFileName(AttributeList(record));
}

std::string PickFileName(const AttributeList &attributes) {
  std::optional<LeReader> best;
  std::uint8_t best_namespace = ntfs::kNamespaceWin32AndDos + 1;
  for (int i = 0;; ++i) {
    const auto attribute = attributes.Find(kAttrFileName, i);
    if (!attribute)
      break;
    const LeReader value(attribute->Value());
    const auto length = value.U8(ntfs::kFileNameLength);
    const auto name_space = value.U8(ntfs::kFileNameNamespace);
    if (!length || !name_space || !value.Fits(ntfs::kFileNameText, std::uint64_t{*length} * 2))
      continue;
    if (*name_space < best_namespace) {
      best_namespace = *name_space;
      best = value.Sub(ntfs::kFileNameText, std::uint64_t{*length} * 2);
    }
  }
  if (!best)
    return {};
  // A name's length is a byte: its units fit on the stack.
  std::array<char16_t, 255> units;
  const std::size_t count = best->size() / 2;
  Utf16FromLeBytes(best->bytes().data(), count, units.data());
  return WideToAnsi({units.data(), count});
}

std::uint64_t ParentReferenceOfRecord(const AttributeList &attributes) {
  std::uint64_t parent = 0;
  for (int i = 0;; ++i) {
    const auto attribute = attributes.Find(kAttrFileName, i);
    if (!attribute)
      break;
    if (const auto reference = LeReader(attribute->Value()).U64(ntfs::kFileNameParent))
      parent = *reference;
  }
  return parent;
}

std::int32_t ParentOfRecord(const AttributeList &attributes) {
  return static_cast<std::int32_t>(ParentReferenceOfRecord(attributes) & 0xFFFFFFFF);
}

namespace {

// A folder of a path as its record gives it.
struct PathFolder {
  std::string name;
  std::int32_t parent = kRootRecord;
  bool deleted = true;
};

// The folder that record number stands for in a path; none when the record cannot be read. A
// record that is no folder with a name (one reused by a file, or one of the system records 0 to
// 4, which never are folders) stands as "Deleted n" directly under the root.
// The folder record number, from the scan's stream when its last piece holds it (a folder's
// record usually lies just before its files), else read on its own.
std::optional<PathFolder> ReadPathFolder(NtfsVolume &volume, std::int32_t number,
                                         MftRecordStream *stream) {
  PathFolder lost{"Deleted " + std::to_string(number)};
  if (number < kRootRecord)
    return lost;
  std::optional<FileRecord> record;
  if (stream != nullptr && stream->Holds(number)) {
    record.emplace();
    if (!stream->Read(number, *record))
      record.reset();
  } else {
    record = volume.ReadFileRecord(number);
  }
  if (!record)
    return std::nullopt;
  const AttributeList attributes(record->bytes);
  std::string name = PickFileName(attributes);
  const std::uint16_t flags = RecordFlags(record->bytes);
  if (!(flags & kRecordIsDirectory) || name.empty())
    return lost;
  return PathFolder{std::move(name), ParentOfRecord(attributes), !(flags & kRecordInUse)};
}

} // namespace

std::string BuildNtfsPath(NtfsVolume &volume, std::int32_t parent, MftRecordStream *stream) {
  DriveInfo &drive = CurrentDrive();
  // A file whose own parent is the root, or a record below it, lies in the root.
  if (parent < kRootRecord)
    parent = kRootRecord;
  std::string path;
  for (int level = 0; parent != kRootRecord && level < kMaxPathDepth; ++level) {
    if (parent < 0 || static_cast<std::uint32_t>(parent) >= volume.MftRecordCount)
      break;
    if (const FolderEntry *folder = drive.Folders.Find(parent)) {
      path = folder->Name + "\\" + path;
      parent = folder->ParentId;
      continue;
    }
    const auto folder = ReadPathFolder(volume, parent, stream);
    if (!folder)
      return std::string(kUnreadablePath);
    drive.Folders.Add(parent, drive.FileSystem, drive.Letter, folder->parent, folder->name,
                      folder->deleted);
    path = folder->name + "\\" + path;
    parent = folder->parent;
  }
  return UpperDrivePrefix(drive.Letter) + path;
}

// --- The scan -------------------------------------------------------------------------------

void ScanMft(NtfsVolume &volume) {
  Host &host = CurrentHost();
  const std::string prefix = LangText(msg::kFileCount);
  const auto bitmap_attribute = FindAttribute(volume.MftRecord0, kAttrBitmap, 0);
  const auto bitmap = bitmap_attribute ? volume.LoadAttribute(*bitmap_attribute) : std::nullopt;
  if (!bitmap) {
    out_text(kMftBitmapError, kError, true);
    return;
  }
  const std::uint32_t count = volume.MftRecordCount;
  host.set_progress(0, kPercent);
  // The records are learnt on the threads that read them; a record taken on its own is learnt
  // here.
  MftRecordStream stream(volume, *bitmap, &LearnFoundFile);
  BitmapWindow window(volume);
  FileRecord record;
  std::span<const std::byte> bytes; // the record's, where it lies in the stream when it can
  AttributeList attributes;
  RecordFacts own_facts;
  LastFolderPath last_path;
  for (std::uint32_t i = 0; i < count; ++i) {
    host.pump();
    if (StopRequested)
      break;
    if (RecordMarkedInUse(*bitmap, i) || !stream.ReadInPlace(i, record, bytes))
      continue;
    RecordFacts *facts = stream.LearntFacts(i);
    if (facts == nullptr) {
      attributes.Assign(bytes);
      LearnFoundFile(bytes, attributes, own_facts);
      facts = &own_facts;
    }
    if (!facts->wanted)
      continue;
    // The stream reads no other piece before the next record: a folder of the path is taken
    // from it only when its piece holds it, and the facts' attribute stays where it lies.
    AppendFoundFile(volume, window, stream, i, record, *facts, last_path);
    if (i % kPanelEvery == 0) {
      host.set_file_count_panel(prefix + std::to_string(FoundFiles.Count()));
      host.set_progress(
          static_cast<int>(std::min<std::uint64_t>(std::uint64_t{i} * kPercent / count, kPercent)),
          kPercent);
    }
  }
  host.set_progress(kPercent, kPercent);
}

std::int32_t ScanNtfsVolume() {
  NtfsVolume &volume = Ntfs();
  if (!volume.OpenNtfsVolume(ScanDrive))
    return 0;
  if (volume.LoadMft())
    ScanMft(volume);
  else
    CurrentHost().show_box(kCannotLoadMft, kError);
  volume.CloseNtfsVolume();
  return 1;
}

} // namespace vantrel
