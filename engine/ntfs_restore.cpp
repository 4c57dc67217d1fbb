// Restore of a found NTFS file: resident data, allocated clusters, sparse runs and
// LZNT1-compressed units, written to a new file and cut at the file's size.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include "engine/carved_data.h"
#include "engine/data_sink.h"
#include "engine/deep_ntfs.h"
#include "engine/host.h"
#include "engine/lznt1.h"
#include "engine/ntfs_mft.h"
#include "engine/ntfs_scan.h"
#include "engine/ntfs_unit.h"
#include "engine/undelete_unit.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"

namespace vantrel {

namespace {

constexpr std::uint64_t kProgressEvery = 500;
constexpr int kPercent = 100;
// The clusters of the bitmap window a restore checks one file's clusters in: the clusters of
// most files lie close together, and the whole bitmap would be read again for every file.
constexpr std::uint64_t kFileBitmapWindow = 2;
// The clusters of the bitmap window a restore run keeps for all its files (2 GiB of a volume
// of 4 KiB clusters in one window).
constexpr std::uint64_t kRunBitmapWindow = 16;

// Closes the engine's volume when the restore returns.
class VolumeCloser {
public:
  explicit VolumeCloser(NtfsVolume &volume) : volume_(volume) {}
  ~VolumeCloser() { volume_.CloseNtfsVolume(); }
  VolumeCloser(const VolumeCloser &) = delete;
  VolumeCloser &operator=(const VolumeCloser &) = delete;

private:
  NtfsVolume &volume_;
};

// Moves BytesDone by bytes, held at the ends of its range instead of wrapping: the sizes that
// volumes claim can add up to more than 64 bits hold.
void AddBytesDone(std::int64_t bytes) {
  if (__builtin_add_overflow(BytesDone, bytes, &BytesDone))
    BytesDone = bytes < 0 ? std::numeric_limits<std::int64_t>::min()
                          : std::numeric_limits<std::int64_t>::max();
}

// How the data of a file came out.
enum class DataResult {
  kComplete,    // every byte of the file's size is in the destination
  kIncomplete,  // stopped, or clusters not covered by the runs, unreadable or in use again
  kWriteFailed, // the destination refused a write (errno tells why)
};

// The clusters of a non-resident $DATA attribute written in order to a sink, up to size bytes.
// Allocated clusters are written as they are; sparse runs become holes (they read as zeros); in a
// compressed attribute a sparse run that starts inside a compression unit marks the unit's clusters
// before it as LZNT1 data, which replace what was written for them by the unit's
// decompressed content.
class DataRestore {
public:
  DataRestore(NtfsVolume &volume, BitmapWindow &bitmap, const Attribute &data, std::int64_t size,
              DataSink &sink)
      : volume_(volume), runs_(volume.Runs(data)), cluster_(volume.ClusterSize()),
        compressed_((data.Flags() & kAttributeCompressed) != 0), size_(size), sink_(sink),
        remaining_(data.ClusterCount()), bitmap_(bitmap), buffer_(cluster_) {}

  // Writes the clusters; a failed write leaves the system's error in write_error.
  DataResult Run(int &write_error) {
    while (remaining_ > 0 && !StopRequested && !Complete() && !write_failed_) {
      const auto hit = runs_.LookupRun(vcn_);
      if (!hit || (hit->lcn != 0 && hit->lcn >= volume_.ReadableClusters()))
        break;
      if (hit->lcn != 0)
        AllocatedCluster(hit->lcn);
      else if (compressed_ && vcn_ % ntfs::kCompressionUnitClusters != 0)
        CompressedUnit(hit->left);
      else
        SparseRun(hit->left);
      if (vcn_ % kProgressEvery == 0 && BytesTotal > 0)
        ShowProgress();
    }
    // Trailing holes give the file its length.
    if (!write_failed_ && !sink_.SetLength(written_)) {
      write_failed_ = true;
      error_ = errno;
    }
    if (write_failed_) {
      write_error = error_;
      return DataResult::kWriteFailed;
    }
    return written_ >= size_ && !unreadable_ && !taken_ ? DataResult::kComplete
                                                        : DataResult::kIncomplete;
  }

private:
  // Nothing more can be written: the file has its size, and the compression unit under way
  // (whose sparse tail would replace what was written for it) is finished. Walking the rest of
  // a run list that claims far more clusters would be work without output.
  bool Complete() const {
    return written_ >= size_ && (!compressed_ || vcn_ % ntfs::kCompressionUnitClusters == 0);
  }

