/*
 * Opens an NTFS volume by drive letter, works out its geometry from the boot sector and hands out
 * file records from the master file table, or MFT. OpenLetter has to succeed before LoadMft, and
 * LoadMft before a record is asked for, because it sets the record size, the record count and the
 * MFT's run list. A record number becomes a VCN, the run list turns that into an LCN, and
 * ReadSectors turns the LCN into a byte position. ReadFileRecord fetches a single record through
 * the volume's scratch buffer, while MftRecordStream reads large pieces on worker threads and
 * checks records there, so that a scan in number order seldom waits. Damaged input shows up as an
 * empty optional, an empty span or false.
 */
#include "engine/ntfs_mft.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/cluster_size.h"
#include "engine/conversions.h"
#include "engine/host.h"
#include "engine/read_announcer.h"
#include "engine/records.h"
#include "platform/letter_table.h"

namespace vantrel {

namespace {

// Largest record the engine accepts; real volumes use 1024 or 4096 bytes.
constexpr std::int64_t kMaxRecordSize = 1 << 20;
// Bytes the record stream reads from the MFT at a time: each piece is handed from thread to
// thread, and on two cores each hand-over can leave a core idle for a moment, so a piece is
// as large as still fits a core's cache with room to spare.
constexpr std::uint64_t kStreamPieceBytes = 2 << 20;
// An MFT of less than 400 MiB is read in smaller pieces, each a two-hundredth of it, down to
// this: the pieces in flight are memory the process touches for the first time, which costs
// more (a page fault per page) than the few more hand-overs do.
constexpr std::uint64_t kLeastStreamPieceBytes = 256 << 10;
// An MFT of 100 MiB gives pieces of 512 KiB, and below 50 MiB the lower limit of 256 KiB takes
// over.
constexpr std::uint64_t kPiecesPerMft = 200;

// How far past the piece being taken the stream announces the MFT's clusters: well beyond the
// pieces the readers ahead ask for, so that a cold disk streams at its full speed, as the
// kernel's own read-ahead of a sequential reader would.
constexpr std::uint64_t kAnnounceAheadBytes = 32 << 20;
// Clusters announced at a time at most, so that the first arrive while later ones are asked.
constexpr std::uint64_t kAnnounceBytes = 4 << 20;

// The pieces read ahead at once, whatever the cores: with fewer, the parse catches up with
// the readers in turns and waits, even on two cores (a decompressing container most).
constexpr unsigned kAheadReaders = 6;

// The read rooms of the record streams that ended, for the pieces of the next: a scan that
// follows another (the window's next scan) reads into memory that is present already, not
// into fresh pages. As many are kept as one stream uses at once.
struct SpareRooms {
  // Guards rooms, because streams on different threads may start and end at the same time.
  std::mutex mutex;
  std::vector<ReadRoom> rooms;
};

SpareRooms &Spares() {
  static SpareRooms &spares = *new SpareRooms; // never destroyed: streams may end at exit
  return spares;
}

// An empty pool yields a default room without memory, which ReadPiece then sizes with Resize. The
// room kept last is handed out first.
ReadRoom TakeSpareRoom() {
  SpareRooms &spares = Spares();
  const std::lock_guard lock(spares.mutex);
  if (spares.rooms.empty())
    return {};
  ReadRoom room = std::move(spares.rooms.back());
  spares.rooms.pop_back();
  return room;
}

// Takes ownership of the room: one that is empty, or that comes when seven are already kept, is
// released with the parameter.
void KeepSpareRoom(ReadRoom room) {
  SpareRooms &spares = Spares();
  const std::lock_guard lock(spares.mutex);
  if (room.data() != nullptr && spares.rooms.size() < kAheadReaders + 1)
    spares.rooms.push_back(std::move(room));
}

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kNtfsEpochToUnix = 116444736000000000;
constexpr std::int64_t kTicksPerSecond = 10000000;

// Yields nothing on overflow, since a wrapped product could pass for a valid sector or byte
// position further on.
std::optional<std::uint64_t> CheckedMul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product))
    return std::nullopt;
  return product;
}

std::optional<std::uint64_t> CheckedAdd(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum))
    return std::nullopt;
  return sum;
}

// One run-list entry: its header byte splits into L (low 4 bits, bytes of the length) and
// O (high 4 bits, bytes of the LCN offset).
struct RunEntry {
  std::uint64_t length = 0;
  // Signed and relative to the LCN of the last run that had an offset, so a run may lie before its
  // predecessor on the disk.
  std::int64_t offset = 0;
  // False marks a sparse run, which takes up VCNs but has no clusters on the disk.
  bool has_offset = false;
  std::size_t size = 0; // bytes of the entry, header included
};

// The entry at p, or none when it is malformed or does not fit; size 0 marks the end.
std::optional<RunEntry> ReadRunEntry(const LeReader &list, std::size_t p) {
  const auto header = list.U8(p);
  if (!header)
    return std::nullopt;
  RunEntry entry;
  if (*header == 0)
    return entry;
  // The bytes 21 18 34 56 (hex) give L = 1 and O = 2: a length of 0x18 = 24 clusters, an offset of
  // 0x5634 = 22068 and an entry size of 4.
  const unsigned length_bytes = *header & 0x0F;
  const unsigned offset_bytes = *header >> 4;
  // Four bits can say up to 15, but the values have to fit in 64 bits.
  if (length_bytes > 8 || offset_bytes > 8)
    return std::nullopt;
  // Both numbers are known to fit from here on, which is what lets the reads below be dereferenced
  // without a test.
  if (!list.Fits(p + 1, std::uint64_t{length_bytes} + offset_bytes))
    return std::nullopt;
  if (length_bytes > 0)
    entry.length = *list.UnsignedN(p + 1, length_bytes);
  if (offset_bytes > 0)
    entry.offset = *list.SignedN(p + 1 + length_bytes, offset_bytes);
  // An offset that is stored but zero counts as absent, so such a run is taken as sparse too.
  entry.has_offset = offset_bytes > 0 && entry.offset != 0;
  entry.size = 1 + length_bytes + offset_bytes;
  return entry;
}

