/*
 * Searches a whole NTFS volume for file records outside the live MFT and catalogues their files as
 * lost, while a carver visits the same pieces in the same pass. During the pass, Unit declares
 * directories in tree_ and appends files to FoundFiles, keeping each file's parent reference in
 * files_. Paths wait for Finish after the pass, because a folder's record may lie behind those of
 * its files. A lost file keeps the position of its record, from which ReadLostRecord reads and
 * checks it again.
 */
#include "engine/deep_ntfs.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "engine/carve_scan.h"
#include "engine/fat_unit.h"
#include "engine/host.h"
#include "engine/le_reader.h"
#include "engine/ntfs_scan.h"
#include "engine/ntfs_unit.h"

namespace vantrel {

namespace {

constexpr std::uint32_t kRootRecord = 5;
// A file reference: the record number in the low 48 bits, its sequence number above them.
constexpr std::uint64_t kRecordNumberMask = (std::uint64_t{1} << 48) - 1;
// In the reference 0x0003000000000025 the mask leaves record 0x25 and the shift yields sequence 3.
constexpr unsigned kSequenceShift = 48;

// An empty name counts as blank too, since all_of holds for an empty range.
bool IsBlank(const std::string &name) {
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

} // namespace

std::optional<LostRecord> ParseLostRecord(std::span<const std::byte> bytes) {
  if (!HasFileSignature(bytes) || !FixupsMatch(bytes))
    return std::nullopt;
  const LeReader header(bytes);
  // A nonzero base reference marks an extension record, which holds only overflow attributes of
  // another record. A field that cannot be read counts as nonzero.
  if (header.U64(ntfs::kRecordBase).value_or(1) != 0)
    return std::nullopt;
  LostRecord record;
  record.bytes.assign(bytes.begin(), bytes.end());
  // The fixups go into the copy; the span itself is read-only and the pass hands the same bytes to
  // its other visitors.
  if (!ApplyFixups(record.bytes) || !AttributesAreSound(record.bytes))
    return std::nullopt;
  // Headers with a record number field are longer, so their update sequence array starts later; an
  // earlier start means there is no number to read.
  if (header.U16(ntfs::kRecordUsaOffset).value_or(0) >= ntfs::kNumberedRecordUsa)
    record.number = header.U32(ntfs::kRecordNumber);
  return record;
}

// Units are one MFT record long and both start and first number are 0, so a unit's number times
// UnitBytes() is its byte position on the volume.
LostRecordScan::LostRecordScan(NtfsVolume &volume)
    : UnitVisitor(0, static_cast<std::uint64_t>(volume.MftRecordSize), 0), volume_(volume),
      drive_(CurrentDrive()), bitmap_(volume) {
  const std::uint64_t cluster = volume.ClusterSize();
  // Sparse runs have no place on the volume. With 4096-byte clusters, a run of 10 clusters at 100
  // gives the range 409600 up to, but not including, 450560.
  for (const Run &run : volume.MftRuns().runs())
    if (!run.sparse)
      mft_extent_.emplace_back(run.lcn * cluster, (run.lcn + run.length) * cluster);
}

bool LostRecordScan::InLiveMft(std::uint64_t position) const {
  return std::any_of(mft_extent_.begin(), mft_extent_.end(), [position](const auto &range) {
    return position >= range.first && position < range.second;
  });
}

bool LostRecordScan::SameAsLive(const LostRecord &record) {
  // A record that cannot be compared counts as different, so it is kept.
  if (!record.number || *record.number >= volume_.MftRecordCount)
    return false;
  const auto live = volume_.ReadFileRecord(*record.number);
  return live && live->bytes == record.bytes;
}

void LostRecordScan::Unit(std::uint64_t number, std::span<const std::byte> bytes) {
  // A cheap test first, as ParseLostRecord copies the whole record.
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "FILE", 4) != 0)
    return;
  const std::uint64_t position = number * UnitBytes();
  if (InLiveMft(position))
    return;
  auto record = ParseLostRecord(bytes);
  // The numbers below kFirstUserRecord belong to the file system's own metadata files. A record
  // without a number passes this test.
  if (!record || (record->number && *record->number < ntfs::kFirstUserRecord) ||
      SameAsLive(*record))
    return;
  attributes_.Assign(record->bytes);
  const std::string name = PickFileName(attributes_);
  if (IsBlank(name))
    return;
  const std::uint16_t flags = RecordFlags(record->bytes);
  const std::uint64_t parent_reference = ParentReferenceOfRecord(attributes_);
  const auto parent = static_cast<std::uint32_t>(parent_reference & 0xFFFFFFFF);
  if (flags & kRecordIsDirectory) {
    // The record number is the key children refer to, so a directory without one cannot be
    // declared. One directly below the root gets no parent and becomes a top in the lost tree.
    if (record->number)
      tree_.Add(*record->number, name,
                parent == kRootRecord ? std::nullopt : std::optional<std::uint64_t>(parent),
                !(flags & kRecordInUse));
    return;
  }
  const std::uint16_t sequence = LeReader(record->bytes).U16(ntfs::kRecordSequence).value_or(0);
  // A 64-bit digest stands for the file: a list of the keys themselves would cost more than the
  // found file itself.
  const std::uint64_t number_key = record->number ? *record->number : 0xFFFFFFFFu;
  // Number and sequence are packed side by side before mixing: record 0x64 with sequence 3 gives
  // 0x640003. Copies that agree in number, sequence, parent and name give the same key, and the
  // first one met in the pass stays.
  const std::uint64_t key = std::hash<std::string>{}(name) ^
                            ((number_key << 16 | sequence) * 0x9E3779B97F4A7C15u) ^
                            (std::uint64_t{parent} * 0xC2B2AE3D27D4EB4Fu);
  if (!seen_.insert(key).second)
    return;
  const std::uint64_t cluster = volume_.ClusterSize();
  // Taken before the append, the count is the index of the new entry.
  const std::size_t index = FoundFiles.Count();
  FoundFile &file = AppendScanRecord(drive_);
  file.EntryNo = record->number ? static_cast<std::int32_t>(*record->number) : -1;
  file.SetName(name);
  // With 4096-byte clusters, a record at byte 10240 is stored as cluster 2, offset 2048;
  // ReadLostRecord joins the two again.
  file.EntryCluster = static_cast<std::int64_t>(position / cluster);
  file.EntryOffset = static_cast<std::int32_t>(position % cluster);
  file.Origin = FileOrigin::kLost;
  FillSizeAndStatus(volume_, bitmap_, attributes_, file);
  file.Created = StandardTime(attributes_, ntfs::kStdInfoCreated);
  file.Modified = StandardTime(attributes_, ntfs::kStdInfoChanged);
  files_.emplace_back(index, parent_reference);
}

