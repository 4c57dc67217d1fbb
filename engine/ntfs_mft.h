#pragma once
// The MFT record reader: an NTFS volume's geometry, its file records with their fixups
// applied, the attributes of a record, run lists, and reads of a non-resident attribute's
// clusters through the sector reader.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/le_reader.h"
#include "engine/ntfs_layout.h"
#include "engine/rda_buffering.h"
#include "engine/task_thread.h"
#include "platform/prefault.h"

namespace vantrel {

// The attribute types, record flags and attribute flags of the reader's callers.
using ntfs::kAttrBitmap;
using ntfs::kAttrData;
using ntfs::kAttrFileName;
using ntfs::kAttributeCompressed;
using ntfs::kAttributeEncrypted;
using ntfs::kAttrStandardInformation;
using ntfs::kRecordInUse;
using ntfs::kRecordIsDirectory;

// The error box of a scan or restore whose MFT cannot be loaded.
inline constexpr const char *kCannotLoadMft = "Cannot load MFT";
// The MFT record of the volume's cluster bitmap ($Bitmap).
inline constexpr std::int64_t kBitmapRecord = 6;

// One attribute of a file record. The attribute walk hands out only attributes whose header,
// name, value and run list lie inside the attribute, and the attribute inside the record.
struct Attribute {
  LeReader bytes;

  std::uint32_t Type() const;
  bool NonResident() const;
  std::uint16_t Flags() const;
  // Resident: the value; empty for a non-resident attribute.
  std::span<const std::byte> Value() const;
  // Non-resident: first and last VCN, allocated and data size, the run list's bytes.
  std::int64_t FirstVcn() const;
  std::int64_t LastVcn() const;
  std::uint64_t AllocatedSize() const;
  std::uint64_t DataSize() const;
  // Non-resident: the initialized (valid data) size; none for a resident attribute and for a
  // header too short to hold it.
  std::optional<std::int64_t> InitializedSize() const;
  std::span<const std::byte> RunListBytes() const;
  // Clusters the attribute describes: last VCN + 1 (0 for a resident attribute).
  std::uint64_t ClusterCount() const;
};

// Resident: value length; non-resident: allocated size.
std::uint64_t AttributeAllocatedSize(const Attribute &attribute);
// Resident: value length; non-resident: data size.
std::uint64_t AttributeDataSize(const Attribute &attribute);

// One run of a run list: clusters vcn to vcn + length - 1 lie at lcn (none when sparse).
struct Run {
  std::uint64_t vcn = 0;
  std::uint64_t length = 0;
  std::uint64_t lcn = 0;
  bool sparse = false;
};

// Where a VCN lies: its LCN (0 for a sparse run) and the clusters of the run from it on.
struct RunLookup {
  std::uint64_t lcn = 0;
  std::uint64_t left = 0;
};

// The decoded run list of a non-resident attribute. Decoding stops at the end marker and at
// the first run that could not be real (an LCN that wraps, goes negative or leaves the
// volume, a VCN that wraps): VCNs from there on are not found.
class RunList {
public:
  RunList() = default;
  RunList(const Attribute &attribute, std::uint64_t volume_clusters);