// True when the run list's entries are well formed and end inside the list's bytes.
bool RunListIsSound(const LeReader &list) {
  for (std::size_t p = 0;;) {
    const auto entry = ReadRunEntry(list, p);
    if (!entry)
      return false;
    if (entry->size == 0)
      return true;
    p += entry->size;
  }
}

// Header, name, value and run list of the attribute lie inside it.
bool AttributeIsSound(const LeReader &attr) {
  const bool non_resident = attr.U8(ntfs::kAttrNonResident).value_or(0) != 0;
  // Has to come first: the header fields below are dereferenced without a test and exist only if
  // the attribute is at least as long as its kind of header.
  if (attr.size() < (non_resident ? ntfs::kNonResidentHeaderBytes : ntfs::kResidentHeaderBytes))
    return false;
  // The name length counts two-byte characters, so a length of 4 needs 8 bytes.
  const std::uint64_t name_bytes = std::uint64_t{*attr.U8(ntfs::kAttrNameLength)} * 2;
  if (name_bytes > 0 && !attr.Fits(*attr.U16(ntfs::kAttrNameOffset), name_bytes))
    return false;
  if (!non_resident)
    return attr.Fits(*attr.U16(ntfs::kResidentValueOffset), *attr.U32(ntfs::kResidentValueLength));
  const std::uint16_t runs = *attr.U16(ntfs::kNonResidentRunList);
  // A list starting right at the attribute's end would lack room even for its end mark.
  if (runs >= attr.size())
    return false;
  return RunListIsSound(*attr.Sub(runs, attr.size() - runs));
}

// Walks the attribute list: visit(attribute) for each sound attribute until it returns false.
// Yields false when the walk meets a damaged attribute or runs off the record.
template <typename Visit> bool WalkAttributes(std::span<const std::byte> record, Visit visit) {
  const LeReader bytes(record);
  const auto first = bytes.U16(ntfs::kRecordFirstAttribute);
  if (!first)
    return false;
  // The position has 64 bits, so adding a 32-bit length from a damaged record cannot wrap it back
  // into the record.
  for (std::uint64_t p = *first;;) {
    const auto type = bytes.U32(p + ntfs::kAttrType);
    if (!type)
      return false;
    // Tested before the length is read, because the end mark may be the last thing in the record
    // with no length behind it.
    if (*type == ntfs::kEndOfAttributes)
      return true;
    const auto length = bytes.U32(p + ntfs::kAttrLength);
    // A length of zero would keep the walk on the same attribute for good.
    if (!length || *length == 0)
      return false;
    const auto attr = bytes.Sub(p, *length);
    if (!attr || !AttributeIsSound(*attr))
      return false;
    // Stopping early counts as success, so attributes behind the one the visitor stopped at remain
    // unchecked.
    if (!visit(Attribute{*attr}))
      return true;
    p += *length;
  }
}

} // namespace

// --- Attributes -----------------------------------------------------------------------------

std::uint32_t Attribute::Type() const { return bytes.U32(ntfs::kAttrType).value_or(0); }
bool Attribute::NonResident() const { return bytes.U8(ntfs::kAttrNonResident).value_or(0) != 0; }
std::uint16_t Attribute::Flags() const { return bytes.U16(ntfs::kAttrFlags).value_or(0); }

// Empty for a non-resident attribute, whose content lies in clusters and is fetched with
// NtfsVolume::LoadAttribute.
std::span<const std::byte> Attribute::Value() const {
  if (NonResident())
    return {};
  const auto value = bytes.Sub(bytes.U16(ntfs::kResidentValueOffset).value_or(0),
                               bytes.U32(ntfs::kResidentValueLength).value_or(0));
  return value ? value->bytes() : std::span<const std::byte>{};
}

std::int64_t Attribute::FirstVcn() const {
  return bytes.I64(ntfs::kNonResidentFirstVcn).value_or(0);
}
// The fallback of -1 makes ClusterCount zero and lets RunList::LookupRun find nothing.
std::int64_t Attribute::LastVcn() const {
  return bytes.I64(ntfs::kNonResidentLastVcn).value_or(-1);
}
std::uint64_t Attribute::AllocatedSize() const {
  return bytes.U64(ntfs::kNonResidentAllocated).value_or(0);
}
std::uint64_t Attribute::DataSize() const {
  return bytes.U64(ntfs::kNonResidentDataSize).value_or(0);
}
std::optional<std::int64_t> Attribute::InitializedSize() const {
  if (!NonResident())
    return std::nullopt;
  return bytes.I64(ntfs::kNonResidentInitialized);
}

std::span<const std::byte> Attribute::RunListBytes() const {
  if (!NonResident())
    return {};
  const std::uint16_t offset = bytes.U16(ntfs::kNonResidentRunList).value_or(0);
  // The min keeps the subtraction from wrapping when the offset points past the attribute; the
  // remaining length is then zero.
  const auto list = bytes.Sub(offset, bytes.size() - std::min<std::size_t>(offset, bytes.size()));
  return list ? list->bytes() : std::span<const std::byte>{};
}

// Counts from VCN 0 and not from FirstVcn: a last VCN of 9 means 10 clusters. A last VCN of -1
// stands for an attribute without clusters.
std::uint64_t Attribute::ClusterCount() const {
  if (!NonResident() || LastVcn() < 0)
    return 0;
  return static_cast<std::uint64_t>(LastVcn()) + 1;
}

// A resident attribute has no separate allocation, so this and AttributeDataSize both give its
// value's length.
std::uint64_t AttributeAllocatedSize(const Attribute &attribute) {
  return attribute.NonResident() ? attribute.AllocatedSize() : attribute.Value().size();
}

std::uint64_t AttributeDataSize(const Attribute &attribute) {
  return attribute.NonResident() ? attribute.DataSize() : attribute.Value().size();
}

// --- Run lists ------------------------------------------------------------------------------