  // Bytes of a piece of length bytes that still belong to the file.
  std::uint64_t Wanted(std::uint64_t bytes) const {
    return written_ >= size_
               ? 0
               : std::min<std::uint64_t>(bytes, static_cast<std::uint64_t>(size_ - written_));
  }

  void Put(std::span<const std::byte> bytes) {
    CurrentHost().pump();
    if (!sink_.WriteAt(bytes, written_)) {
      write_failed_ = true;
      error_ = errno;
      return;
    }
    written_ += static_cast<std::int64_t>(bytes.size());
    AddBytesDone(static_cast<std::int64_t>(bytes.size()));
  }

  void PutHole(std::uint64_t bytes) {
    CurrentHost().pump();
    written_ += static_cast<std::int64_t>(bytes);
    AddBytesDone(static_cast<std::int64_t>(bytes));
  }

  void StartUnitIfAligned() {
    if (vcn_ % ntfs::kCompressionUnitClusters != 0)
      return;
    unit_data_.clear();
    unit_start_ = written_;
  }

  void AllocatedCluster(std::uint64_t lcn) {
    const bool needed = Wanted(cluster_) > 0 || compressed_;
    if (!volume_.ReadClusters(1, buffer_, lcn)) {
      // Zeros stand in for what could not be read, and the file no longer counts as whole.
      std::fill(buffer_.begin(), buffer_.end(), std::byte{0});
      unreadable_ = unreadable_ || needed;
    }
    if (needed && !taken_)
      taken_ = InUse(lcn);
    if (compressed_) {
      StartUnitIfAligned();
      unit_data_.insert(unit_data_.end(), buffer_.begin(), buffer_.end());
    }
    Put(std::span<const std::byte>(buffer_).first(Wanted(cluster_)));
    ++vcn_;
    --remaining_;
  }

  // The volume's bitmap gives the cluster to a file, or cannot be read to tell it does not: what
  // the cluster holds may be another file's now.
  bool InUse(std::uint64_t lcn) {
    std::uint64_t free = 0;
    std::uint64_t used = 0;
    return !bitmap_.Count(lcn, 1, free, used) || used > 0;
  }

  std::uint64_t Advance(std::uint64_t left) {
    const std::uint64_t n = std::min(left, remaining_);
    vcn_ += n;
    remaining_ -= n;
    return n;
  }

  std::uint64_t ClusterBytes(std::uint64_t clusters) const {
    return clusters > std::numeric_limits<std::uint64_t>::max() / cluster_
               ? std::numeric_limits<std::uint64_t>::max()
               : clusters * cluster_;
  }

  void SparseRun(std::uint64_t left) {
    PutHole(Wanted(ClusterBytes(Advance(left))));
    unit_data_.clear();
    unit_start_ = written_;
  }

  // The sparse tail of a compression unit at vcn_: the unit's clusters so far hold its
  // compressed form. They are decompressed in place of what was written for them, and the
  // rest of the run is zeros.
  void CompressedUnit(std::uint64_t left) {
    const std::uint64_t in_unit =
        ntfs::kCompressionUnitClusters - vcn_ % ntfs::kCompressionUnitClusters;
    AddBytesDone(unit_start_ - written_);
    written_ = unit_start_;
    std::vector<std::byte> out(ntfs::kCompressionUnitClusters * cluster_);
    Lznt1Decompress(unit_data_, out);
    unit_data_.clear();
    Put(std::span<const std::byte>(out).first(Wanted(out.size())));
    const std::uint64_t n = Advance(left);
    if (n > in_unit)
      PutHole(Wanted(ClusterBytes(n - in_unit)));
    unit_start_ = written_;
  }

  void ShowProgress() const {
    const double share =
        static_cast<double>(BytesDone) / static_cast<double>(BytesTotal) * kPercent;
    CurrentHost().set_progress(
        static_cast<int>(std::clamp(std::round(share), 0.0, double{kPercent})), kPercent);
  }