bool LostRecordScan::IsLiveFolder(std::uint64_t reference) {
  const std::uint64_t number = reference & kRecordNumberMask;
  // Tested on the full 48 bits, before the cast below cuts the number to 32.
  if (number >= volume_.MftRecordCount)
    return false;
  const auto live = volume_.ReadFileRecord(static_cast<std::uint32_t>(number));
  if (!live)
    return false;
  const std::uint16_t flags = RecordFlags(live->bytes);
  // NTFS changes the sequence number when it reuses a record, so a new folder under an old number
  // is not taken for the file's parent.
  return (flags & kRecordInUse) && (flags & kRecordIsDirectory) &&
         LeReader(live->bytes).U16(ntfs::kRecordSequence) == (reference >> kSequenceShift);
}

void LostRecordScan::Finish() {
  std::unordered_map<std::uint64_t, bool> live; // parent reference → a live folder
  for (const auto &[index, reference] : files_) {
    const auto parent = static_cast<std::uint32_t>(reference & 0xFFFFFFFF);
    FoundFile &file = FoundFiles[index];
    // A parent the live MFT still holds, as the same folder: the file's place is there.
    auto known = live.find(reference);
    // The answer is kept per full reference, so files sharing a parent cost one record read. The
    // root is never looked up: its files go directly into the lost folder.
    if (known == live.end())
      known = live.emplace(reference, parent != kRootRecord && IsLiveFolder(reference)).first;
    if (known->second) {
      file.SetPath(BuildNtfsPath(volume_, static_cast<std::int32_t>(parent)));
      file.ParentId = static_cast<std::int32_t>(parent);
      continue;
    }
    std::optional<std::uint64_t> key;
    if (parent != kRootRecord) {
      // A parent that no lost record names is a folder without a name: "Lost n".
      tree_.Add(parent, "", std::nullopt, true);
      key = parent;
    }
    const auto place = tree_.PlaceOf(drive_, key);
    file.SetPath(place.path);
    file.ParentId = place.id;
  }
}