RunList::RunList(const Attribute &attribute, std::uint64_t volume_clusters) {
  if (!attribute.NonResident())
    return;
  first_vcn_ = attribute.FirstVcn();
  last_vcn_ = attribute.LastVcn();
  if (first_vcn_ < 0)
    return;
  const LeReader list(attribute.RunListBytes());
  std::uint64_t vcn = static_cast<std::uint64_t>(first_vcn_);
  // Running position that the relative offsets add up in. Entries of (10 clusters, +100), (5,
  // none) and (20, -40) from VCN 0 become VCN 0 at LCN 100, VCN 10 sparse and VCN 15 at LCN 60:
  // the sparse run leaves the position as it was.
  std::int64_t lcn = 0;
  for (std::size_t p = 0;;) {
    const auto entry = ReadRunEntry(list, p);
    if (!entry || entry->size == 0)
      break;
    p += entry->size;
    Run run{vcn, entry->length, 0, !entry->has_offset};
    if (!run.sparse) {
      // The sum is tested for overflow as well as sign, since a damaged offset can be any 64-bit
      // number.
      if (__builtin_add_overflow(lcn, entry->offset, &lcn) || lcn < 0)
        break;
      run.lcn = static_cast<std::uint64_t>(lcn);
      const auto end = CheckedAdd(run.lcn, run.length);
      // A run may end exactly at the volume's last cluster, but not reach past it.
      if (!end || *end > volume_clusters)
        break;
    }
    const auto next = CheckedAdd(vcn, run.length);
    if (!next)
      break;
    vcn = *next;
    // An empty run would start at the same VCN as its successor, and LookupRun relies on starts
    // that rise strictly.
    if (run.length > 0)
      runs_.push_back(run);
  }
}

// Translates a VCN and also tells how many clusters follow on in the same run, so that callers can
// read them in one go. Sparse clusters are reported with LCN 0.
std::optional<RunLookup> RunList::LookupRun(std::uint64_t vcn) const {
  // The sign of first_vcn_ is tested before the casts, because a negative number would turn into a
  // huge unsigned one.
  if (first_vcn_ < 0 || last_vcn_ < first_vcn_ || vcn < static_cast<std::uint64_t>(first_vcn_) ||
      vcn > static_cast<std::uint64_t>(last_vcn_))
    return std::nullopt;
  // Runs are in VCN order: the last run starting at or before vcn is the only candidate.
  auto after = std::upper_bound(runs_.begin(), runs_.end(), vcn,
                                [](std::uint64_t v, const Run &run) { return v < run.vcn; });
  if (after == runs_.begin())
    return std::nullopt;
  const Run &run = *std::prev(after);
  // With runs of 10 clusters at LCN 100, 5 sparse and 20 at LCN 60, VCN 17 lies 2 into the third:
  // LCN 62 with 18 clusters left.
  const std::uint64_t into = vcn - run.vcn;
  // Happens when the run list was cut short and describes fewer clusters than the attribute's last
  // VCN promises.
  if (into >= run.length)
    return std::nullopt;
  return RunLookup{run.sparse ? 0 : run.lcn + into, run.length - into};
}

// --- Records --------------------------------------------------------------------------------

bool ApplyFixups(std::span<std::byte> record) {
  const LeReader bytes(record);
  const auto usa = bytes.U16(ntfs::kRecordUsaOffset);
  const auto count = bytes.U16(ntfs::kRecordUsaCount);
  if (!usa || !count)
    return false;
  if (!bytes.Fits(*usa, std::uint64_t{*count} * 2))
    return false;
  // Each entry after the first needs a full stride in the record, which keeps the writes below
  // inside it.
  if (*count > 0 && *count - 1u > record.size() / ntfs::kFixupStride)
    return false;
  // Entry 0 is the sequence number itself. With a stride of 512, a 1024-byte record has a count of
  // 3: entry 1 goes to offset 510 and entry 2 to offset 1022.
  for (std::uint64_t i = 1; i < *count; ++i) {
    const std::uint16_t entry = *bytes.U16(*usa + 2 * i);
    WriteLe(record, ntfs::kFixupStride * i - 2, entry, 2);
  }
  return true;
}

// Expects a record as it came from the disk, with the sequence number still at the end of each
// stride. A count below 2 covers no stride and is answered with false.
bool FixupsMatch(std::span<const std::byte> record) {
  const LeReader bytes(record);
  const auto usa = bytes.U16(ntfs::kRecordUsaOffset);
  const auto count = bytes.U16(ntfs::kRecordUsaCount);
  if (!usa || !count || *count < 2 || !bytes.Fits(*usa, std::uint64_t{*count} * 2) ||
      *count - 1u > record.size() / ntfs::kFixupStride)
    return false;
  const std::uint16_t sequence = *bytes.U16(*usa);
  for (std::uint64_t i = 1; i < *count; ++i)
    if (*bytes.U16(ntfs::kFixupStride * i - 2) != sequence)
      return false;
  return true;
}

bool AttributesAreSound(std::span<const std::byte> record) {
  return WalkAttributes(record, [](const Attribute &) { return true; });
}

std::optional<Attribute> FindAttribute(std::span<const std::byte> record, std::uint32_t type,
                                       int index) {
  std::optional<Attribute> found;
  // The walk's result is ignored on purpose of the contract: an attribute found ahead of damage is
  // still returned. Named attributes do not count towards index, so index 0 with kAttrData is the
  // unnamed data stream.
  WalkAttributes(record, [&](const Attribute &attribute) {
    if (attribute.Type() != type || attribute.bytes.U8(ntfs::kAttrNameLength).value_or(0) != 0)
      return true;
    if (index-- > 0)
      return true;
    found = attribute;
    return false;
  });
  return found;
}

// Checks the record and collects its attributes in one walk, so that repeated Find calls need not
// parse it again. On false, the entries in front of the damage are still listed.
bool AttributeList::Assign(std::span<const std::byte> record) {
  entries_.clear();
  return WalkAttributes(record, [&](const Attribute &attribute) {
    entries_.push_back(
        {attribute, attribute.Type(), attribute.bytes.U8(ntfs::kAttrNameLength).value_or(0) != 0});
    return true;
  });
}

// The index counts unnamed attributes of this type in record order, starting at 0, as in
// FindAttribute.
std::optional<Attribute> AttributeList::Find(std::uint32_t type, int index) const {
  for (const Entry &entry : entries_)
    if (entry.type == type && !entry.named && index-- == 0)
      return entry.attribute;
  return std::nullopt;
}

std::uint16_t RecordFlags(std::span<const std::byte> record) {
  return LeReader(record).U16(ntfs::kRecordFlags).value_or(0);
}

bool HasFileSignature(std::span<const std::byte> record) {
  return record.size() >= 4 && std::memcmp(record.data(), "FILE", 4) == 0;
}