  // LookupRun: the run holding vcn, if the attribute covers it.
  std::optional<RunLookup> LookupRun(std::uint64_t vcn) const;
  const std::vector<Run> &runs() const { return runs_; }

private:
  std::vector<Run> runs_;
  std::int64_t first_vcn_ = 0;
  std::int64_t last_vcn_ = -1;
};

// Replaces the last two bytes of every 512-byte block of the record with the entries of its
// update sequence array. False (nothing changed) when the array or its blocks do not fit.
bool ApplyFixups(std::span<std::byte> record);

// True when the last two bytes of every 512-byte block the update sequence array covers hold
// its sequence number (the record was written whole), before ApplyFixups replaces them.
bool FixupsMatch(std::span<const std::byte> record);

// True when the record's attribute list can be walked to its end marker and every attribute
// lies inside the record with its name, value and run list inside the attribute.
bool AttributesAreSound(std::span<const std::byte> record);

// The index-th (from 0) unnamed attribute of type, or none. A walk that meets a damaged
// attribute ends there.
std::optional<Attribute> FindAttribute(std::span<const std::byte> record, std::uint32_t type,
                                       int index);

// The attributes of one record, walked once: for code that looks up several of them.
class AttributeList {
public:
  AttributeList() = default;
  explicit AttributeList(std::span<const std::byte> record) { Assign(record); }
  // Walks the record's attributes (the list keeps its storage between records).
  // True when the walk reached the end marker (AttributesAreSound); a walk that meets a
  // damaged attribute keeps the attributes before it.
  bool Assign(std::span<const std::byte> record);
  // FindAttribute over the list: the index-th unnamed attribute of type, or none.
  std::optional<Attribute> Find(std::uint32_t type, int index) const;

private:
  // An attribute with its type and whether it has a name, read once by the walk for every Find.
  struct Entry {
    Attribute attribute;
    std::uint32_t type = 0;
    bool named = false;
  };
  std::vector<Entry> entries_;
};

// The record's flags (kRecordInUse, kRecordIsDirectory).
std::uint16_t RecordFlags(std::span<const std::byte> record);
// True when the record starts with the signature "FILE".
bool HasFileSignature(std::span<const std::byte> record);

// Bit i of a bitmap (bit 0 of byte 0 first); false past the bitmap's end.
bool IsBitSet(std::span<const std::byte> bitmap, std::uint64_t i);
// Bit i of the MFT bitmap; a record the bitmap does not describe counts as in use.
bool RecordMarkedInUse(std::span<const std::byte> bitmap, std::uint64_t i);

// NTFS time (100-nanosecond intervals since 1601-01-01 UTC) as days since 1899-12-30,
// whole seconds only.
double NtfsTimeToDateTime(std::int64_t time);

// A file record and where it lies on disk.
struct FileRecord {
  std::vector<std::byte> bytes;
  std::int64_t EntryCluster = 0; // LCN of the MFT cluster holding the record
  std::int32_t EntryOffset = 0;  // the record's byte offset inside that cluster
};

// One open NTFS volume: the boot sector, the sector reader and the MFT's own record.
class NtfsVolume {
public:
  // OpenNtfsVolume: the sector reader on the drive at drive_index (of Drives); false when the
  // drive cannot be read (the reader has reported why).
  bool OpenNtfsVolume(std::int32_t drive_index);
  // The same on a drive letter.
  bool OpenLetter(char letter);
  // CloseNtfsVolume: destroys the reader and releases MftRecord0. NtfsBoot stays.
  void CloseNtfsVolume();

  // LoadMft: MftRecordSize, MftRecord0 (fixed up) and MftRecordCount. False when record 0
  // has no "FILE" signature, is damaged, has no unnamed $DATA, or the geometry is unusable.
  bool LoadMft();
  // A new operation on a volume kept open: the errors shown once per opening show again, and
  // the readers read as those of a volume opened now.
  void StartAgain();

  // ReadFileRecord: record number with its fixups applied, or none (out of range, not
  // readable, no "FILE", damaged).
  std::optional<FileRecord> ReadFileRecord(std::int64_t number);

  // ReadSectors / ReadClusters: count units at sector / lcn into destination (which must
  // hold them); false when any byte could not be read. They read through the volume's own
  // reader, or through another reader given (one that another thread owns). A read longer
  // than the reader's window goes straight into destination and leaves the window as it is.
  bool ReadSectors(std::uint64_t count, std::span<std::byte> destination, std::uint64_t sector,
                   TBuffer *through = nullptr);
  bool ReadClusters(std::uint64_t count, std::span<std::byte> destination, std::uint64_t lcn,
                    TBuffer *through = nullptr);
  // ReadVcnRange: count clusters from vcn; sparse clusters read as zeros without touching
  // the disk. False when a VCN is not covered by the runs or a read fails.
  bool ReadVcnRange(const RunList &runs, std::uint64_t count, std::span<std::byte> destination,
                    std::uint64_t vcn, TBuffer *through = nullptr);
  // LoadAttribute: a resident value, or all clusters of a non-resident attribute; none when
  // they cannot be read or would be larger than the volume.
  std::optional<std::vector<std::byte>> LoadAttribute(const Attribute &attribute);

  // The attribute's run list, checked against the volume's size.
  RunList Runs(const Attribute &attribute) const;
  // The MFT's own run list (from record 0, after LoadMft).
  const RunList &MftRuns() const { return mft_runs_; }