std::optional<LostRecord> ReadLostRecord(NtfsVolume &volume, const FoundFile &file) {
  const std::uint64_t sector = volume.BytesPerSector();
  // Negative values would turn into huge positions in the unsigned arithmetic below.
  if (file.EntryCluster < 0 || file.EntryOffset < 0 || sector == 0 || volume.MftRecordSize <= 0)
    return std::nullopt;
  const std::uint64_t position =
      static_cast<std::uint64_t>(file.EntryCluster) * volume.ClusterSize() +
      static_cast<std::uint64_t>(file.EntryOffset);
  std::vector<std::byte> bytes(static_cast<std::size_t>(volume.MftRecordSize));
  // ReadSectors takes sector numbers, so only a position on a sector boundary can be read.
  if (position % sector != 0 ||
      !volume.ReadSectors(bytes.size() / sector, bytes, position / sector))
    return std::nullopt;
  // Parsing again yields nothing if the place no longer holds a sound base record.
  return ParseLostRecord(bytes);
}

namespace {

// The record of a found file: by its number for a file of the live MFT, at its place for a
// lost one.
std::optional<std::vector<std::byte>> RecordOfFoundFile(NtfsVolume &volume, const FoundFile &file) {
  if (file.Origin == FileOrigin::kEntry) {
    auto record = volume.ReadFileRecord(file.EntryNo);
    return record ? std::optional(std::move(record->bytes)) : std::nullopt;
  }
  if (file.Origin != FileOrigin::kLost)
    return std::nullopt;
  auto record = ReadLostRecord(volume, file);
  return record ? std::optional(std::move(record->bytes)) : std::nullopt;
}

// Marks the clusters of a found file's data runs as claimed, so carving passes them by.
void ClaimRecordClusters(NtfsVolume &volume, const FoundFile &file, std::vector<bool> &claimed) {
  const auto record = RecordOfFoundFile(volume, file);
  if (!record)
    return;
  const AttributeList attributes(*record);
  const auto data = attributes.Find(kAttrData, 0);
  // Resident data lies inside the record itself and occupies no clusters of its own.
  if (!data || !data->NonResident())
    return;
  const RunList runs = volume.Runs(*data);
  // Sparse runs are skipped, and a run reaching past the map is clipped at its end.
  for (const Run &run : runs.runs())
    for (std::uint64_t i = 0; !run.sparse && i < run.length && run.lcn + i < claimed.size(); ++i)
      claimed[run.lcn + i] = true;
}

} // namespace

std::int32_t DeepScanNtfsVolume() {
  NtfsVolume &volume = Ntfs();
  if (!volume.OpenNtfsVolume(ScanDrive))
    return 0;
  // The drive could be opened, so this failure is shown in a box and still yields 1.
  if (!volume.LoadMft() || volume.MftRecordSize <= 0) {
    CurrentHost().show_box(kCannotLoadMft, kError);
    volume.CloseNtfsVolume();
    return 1;
  }
  LostRecordScan scan(volume);
  const std::uint64_t cluster = volume.ClusterSize();
  BitmapWindow bitmap(volume);
  CarveVolume carving;
  carving.letter = CurrentDrive().Letter;
  carving.cluster_bytes = cluster;
  carving.cluster_end = volume.ReadableClusters();
  carving.allocated = [&bitmap](std::uint64_t lcn) {
    std::uint64_t free = 0, used = 0;
    // A cluster whose bitmap bit cannot be read counts as allocated.
    return !bitmap.Count(lcn, 1, free, used) || used != 0;
  };
  carving.claims = [&volume](const FoundFile &file, std::vector<bool> &claimed) {
    ClaimRecordClusters(volume, file, claimed);
  };
  CarveScan carve(std::move(carving));
  PieceVisitor *visitors[] = {&scan, &carve};
  // The read unit is the larger of cluster and record, so each visitor's unit fits: 4096-byte
  // clusters hold four 1024-byte records, while 512-byte clusters need a 1024-byte unit.
  const PassResult pass = ReadVolumeOnce(
      CurrentDrive().Letter, 0, volume.ReadableClusters() * cluster,
      std::max<std::uint64_t>(cluster, static_cast<std::uint64_t>(volume.MftRecordSize)), visitors);
  // A pass the user stopped was still opened, so the files found until then get their paths.
  if (pass.opened) {
    scan.Finish();
    carve.Finish();
  }
  volume.CloseNtfsVolume();
  return pass.opened ? 1 : 0;
}

} // namespace vantrel