// Bits are counted from the lowest of each byte: record 11 is bit 3 of byte 1. A number past the
// bitmap's end counts as clear.
bool IsBitSet(std::span<const std::byte> bitmap, std::uint64_t i) {
  const auto byte = LeReader(bitmap).U8(i / 8);
  return byte && ((*byte >> (i % 8)) & 1) != 0;
}

// Unlike IsBitSet, this treats a record past the bitmap's end as in use, so that a bitmap that is
// too short does not hide records.
bool RecordMarkedInUse(std::span<const std::byte> bitmap, std::uint64_t i) {
  return i / 8 >= bitmap.size() || IsBitSet(bitmap, i);
}

double NtfsTimeToDateTime(std::int64_t time) {
  // (time - epoch) / ticks, truncated toward zero, without the subtraction that could wrap:
  // the epoch is a whole number of seconds, so only the remainder's sign needs care.
  const std::int64_t whole = time / kTicksPerSecond - kNtfsEpochToUnix / kTicksPerSecond;
  // For 5 ticks after 1601 the quotient is 0 and whole is -11644473600, but the exact value lies
  // just above that, so truncation toward zero gives -11644473599. A negative remainder needs no
  // step, having been truncated the right way already.
  const std::int64_t seconds = whole < 0 && time % kTicksPerSecond > 0 ? whole + 1 : whole;
  return DateTimeFromUnixSeconds(seconds);
}

// --- The volume -----------------------------------------------------------------------------

NtfsVolume &Ntfs() {
  static NtfsVolume volume;
  return volume;
}

std::uint32_t NtfsVolume::BytesPerSector() const {
  return LeReader(NtfsBoot).U16(bpb::kBytesPerSector).value_or(0);
}
std::uint32_t NtfsVolume::SectorsPerCluster() const {
  return SectorsPerClusterFromBoot(LeReader(NtfsBoot).U8(bpb::kSectorsPerCluster).value_or(0));
}
std::uint32_t NtfsVolume::ClusterSize() const { return BytesPerSector() * SectorsPerCluster(); }

std::int32_t NtfsVolume::RecordSizeFromBoot() const {
  // Two encodings share this byte: a negative value is a power of two, so -10 means 1024 bytes,
  // and a positive one counts clusters, so 1 with 4096-byte clusters means 4096 bytes.
  const std::int8_t v = LeReader(NtfsBoot).I8(ntfs::kClustersPerRecord).value_or(0);
  std::int64_t size = 0;
  if (v < 0)
    size = -v < 31 ? std::int64_t{1} << -v : 0;
  else
    size = std::int64_t{v} * ClusterSize();
  // Zero stands for an unusable size, which GeometryUsable refuses.
  return size > 0 && size <= kMaxRecordSize ? static_cast<std::int32_t>(size) : 0;
}

// Clusters that have to be read together to get a whole record. With a negative boot value it is
// one cluster, which may hold several records: four of 1024 bytes in a 4096-byte cluster.
std::uint32_t NtfsVolume::ClustersPerRead() const {
  const std::int8_t v = LeReader(NtfsBoot).I8(ntfs::kClustersPerRecord).value_or(0);
  return v >= 1 ? static_cast<std::uint32_t>(v) : 1;
}

bool NtfsVolume::OpenNtfsVolume(std::int32_t drive_index) {
  if (drive_index < 0 || static_cast<std::size_t>(drive_index) >= Drives.size())
    return false;
  return OpenLetter(Drives[static_cast<std::size_t>(drive_index)].Letter);
}

bool NtfsVolume::OpenLetter(char letter) {
  // Comes first so that no run list or record of the volume opened before is left, even if opening
  // the new one fails.
  CloseNtfsVolume();
  letter_ = letter;
  record_error_shown_ = false;
  reader_ = std::make_unique<TBuffer>(letter, ReaderBufferSectors);
  if (reader_->State != 0) {
    reader_.reset();
    return false;
  }
  // Bytes the read does not fill stay zero instead of showing the previous volume's geometry, and
  // GeometryUsable refuses a geometry of zeros. ClusterSize is meaningful only after this read.
  NtfsBoot.fill(std::byte{0});
  reader_->ReadBytes(bpb::kBootSectorBytes, NtfsBoot.data(), 0);
  // A cluster larger than the window: the reader's window holds exactly one cluster.
  const std::uint64_t cluster_sectors = ClusterSize() / kSectorSize;
  if (ReaderBufferSectors < cluster_sectors) {
    // The window size is a 16-bit count, so larger clusters are capped; ReadSectors passes by the
    // window for reads that exceed it.
    const auto sectors = static_cast<std::uint16_t>(
        std::min<std::uint64_t>(cluster_sectors, std::numeric_limits<std::uint16_t>::max()));
    reader_ = std::make_unique<TBuffer>(letter, sectors);
    if (reader_->State != 0) {
      reader_.reset();
      return false;
    }
  }
  volume_clusters_ = static_cast<std::uint64_t>(std::max<std::int64_t>(reader_->TotalClusters, 0));
  // The source may hold less than the volume claims. With 1000 clusters claimed and room for 900,
  // the limit becomes 900; if the source cannot be opened, the claimed number stands.
  readable_clusters_ = volume_clusters_;
  int error = 0;
  const LetterEntry *entry = FindLetter(letter);
  const auto source = entry ? OpenVolumeSource(entry->where, false, error) : nullptr;
  if (source && ClusterSize() > 0)
    readable_clusters_ =
        std::min<std::uint64_t>(readable_clusters_, source->Size() / ClusterSize());
  return true;
}

// Readies the open volume for another scan without opening it again, and allows the record error
// to be shown once more.
void NtfsVolume::StartAgain() {
  record_error_shown_ = false;
  if (reader_)
    reader_->RestoreWindow();
}

// Releases the buffers' memory as well as their contents. The record size and count are left as
// they are; ReadFileRecord refuses afterwards because the reader is gone.
void NtfsVolume::CloseNtfsVolume() {
  reader_.reset();
  MftRecord0.clear();
  MftRecord0.shrink_to_fit();
  mft_runs_ = RunList();
  scratch_.clear();
  scratch_.shrink_to_fit();
}