  // Geometry from NtfsBoot.
  // The drive letter the volume was opened on.
  char Letter() const { return letter_; }
  std::uint32_t BytesPerSector() const;
  std::uint32_t SectorsPerCluster() const;
  std::uint32_t ClusterSize() const;
  // Clusters of the volume by its boot sector (total sectors / sectors per cluster): runs
  // must lie inside them.
  std::uint64_t VolumeClusters() const { return volume_clusters_; }
  // Clusters the volume's source really holds (fewer than VolumeClusters for a truncated
  // image): the bound of what is loaded whole or counted.
  std::uint64_t ReadableClusters() const { return readable_clusters_; }
  // Bytes per record by the boot sector's rule; 0 when it gives no usable size.
  std::int32_t RecordSizeFromBoot() const;
  // Clusters ReadFileRecord reads at a time.
  std::uint32_t ClustersPerRead() const;

  // The boot sector gives a sector size, a cluster size and a record size that fit together.
  bool GeometryUsable() const;
  // The open volume's sector reader (for the wipe's write).
  TBuffer *Reader() { return reader_.get(); }

  std::array<std::byte, bpb::kBootSectorBytes> NtfsBoot{};
  std::int32_t MftRecordSize = 0;
  std::vector<std::byte> MftRecord0;
  std::uint32_t MftRecordCount = 0;

private:
  friend class MftRecordStream;
  // Takes record number from the clusters read for it (ClustersPerRead clusters from its
  // VCN): EntryOffset, the copy, the signature, fixups and the attribute check; or, for a
  // record checked already where it lies (sound: that check's verdict), only the copy.
  bool TakeRecord(std::span<const std::byte> clusters, std::int64_t number, FileRecord &record,
                  std::optional<bool> sound = std::nullopt);
  // The byte offset of record number in the first of the clusters read for it.
  std::uint64_t OffsetInClusters(std::int64_t number) const;
  // Reads record number's own sectors, from the cluster at lcn its read starts in, into
  // scratch_ where the read of its clusters puts them: for when that read failed on a bad
  // sector elsewhere in them. False when the record's own sectors cannot be read either.
  bool ReadRecordAlone(std::int64_t number, std::uint64_t lcn);

  char letter_ = 0;
  bool record_error_shown_ = false;
  std::unique_ptr<TBuffer> reader_;
  RunList mft_runs_;
  std::uint64_t volume_clusters_ = 0;
  std::uint64_t readable_clusters_ = 0;
  std::vector<std::byte> scratch_;
};

// The engine's volume: the one NTFS volume the scan, restore and wipe work on.
NtfsVolume &Ntfs();

class ReadAnnouncer;

// What a scan keeps of a record, learnt on the thread that read the record's piece, so that the
// thread taking the records in order need not walk them again. Its attribute is valid as long
// as the record's bytes are.
struct RecordFacts {
  bool wanted = false; // the record is one the scan lists; the rest is set only then
  std::string name;
  std::int32_t parent = 0; // the parent folder's record number
  double created = 0;
  double modified = 0;
  std::optional<Attribute> data; // the unnamed $DATA
};

// Learns the facts of a sound record from its attributes, walked already. Runs on the threads
// that read ahead: it must touch nothing but its arguments.
using FactLearner = void (*)(std::span<const std::byte> record, const AttributeList &attributes,
                             RecordFacts &facts);

// Serves the records of the MFT in any order from large reads: each piece of the MFT is read
// once and serves all records inside it. Yields the same records as ReadFileRecord. While the
// records of one piece are taken, the next pieces are read on other threads, each through a
// reader of its own, so that reading (and decompressing, in a container) overlaps the parsing
// and, where decompressing is the slower, runs on more than one core.
class MftRecordStream {
public:
  // With the MFT's bitmap, the records it marks in use are not checked ahead: a scan passes
  // them by (one taken all the same is checked when taken).
  // With a learner, each sound record the bitmap leaves is also learnt by it where it is read.
  explicit MftRecordStream(NtfsVolume &volume, std::span<const std::byte> mft_bitmap = {},
                           FactLearner learner = nullptr);
  ~MftRecordStream();
  MftRecordStream(const MftRecordStream &) = delete;
  MftRecordStream &operator=(const MftRecordStream &) = delete;
  // The record, or none; record is reused between calls.
  bool Read(std::int64_t number, FileRecord &record);
  // The same, with the record's bytes in bytes: where they lie in the piece read last when its
  // reader found the record sound (no copy; valid until the stream reads another piece), in
  // record.bytes otherwise. record's place fields are set either way.
  bool ReadInPlace(std::int64_t number, FileRecord &record, std::span<const std::byte> &bytes);
  // Whether the piece read last holds the record whole, so that Read takes it without a read.
  bool Holds(std::int64_t number) const;
  // The facts the learner found of a record ReadInPlace has just left where it lies; none when
  // it was not learnt ahead (no learner, or a record taken on its own). Valid as its bytes are;
  // the caller may take their name.
  RecordFacts *LearntFacts(std::int64_t number);

private:
  // What the thread that read a piece found of each of its records.
  enum class Check : std::uint8_t { kNotChecked, kSound, kUnsound };