  NtfsVolume &volume_;
  const RunList runs_;
  const std::uint64_t cluster_;
  const bool compressed_;
  const std::int64_t size_;
  DataSink &sink_;
  std::uint64_t vcn_ = 0;
  std::uint64_t remaining_;
  BitmapWindow &bitmap_;
  std::int64_t written_ = 0;
  bool unreadable_ = false;
  bool taken_ = false; // a cluster of the file is in use again
  bool write_failed_ = false;
  int error_ = 0;
  std::vector<std::byte> buffer_;
  // The raw clusters of the current compression unit, and where the unit's bytes begin.
  std::vector<std::byte> unit_data_;
  std::int64_t unit_start_ = 0;
};

// While a restore run holds it, a volume of its own stays open with its MFT loaded for the
// next file of the same drive; any raw write made meanwhile opens it afresh.
struct HeldVolume {
  std::int32_t drive_index = -1;
  char letter = 0;
  std::uint64_t writes = 0; // TBuffer::WriteCount() when opened
  std::unique_ptr<NtfsVolume> volume;
  // The bitmap window of the run's files, once one is checked: nothing writes the volume while
  // the run holds it, so the bitmap is read once, not again for every file.
  std::unique_ptr<BitmapWindow> bitmap;
};
bool HoldVolume = false;
HeldVolume Held;

char LetterOf(std::int32_t drive_index) {
  return drive_index >= 0 && static_cast<std::size_t>(drive_index) < Drives.size()
             ? Drives[static_cast<std::size_t>(drive_index)].Letter
             : 0;
}

bool HeldServes(std::int32_t drive_index) {
  return Held.volume && Held.drive_index == drive_index && Held.letter == LetterOf(drive_index) &&
         Held.writes == TBuffer::WriteCount();
}

// The bitmap window a file's clusters are checked in: the run's, kept with its volume, or else
// one of the file's own, made in own.
BitmapWindow &BitmapFor(NtfsVolume &volume, std::optional<BitmapWindow> &own) {
  if (HoldVolume && Held.volume.get() == &volume) {
    if (!Held.bitmap)
      Held.bitmap = std::make_unique<BitmapWindow>(volume, kRunBitmapWindow * volume.ClusterSize());
    return *Held.bitmap;
  }
  return own.emplace(volume, kFileBitmapWindow * volume.ClusterSize());
}

// The engine's volume keeps the boot sector and MFT figures of the last file restored, also
// when the file was read through the run's own volume.
void KeepFigures(const NtfsVolume &volume) {
  NtfsVolume &engine = Ntfs();
  if (&volume == &engine)
    return;
  engine.NtfsBoot = volume.NtfsBoot;
  engine.MftRecordSize = volume.MftRecordSize;
  engine.MftRecordCount = volume.MftRecordCount;
}

// The volume the file's drive is read through, its MFT loaded: during a restore run the run's
// own volume (opened now unless it already serves the drive), otherwise the engine's volume,
// closed by closer when the restore returns. Null when the drive cannot be read or (with
// mft_loaded false) its MFT cannot be loaded.
NtfsVolume *VolumeFor(std::int32_t drive_index, std::optional<VolumeCloser> &closer,
                      bool &mft_loaded) {
  if (HoldVolume && HeldServes(drive_index)) {
    Held.volume->StartAgain();
    KeepFigures(*Held.volume);
    return Held.volume.get();
  }
  NtfsVolume *volume = &Ntfs();
  if (HoldVolume) {
    Held = HeldVolume{drive_index, LetterOf(drive_index), TBuffer::WriteCount(),
                      std::make_unique<NtfsVolume>(), nullptr};
    volume = Held.volume.get();
  }
  if (!volume->OpenNtfsVolume(drive_index)) {
    Held = HeldVolume{};
    return nullptr;
  }
  if (!HoldVolume)
    closer.emplace(*volume);
  mft_loaded = volume->LoadMft();
  KeepFigures(*volume);
  if (!mft_loaded) {
    Held = HeldVolume{};
    return nullptr;
  }
  return volume;
}

// The record at the file's number still holds the deleted file the scan found: not in use,
// not a folder, with the file's name and parent. A record taken by another file since the
// scan would restore that file's bytes under this one's name.
bool StillTheDeletedFile(const FileRecord &record, const AttributeList &attributes,
                         const FoundFile &file) {
  if (RecordFlags(record.bytes) & (kRecordInUse | kRecordIsDirectory))
    return false;
  return CutText(PickFileName(attributes), kNameCapacity) == file.Name &&
         ParentOfRecord(attributes) == file.ParentId;
}

// A resident value written whole.
DataResult WriteResident(DataSink &sink, std::span<const std::byte> value, int &write_error) {
  if (sink.WriteAt(value, 0))
    return DataResult::kComplete;
  write_error = errno;
  return DataResult::kWriteFailed;
}

// A found file's record read again, with its attributes and its unnamed $DATA attribute.
struct RecordData {
  std::optional<FileRecord> record;
  AttributeList attributes;
  std::optional<Attribute> data;
};

// Reads the file's record into found and checks that it still holds the deleted file; 0 when
// its data may be read, else the message that says why not (msg::kEntryReused when another
// file has taken the record).
int ReadRecordData(NtfsVolume &volume, const FoundFile &file, RecordData &found) {
  found.record = volume.ReadFileRecord(file.EntryNo);
  if (!found.record)
    return msg::kRecordUnreadable;
  found.attributes.Assign(found.record->bytes);
  if (!StillTheDeletedFile(*found.record, found.attributes, file))
    return msg::kEntryReused;
  found.data = found.attributes.Find(kAttrData, 0);
  return found.data ? 0 : msg::kNoDataStream;
}

// The data of the checked record written to sink, up to size bytes.
DataResult WriteData(NtfsVolume &volume, const Attribute &data, std::int64_t size, DataSink &sink,
                     int &write_error) {
  if (!data.NonResident())
    return WriteResident(sink, data.Value(), write_error);
  std::optional<BitmapWindow> own_bitmap;
  return DataRestore(volume, BitmapFor(volume, own_bitmap), data, size, sink).Run(write_error);
}

// The record still holds the lost file the deep scan found: a file, with its name and size.
bool StillTheLostFile(std::span<const std::byte> record, const AttributeList &attributes,
                      const FoundFile &file) {
  if (RecordFlags(record) & kRecordIsDirectory)
    return false;
  const auto data = attributes.Find(kAttrData, 0);
  const std::uint64_t size = data ? AttributeDataSize(*data) : 0;
  return CutText(PickFileName(attributes), kNameCapacity) == file.Name &&
         size == static_cast<std::uint64_t>(file.Size);
}

// The volume of the file's drive with its MFT loaded (the run's held one, or one closer closes),
// or nullptr with the message that says why in refusal; a box tells when the MFT cannot load.
NtfsVolume *VolumeToRestoreFrom(const FoundFile &file, std::optional<VolumeCloser> &closer,
                                int &refusal) {
  if (LetterOf(file.DriveIndex) == 0) {
    refusal = msg::kDriveGone;
    return nullptr;
  }
  bool mft_loaded = true;
  NtfsVolume *volume = VolumeFor(file.DriveIndex, closer, mft_loaded);
  if (volume == nullptr) {
    if (!mft_loaded)
      CurrentHost().show_box(kCannotLoadMft, kError);
    refusal = mft_loaded ? msg::kDriveUnreadable : msg::kRecordUnreadable;
  }
  return volume;
}

// The first wanted bytes of a carved file, from the clusters the carver recorded; whole when all
// could be read and the bitmap still marks them free.
DataCopy CopyCarvedNtfsData(NtfsVolume &volume, const FoundFile &file, std::int64_t wanted,
                            DataSink &sink) {
  std::optional<BitmapWindow> own_bitmap;
  BitmapWindow &bitmap = BitmapFor(volume, own_bitmap);
  CarvedClusters clusters;
  clusters.cluster_bytes = volume.ClusterSize();
  clusters.read = [&volume](std::uint64_t lcn, std::span<std::byte> out) -> std::int64_t {
    return lcn < volume.ReadableClusters() && volume.ReadClusters(1, out, lcn)
               ? static_cast<std::int64_t>(out.size())
               : 0;
  };
  clusters.free = [&bitmap](std::uint64_t lcn) {
    std::uint64_t free = 0, used = 0;
    return bitmap.Count(lcn, 1, free, used) && used == 0;
  };
  return CopyCarvedData(file, wanted, clusters, sink);
}

// The record of a file the deep scan found in a lost place, read again into found, checked to
// still hold it; 0 when its data may be read, else the message that says why not.
int ReadLostRecordData(NtfsVolume &volume, const FoundFile &file, RecordData &found) {
  auto record = ReadLostRecord(volume, file);
  if (!record)
    return msg::kRecordUnreadable;
  found.record = FileRecord{std::move(record->bytes)};
  found.attributes.Assign(found.record->bytes);
  if (!StillTheLostFile(found.record->bytes, found.attributes, file))
    return msg::kEntryReused;
  found.data = found.attributes.Find(kAttrData, 0);
  return found.data ? 0 : msg::kNoDataStream;
}

RestoreOutcome RestoreRecordData(NtfsVolume &volume, const AttributeList &attributes,
                                 const FoundFile &file, const std::string &path);

} // namespace

void HoldNtfsVolume(bool hold) {
  HoldVolume = hold;
  Held = HeldVolume{};
}

RestoreOutcome RestoreNtfsFile(const FoundFile &file, const std::string &path) {
  std::optional<VolumeCloser> volume_closer;
  int refusal = 0;
  NtfsVolume *volume = VolumeToRestoreFrom(file, volume_closer, refusal);
  if (volume == nullptr)
    return ReportNotRestored(refusal, path);
  const auto record = volume->ReadFileRecord(file.EntryNo);
  if (!record)
    return ReportNotRestored(msg::kRecordUnreadable, path);
  const AttributeList attributes(record->bytes);
  if (!StillTheDeletedFile(*record, attributes, file))
    return ReportNotRestored(msg::kEntryReused, path, RestoreOutcome::kRefused);
  return RestoreRecordData(*volume, attributes, file, path);
}

RestoreOutcome RestoreCarvedNtfsFile(const FoundFile &file, const std::string &path) {
  std::optional<VolumeCloser> volume_closer;
  int refusal = 0;
  NtfsVolume *volume = VolumeToRestoreFrom(file, volume_closer, refusal);
  if (volume == nullptr)
    return ReportNotRestored(refusal, path);
  return RestoreInto(path, file.Size, kWarning, [&](DataSink &sink) {
    return CopyCarvedNtfsData(*volume, file, file.Size, sink);
  });
}

RestoreOutcome RestoreLostNtfsFile(const FoundFile &file, const std::string &path) {
  std::optional<VolumeCloser> volume_closer;
  int refusal = 0;
  NtfsVolume *volume = VolumeToRestoreFrom(file, volume_closer, refusal);
  if (volume == nullptr)
    return ReportNotRestored(refusal, path);
  RecordData found;
  if (const int change = ReadLostRecordData(*volume, file, found);
      change == msg::kRecordUnreadable || change == msg::kEntryReused)
    return ReportNotRestored(change, path,
                             change == msg::kEntryReused ? RestoreOutcome::kRefused
                                                         : RestoreOutcome::kNotRestored);
  return RestoreRecordData(*volume, found.attributes, file, path);
}

namespace {

RestoreOutcome RestoreRecordData(NtfsVolume &volume, const AttributeList &attributes,
                                 const FoundFile &file, const std::string &path) {
  const auto data = attributes.Find(kAttrData, 0);
  if (!data)
    return ReportNotRestored(msg::kNoDataStream, path);
  return RestoreInto(path, file.Size, kInformation, [&](DataSink &sink) {
    int write_error = 0;
    const DataResult result = WriteData(volume, *data, file.Size, sink, write_error);
    if (result == DataResult::kWriteFailed)
      return DataCopy{false, write_error != 0 ? write_error : EIO};
    return DataCopy{result == DataResult::kComplete, 0};
  });
}

} // namespace

RestoreOutcome ReadNtfsFileData(const FoundFile &file, std::size_t limit,
                                std::vector<std::byte> &out) {
  out.clear();
  if (LetterOf(file.DriveIndex) == 0)
    return RestoreOutcome::kNotRestored;
  // A volume of its own: the engine's volume and the figures it keeps stay as they are.
  NtfsVolume volume;
  if (!volume.OpenNtfsVolume(file.DriveIndex))
    return RestoreOutcome::kNotRestored;
  const VolumeCloser closer(volume);
  if (!volume.LoadMft())
    return RestoreOutcome::kNotRestored;
  MemorySink sink(out, limit);
  const std::int64_t size = std::min<std::int64_t>(file.Size, static_cast<std::int64_t>(limit));
  if (file.Origin == FileOrigin::kCarved)
    return CopyCarvedNtfsData(volume, file, size, sink).complete ? RestoreOutcome::kRestored
                                                                 : RestoreOutcome::kPartlyRestored;
  RecordData found;
  const int refusal = file.Origin == FileOrigin::kLost ? ReadLostRecordData(volume, file, found)
                                                       : ReadRecordData(volume, file, found);
  if (refusal != 0)
    return refusal == msg::kEntryReused ? RestoreOutcome::kRefused : RestoreOutcome::kNotRestored;
  int write_error = 0;
  if (WriteData(volume, *found.data, size, sink, write_error) == DataResult::kComplete)
    return RestoreOutcome::kRestored;
  return RestoreOutcome::kPartlyRestored;
}

} // namespace vantrel