bool NtfsVolume::GeometryUsable() const {
  const std::uint32_t sector = BytesPerSector();
  const std::int32_t record = RecordSizeFromBoot();
  // Reads go by whole sectors, so a record has to be a multiple of one: 1024 bytes pass with
  // 512-byte sectors but not with 4096-byte ones.
  return sector > 0 && ClusterSize() > 0 && record > 0 &&
         static_cast<std::uint32_t>(record) % sector == 0;
}

bool NtfsVolume::LoadMft() {
  // Cleared before anything can fail, so that after a failed load no record number is in range.
  MftRecordCount = 0;
  if (!reader_ || !GeometryUsable())
    return false;
  MftRecordSize = RecordSizeFromBoot();
  MftRecord0.assign(static_cast<std::size_t>(MftRecordSize), std::byte{0});
  // Record 0 is found through the boot sector, as the run list that locates the other records is
  // stored in this very record.
  const auto first_sector =
      CheckedMul(LeReader(NtfsBoot).U64(ntfs::kMftCluster).value_or(0), SectorsPerCluster());
  if (!first_sector || !ReadSectors(static_cast<std::uint64_t>(MftRecordSize) / BytesPerSector(),
                                    MftRecord0, *first_sector))
    return false;
  // The order matters: attributes may cover the ends of strides, so they can be parsed only once
  // the fixups are in place.
  if (!HasFileSignature(MftRecord0) || !ApplyFixups(MftRecord0) || !AttributesAreSound(MftRecord0))
    return false;
  const auto data = FindAttribute(MftRecord0, kAttrData, 0);
  if (!data)
    return false;
  mft_runs_ = Runs(*data);
  // Records past the clusters the attribute describes (or the volume holds) cannot be read.
  std::uint64_t bytes = AttributeDataSize(*data);
  // With a data size of 10 MiB but only 2000 clusters of 4096 bytes, 8192000 bytes count, which
  // makes 8000 records of 1024 bytes.
  if (data->NonResident())
    bytes = std::min(bytes, std::min(data->ClusterCount(), readable_clusters_) * ClusterSize());
  MftRecordCount = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(bytes / static_cast<std::uint64_t>(MftRecordSize),
                              std::numeric_limits<std::uint32_t>::max()));
  return true;
}

RunList NtfsVolume::Runs(const Attribute &attribute) const {
  return RunList(attribute, volume_clusters_);
}

// Succeeds only if all the bytes arrive. Worker threads pass a reader of their own in through,
// while null selects the volume's reader, which belongs to the calling thread.
bool NtfsVolume::ReadSectors(std::uint64_t count, std::span<std::byte> destination,
                             std::uint64_t sector, TBuffer *through) {
  const std::uint32_t sector_bytes = BytesPerSector();
  const auto total = CheckedMul(count, sector_bytes);
  const auto position = CheckedMul(sector, sector_bytes);
  // The last test compares against the maximum less total, because adding position and total first
  // could itself overflow.
  if (!reader_ || !total || !position || *total > destination.size() ||
      *position > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - *total)
    return false;
  TBuffer &reader = through != nullptr ? *through : *reader_;
  const auto wanted = static_cast<std::int64_t>(*total);
  // A request larger than the window goes straight into the destination; a smaller one is served
  // through the window.
  if (*total > reader.Window.size())
    return reader.ReadDirect(destination.first(*total), static_cast<std::int64_t>(*position)) ==
           wanted;
  return reader.ReadAll(static_cast<std::uint32_t>(*total), destination.data(),
                        static_cast<std::int64_t>(*position)) == wanted;
}

bool NtfsVolume::ReadClusters(std::uint64_t count, std::span<std::byte> destination,
                              std::uint64_t lcn, TBuffer *through) {
  const auto sectors = CheckedMul(count, SectorsPerCluster());
  const auto first = CheckedMul(lcn, SectorsPerCluster());
  return sectors && first && ReadSectors(*sectors, destination, *first, through);
}

// Splits the range where runs end. With runs of 10 clusters at LCN 100, 5 sparse and 20 at LCN 60,
// ten clusters from VCN 8 become 2 from LCN 108, 5 of zeros and 3 from LCN 60. After a failure the
// destination may be partly filled.
bool NtfsVolume::ReadVcnRange(const RunList &runs, std::uint64_t count,
                              std::span<std::byte> destination, std::uint64_t vcn,
                              TBuffer *through) {
  const std::uint64_t cluster = ClusterSize();
  const auto total = CheckedMul(count, cluster);
  if (cluster == 0 || !total || *total > destination.size())
    return false;
  std::size_t at = 0;
  while (count > 0) {
    const auto hit = runs.LookupRun(vcn);
    if (!hit)
      return false;
    const std::uint64_t n = std::min(count, hit->left);
    const auto piece = destination.subspan(at, n * cluster);
    // Sparse clusters read as zeros, and have to be written because buffers are reused and hold
    // older data.
    if (hit->lcn == 0)
      std::fill(piece.begin(), piece.end(), std::byte{0});
    else if (!ReadClusters(n, piece, hit->lcn, through))
      return false;
    at += piece.size();
    vcn += n;
    count -= n;
  }
  return true;
}

std::optional<std::vector<std::byte>> NtfsVolume::LoadAttribute(const Attribute &attribute) {
  if (!attribute.NonResident()) {
    const auto value = attribute.Value();
    return std::vector<std::byte>(value.begin(), value.end());
  }
  const std::uint64_t clusters = attribute.ClusterCount();
  // Tested before the allocation, so that a damaged last VCN cannot ask for an enormous buffer.
  if (clusters > readable_clusters_)
    return std::nullopt;
  // The result is made of whole clusters: 5000 bytes of data in 4096-byte clusters come back as
  // 8192 bytes, and AttributeDataSize tells where the data ends.
  std::vector<std::byte> bytes(clusters * ClusterSize());
  if (!ReadVcnRange(Runs(attribute), clusters, bytes, 0))
    return std::nullopt;
  return bytes;
}

// Where a record starts within its read unit. With 1024-byte records in 4096-byte clusters, record
// 7 is the fourth in its cluster, at 3 * 1024 = 3072. A record at least as large as a cluster
// starts at 0. MftRecordSize must not be zero.
std::uint64_t NtfsVolume::OffsetInClusters(std::int64_t number) const {
  const std::uint64_t size = static_cast<std::uint64_t>(MftRecordSize);
  const std::uint64_t per_cluster = ClusterSize() / size;
  return (per_cluster >= 2 ? static_cast<std::uint64_t>(number) % per_cluster : 0) * size;
}