  // A piece of the MFT: its first VCN, its clusters, whether all of them could be read, and
  // the check of each record and, with a learner, the facts of each sound one (in order from
  // the first record the piece holds).
  struct Piece {
    std::uint64_t vcn = 0;
    std::uint64_t loaded = 0;
    bool ready = false;
    ReadRoom bytes;
    std::vector<Check> checks;
    std::vector<RecordFacts> facts;
  };

  // A piece being read on another thread.
  struct Ahead {
    std::uint64_t vcn = 0;
    std::future<Piece> piece;
  };

  // Read, leaving a sound record where it lies (its bytes in in_place) when in_place is given.
  bool Take(std::int64_t number, FileRecord &record, std::span<const std::byte> *in_place);
  // Makes the piece holding vcn the current one, then starts reading the ones after it.
  void LoadPiece(std::uint64_t vcn);
  // Starts reading the pieces after the current one, as many as there are readers ahead.
  void ReadAhead();
  // Whether the clusters of the piece at vcn lie inside what the read-ahead reader reads: it
  // reads on another thread, where nothing may be logged, so only pieces that need no range
  // check go there.
  bool InsideReader(std::uint64_t vcn) const;
  // Reads the piece that starts at vcn through reader (none: the volume's own) into the
  // memory of piece (one let go of, or a new one), then checks its records.
  Piece ReadPiece(std::uint64_t vcn, TBuffer *reader, Piece piece) const;
  // Checks each record of a piece read whole where it lies (signature, fixups applied in
  // place, attributes), on the thread that read it: taking a record is then only a copy. With
  // a learner, learns the sound ones there too, while their bytes are in that core's cache.
  void CheckRecords(Piece &piece) const;
  // The index of record number in the current piece's checks.
  std::uint64_t IndexInPiece(std::int64_t number) const;
  // The clusters read for the record at vcn (ClustersPerRead from it) in piece.
  std::span<const std::byte> RecordClusters(const Piece &piece, std::uint64_t vcn) const;
  // A piece let go of, or an empty one: pieces reuse their memory.
  Piece TakeSparePiece();
  // Announces the MFT's clusters not announced yet up to kAnnounceAheadBytes past vcn.
  void AnnounceFrom(std::uint64_t vcn);

  NtfsVolume &volume_;
  std::span<const std::byte> mft_bitmap_;
  FactLearner learner_ = nullptr;
  std::uint64_t piece_clusters_ = 0; // clusters per piece, a multiple of the read unit
  std::uint64_t end_vcn_ = 0;        // the first VCN past the last record
  bool has_piece_ = false;
  Piece piece_;
  // The readers of the pieces ahead, taken in turn: the piece read through one is taken
  // before the reader serves another.
  std::vector<std::unique_ptr<TBuffer>> ahead_readers_;
  // The thread of each reader ahead; let go of before the readers.
  std::vector<std::unique_ptr<TaskThread>> ahead_threads_;
  std::size_t next_reader_ = 0;
  std::deque<Ahead> ahead_; // in the order of their VCNs
  std::vector<Piece> spare_pieces_;
  // Tells the source of the MFT's clusters ahead of the readers, so that a disk read cold keeps
  // a long queue of reads in flight instead of one piece per reader; announced_vcn_ is the
  // first VCN not announced yet.
  std::unique_ptr<ReadAnnouncer> announcer_;
  std::uint64_t announced_vcn_ = 0;
};

} // namespace vantrel