// Copies one record out of its clusters. A value in sound means that the record was checked where
// it lay and its fixups dealt with there, so the copy is taken as it is; without one, the checks
// run here on the copy.
bool NtfsVolume::TakeRecord(std::span<const std::byte> clusters, std::int64_t number,
                            FileRecord &record, std::optional<bool> sound) {
  const std::uint64_t size = static_cast<std::uint64_t>(MftRecordSize);
  const std::uint64_t offset = OffsetInClusters(number);
  record.EntryOffset = static_cast<std::int32_t>(offset);
  if (offset + size > clusters.size()) {
    // Records larger than a cluster with a negative boot value: none of them can be read. The
    // box comes once per opened volume, not once per record.
    if (record_error_shown_)
      return false;
    record_error_shown_ = true;
    const std::string line = "ReadFileRecord Error" + std::to_string(offset / size) + "||" +
                             std::to_string(size) + "||" + std::to_string(ClustersPerRead()) +
                             "||" + std::to_string(BytesPerSector()) + "||" +
                             std::to_string(SectorsPerCluster());
    out_text(line, kError, true);
    return false;
  }
  const auto source = clusters.subspan(offset, size);
  record.bytes.assign(source.begin(), source.end());
  if (sound)
    return *sound;
  return HasFileSignature(record.bytes) && ApplyFixups(record.bytes) &&
         AttributesAreSound(record.bytes);
}

// Fallback for when the whole read unit could not be read: it fetches just this record's sectors,
// so a bad sector elsewhere in the cluster does not cost the record. They land in scratch_ at the
// record's usual offset, where TakeRecord looks.
bool NtfsVolume::ReadRecordAlone(std::int64_t number, std::uint64_t lcn) {
  const std::uint64_t offset = OffsetInClusters(number);
  const auto size = static_cast<std::uint64_t>(MftRecordSize);
  const std::uint32_t sector_bytes = BytesPerSector();
  if (lcn == 0 || sector_bytes == 0 || offset + size > ClusterSize() || size % sector_bytes != 0)
    return false;
  const auto first = CheckedMul(lcn, SectorsPerCluster());
  // Record 7 of 1024 bytes at LCN 100, with eight 512-byte sectors per cluster, is read from
  // sector 800 + 3072 / 512 = 806, two sectors long.
  return first &&
         ReadSectors(size / sector_bytes, std::span<std::byte>(scratch_).subspan(offset, size),
                     *first + offset / sector_bytes);
}

// Overwrites scratch_ and uses the volume's own reader, so calls must not overlap.
std::optional<FileRecord> NtfsVolume::ReadFileRecord(std::int64_t number) {
  if (!reader_ || MftRecordSize <= 0 || number < 0 || number >= std::int64_t{MftRecordCount})
    return std::nullopt;
  const std::uint64_t cluster = ClusterSize();
  const std::uint64_t count = ClustersPerRead();
  scratch_.assign(count * cluster, std::byte{0});
  // Record 7 of 1024 bytes starts at byte 7168, which is in VCN 1 with 4096-byte clusters.
  const std::uint64_t vcn = static_cast<std::uint64_t>(number) * MftRecordSize / cluster;
  const auto hit = mft_runs_.LookupRun(vcn);
  if (!hit ||
      (!ReadVcnRange(mft_runs_, count, scratch_, vcn) && !ReadRecordAlone(number, hit->lcn)))
    return std::nullopt;
  FileRecord record;
  record.EntryCluster = static_cast<std::int64_t>(hit->lcn);
  if (!TakeRecord(scratch_, number, record))
    return std::nullopt;
  return record;
}

// --- The record stream ----------------------------------------------------------------------

MftRecordStream::MftRecordStream(NtfsVolume &volume, std::span<const std::byte> mft_bitmap,
                                 FactLearner learner)
    : volume_(volume), mft_bitmap_(mft_bitmap), learner_(learner) {
  const std::uint64_t cluster = volume.ClusterSize();
  const std::uint64_t unit = volume.ClustersPerRead();
  // Whole read units per piece, so that a record never straddles two pieces.
  if (cluster == 0)
    return;
  // The last piece ends with the last record's clusters.
  const std::uint64_t end_byte =
      std::uint64_t{volume.MftRecordCount} * static_cast<std::uint64_t>(volume.MftRecordSize);
  // Rounded up so that a last, partly used cluster is included: 10 records of 1024 bytes take 3
  // clusters of 4096.
  end_vcn_ = (end_byte + cluster - 1) / cluster;
  const std::uint64_t piece_bytes = std::clamp<std::uint64_t>(
      end_byte / kPiecesPerMft, kLeastStreamPieceBytes, kStreamPieceBytes);
  // Rounded down to whole read units, but at least one. A 512 KiB piece with 4096-byte clusters
  // and a unit of 1 is 128 clusters.
  piece_clusters_ = std::max<std::uint64_t>(1, piece_bytes / cluster / unit) * unit;
  // A single piece holds the whole MFT, so there is nothing to read ahead.
  if (end_vcn_ <= piece_clusters_)
    return;
  // Pieces go straight into their buffers: the readers' windows need hold one sector only.
  for (unsigned i = 0; i < kAheadReaders; ++i) {
    // Reader and thread with the same index belong together, so a reader is used by one thread. If
    // one fails to open, the stream makes do with those before it, and with none it reads on the
    // calling thread.
    auto reader = std::make_unique<TBuffer>(volume.Letter(), 1);
    if (reader->State != 0)
      break;
    ahead_readers_.push_back(std::move(reader));
    ahead_threads_.push_back(std::make_unique<TaskThread>());
  }
  announcer_ = std::make_unique<ReadAnnouncer>(volume.Letter());
}

// The running tasks use this object and the volume, so they must finish before the members go.
MftRecordStream::~MftRecordStream() {
  for (Ahead &ahead : ahead_) // none left once every record was read
    ahead.piece.wait();
  KeepSpareRoom(std::move(piece_.bytes));
  for (Piece &spare : spare_pieces_)
    KeepSpareRoom(std::move(spare.bytes));
}

// Runs on the calling thread with a null reader or on a worker with its own. Checking the records
// here moves that work to the worker as well. It touches no stream state that changes, apart from
// the piece it owns.
MftRecordStream::Piece MftRecordStream::ReadPiece(std::uint64_t vcn, TBuffer *reader,
                                                  Piece piece) const {
  piece.vcn = vcn;
  // The last piece is shorter, and a start past the end loads nothing.
  piece.loaded = std::min(piece_clusters_, end_vcn_ > vcn ? end_vcn_ - vcn : 0);
  // Whatever the piece held is read over, or the piece is not ready and its bytes unused.
  piece.bytes.Resize(piece.loaded * volume_.ClusterSize());
  piece.ready = volume_.ReadVcnRange(volume_.MftRuns(), piece.loaded, piece.bytes, vcn, reader);
  CheckRecords(piece);
  return piece;
}

// Checks records where they lie and notes the outcome for each. Those passed over stay
// kNotChecked, and TakeRecord checks them later on a copy.
void MftRecordStream::CheckRecords(Piece &piece) const {
  piece.checks.clear();
  const std::uint64_t cluster = volume_.ClusterSize();
  const auto size = static_cast<std::uint64_t>(volume_.MftRecordSize);
  if (!piece.ready || size == 0)
    return;
  // A piece at VCN 128 with 4096-byte clusters and 1024-byte records begins with record 512, and
  // 128 clusters of it end before record 1024.
  const std::uint64_t first = piece.vcn * cluster / size;
  const std::uint64_t end =
      std::min<std::uint64_t>((piece.vcn + piece.loaded) * cluster / size, volume_.MftRecordCount);
  piece.checks.assign(end > first ? end - first : 0, Check::kNotChecked);
  // Facts of an earlier piece are left in place: only a sound record's are read, and each of
  // those is learnt anew.
  if (learner_ != nullptr)
    piece.facts.resize(piece.checks.size());
  AttributeList attributes;
  for (std::uint64_t number = first; number < end; ++number) {
    if (!mft_bitmap_.empty() && RecordMarkedInUse(mft_bitmap_, number))
      continue;
    const std::uint64_t vcn = number * size / cluster;
    if (vcn < piece.vcn || vcn - piece.vcn + volume_.ClustersPerRead() > piece.loaded)
      continue;
    const std::uint64_t offset = volume_.OffsetInClusters(static_cast<std::int64_t>(number));
    // The same limit TakeRecord applies; leaving the record unchecked lets that method report it.
    if (offset + size > volume_.ClustersPerRead() * cluster)
      continue;
    const std::span<std::byte> record(piece.bytes.data() + (vcn - piece.vcn) * cluster + offset,
                                      size);
    // ApplyFixups changes the piece itself, so the outcome must be noted: it keeps TakeRecord from
    // patching a copy a second time.
    const bool sound = HasFileSignature(record) && ApplyFixups(record) && attributes.Assign(record);
    piece.checks[number - first] = sound ? Check::kSound : Check::kUnsound;
    if (sound && learner_ != nullptr)
      learner_(record, attributes, piece.facts[number - first]);
  }
}

// The caller has to make sure first that the whole read unit lies in the loaded part of the piece.
std::span<const std::byte> MftRecordStream::RecordClusters(const Piece &piece,
                                                           std::uint64_t vcn) const {
  const std::uint64_t cluster = volume_.ClusterSize();
  return std::span<const std::byte>(std::as_const(piece.bytes))
      .subspan((vcn - piece.vcn) * cluster, volume_.ClustersPerRead() * cluster);
}

// Tells whether the piece's clusters all lie below the sector limit of the readers ahead. It looks
// at the first of them, so at least one must exist; the loop in ReadAhead tests that before
// calling.
bool MftRecordStream::InsideReader(std::uint64_t vcn) const {
  const std::uint64_t limit = static_cast<std::uint64_t>(ahead_readers_[0]->SectorLimit()) *
                              kSectorSize / volume_.ClusterSize();
  const std::uint64_t end = std::min(vcn + piece_clusters_, end_vcn_);
  while (vcn < end) {
    const auto hit = volume_.MftRuns().LookupRun(vcn);
    if (!hit)
      return false;
    const std::uint64_t n = std::min(end - vcn, hit->left);
    // The first comparison keeps limit - lcn from wrapping. Sparse clusters are not read and need
    // no limit.
    if (hit->lcn != 0 && (hit->lcn > limit || n > limit - hit->lcn))
      return false;
    vcn += n;
  }
  return true;
}

// Makes the piece with this VCN current. The previous piece's memory goes back for reuse, so spans
// and facts handed out from it end here.
void MftRecordStream::LoadPiece(std::uint64_t vcn) {
  // Pieces start at multiples of their size, so VCN 300 with 128-cluster pieces belongs to the one
  // at 256. This is also what makes the comparison with the queue's front exact.
  const std::uint64_t start = vcn - vcn % piece_clusters_;
  if (announcer_)
    AnnounceFrom(start);
  if (has_piece_)
    spare_pieces_.push_back(std::move(piece_));
  if (!ahead_.empty() && ahead_.front().vcn == start) {
    // Waits here if the worker has not finished the piece yet.
    piece_ = ahead_.front().piece.get();
    ahead_.pop_front();
  } else {
    // Elsewhere than the pieces ahead: they are let go of (each reader is free again).
    for (Ahead &ahead : ahead_)
      ahead.piece.wait();
    ahead_.clear();
    piece_ = ReadPiece(start, nullptr, TakeSparePiece());
  }
  has_piece_ = true;
  ReadAhead();
}

void MftRecordStream::ReadAhead() {
  std::uint64_t next =
      ahead_.empty() ? piece_.vcn + piece_clusters_ : ahead_.back().vcn + piece_clusters_;
  while (ahead_.size() < ahead_readers_.size() && next < end_vcn_ && InsideReader(next)) {
    // Readers take turns and pieces are used in the order they were started, so while the queue is
    // shorter than the number of readers, the next in turn is idle.
    TBuffer *reader = ahead_readers_[next_reader_].get();
    TaskThread &thread = *ahead_threads_[next_reader_];
    next_reader_ = (next_reader_ + 1) % ahead_readers_.size();
    // TakeSparePiece runs here, while the lambda is built, and not on the worker; spare_pieces_
    // therefore needs no lock.
    ahead_.push_back({next, thread.Run([this, next, reader, piece = TakeSparePiece()]() mutable {
                        return ReadPiece(next, reader, std::move(piece));
                      })});
    next += piece_clusters_;
  }
}

void MftRecordStream::AnnounceFrom(std::uint64_t vcn) {
  const std::uint64_t cluster = volume_.ClusterSize();
  const std::uint64_t end = std::min(end_vcn_, vcn + kAnnounceAheadBytes / cluster);
  // Moves forward only, so going back to an earlier piece announces nothing twice.
  announced_vcn_ = std::max(announced_vcn_, vcn);
  while (announced_vcn_ < end) {
    const auto hit = volume_.MftRuns().LookupRun(announced_vcn_);
    if (!hit)
      return;
    // With 4096-byte clusters the stream stays 8192 clusters ahead in steps of at most 1024. The
    // lower bound of 1 keeps the loop moving when a cluster is larger than a step.
    const std::uint64_t n = std::min(
        {end - announced_vcn_, hit->left, std::max<std::uint64_t>(1, kAnnounceBytes / cluster)});
    if (hit->lcn != 0) // a sparse run has nothing on the disk
      announcer_->Announce(static_cast<std::int64_t>(hit->lcn * cluster),
                           static_cast<std::int64_t>(n * cluster));
    announced_vcn_ += n;
  }
}

// Prefers a piece this stream has used, whose vectors keep their capacity, then a room left by an
// ended stream.
MftRecordStream::Piece MftRecordStream::TakeSparePiece() {
  if (spare_pieces_.empty()) {
    Piece piece;
    piece.bytes = TakeSpareRoom();
    return piece;
  }
  Piece piece = std::move(spare_pieces_.back());
  spare_pieces_.pop_back();
  return piece;
}

// True when the current piece can supply the record, without loading anything.
bool MftRecordStream::Holds(std::int64_t number) const {
  if (!has_piece_ || !piece_.ready || number < 0 || number >= std::int64_t{volume_.MftRecordCount})
    return false;
  const std::uint64_t vcn =
      static_cast<std::uint64_t>(number) * volume_.MftRecordSize / volume_.ClusterSize();
  return vcn >= piece_.vcn && vcn - piece_.vcn + volume_.ClustersPerRead() <= piece_.loaded;
}

// Record 520 in a piece that starts at VCN 128, and so at record 512 with 1024-byte records and
// 4096-byte clusters, has index 8. A record before the piece would wrap around.
std::uint64_t MftRecordStream::IndexInPiece(std::int64_t number) const {
  return static_cast<std::uint64_t>(number) -
         piece_.vcn * volume_.ClusterSize() / static_cast<std::uint64_t>(volume_.MftRecordSize);
}

// Looks at the current piece without loading one, so it is meant for a record just read. The
// pointer is good until another piece is loaded.
RecordFacts *MftRecordStream::LearntFacts(std::int64_t number) {
  if (learner_ == nullptr || !Holds(number))
    return nullptr;
  // Only a sound record is learnt, and only a sound record is left where it lies.
  const std::uint64_t index = IndexInPiece(number);
  if (index >= piece_.checks.size() || piece_.checks[index] != Check::kSound)
    return nullptr;
  return &piece_.facts[index];
}

bool MftRecordStream::Read(std::int64_t number, FileRecord &record) {
  return Take(number, record, nullptr);
}

// Avoids the copy when the record was found sound in its piece; record.bytes is then left
// untouched and bytes must be used instead. The span holds until another piece is loaded or, if
// the record was copied, until record changes.
bool MftRecordStream::ReadInPlace(std::int64_t number, FileRecord &record,
                                  std::span<const std::byte> &bytes) {
  bytes = {};
  if (!Take(number, record, &bytes))
    return false;
  if (bytes.empty())
    bytes = record.bytes;
  return true;
}

bool MftRecordStream::Take(std::int64_t number, FileRecord &record,
                           std::span<const std::byte> *in_place) {
  if (piece_clusters_ == 0 || number < 0 || number >= std::int64_t{volume_.MftRecordCount})
    return false;
  const std::uint64_t cluster = volume_.ClusterSize();
  const std::uint64_t unit = volume_.ClustersPerRead();
  const std::uint64_t vcn = static_cast<std::uint64_t>(number) * volume_.MftRecordSize / cluster;
  // Compares with the full piece size and not with what was loaded, so a short or failed piece is
  // not loaded again for each of its records.
  if (!has_piece_ || vcn < piece_.vcn || vcn - piece_.vcn >= piece_clusters_)
    LoadPiece(vcn);
  if (!piece_.ready || vcn - piece_.vcn + unit > piece_.loaded) {
    // A piece that could not be read whole: this record on its own, as ReadFileRecord reads it.
    auto single = volume_.ReadFileRecord(number);
    if (!single)
      return false;
    record = std::move(*single);
    return true;
  }
  const auto hit = volume_.MftRuns().LookupRun(vcn);
  record.EntryCluster = hit ? static_cast<std::int64_t>(hit->lcn) : 0;
  const std::uint64_t index = IndexInPiece(number);
  const Check check = index < piece_.checks.size() ? piece_.checks[index] : Check::kNotChecked;
  // An unsound or unchecked record goes on to TakeRecord, which refuses the one and checks the
  // other.
  if (in_place != nullptr && check == Check::kSound) {
    const auto clusters = RecordClusters(piece_, vcn);
    const std::uint64_t offset = volume_.OffsetInClusters(number);
    const auto size = static_cast<std::uint64_t>(volume_.MftRecordSize);
    if (offset + size <= clusters.size()) {
      record.EntryOffset = static_cast<std::int32_t>(offset);
      *in_place = clusters.subspan(offset, size);
      return true;
    }
  }
  // A record already judged passes its verdict on, while kNotChecked becomes an empty optional and
  // makes TakeRecord apply the fixups and check the copy.
  return volume_.TakeRecord(
      RecordClusters(piece_, vcn), number, record,
      check == Check::kNotChecked ? std::nullopt : std::optional<bool>(check == Check::kSound));
}

} // namespace vantrel
