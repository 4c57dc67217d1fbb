// Restore of a found NTFS file: resident data, allocated clusters, sparse runs and
// LZNT1-compressed units, written to a new file and cut at the file's size.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include "engine/host.h"
#include "engine/lznt1.h"
#include "engine/ntfs_mft.h"
#include "engine/ntfs_unit.h"
#include "engine/undelete_unit.h"
#include "i18n/lang_text.h"

namespace vantrel {

namespace {

// Clusters of a compression unit.
constexpr std::uint64_t kUnitClusters = 16;
constexpr std::uint64_t kProgressEvery = 500;
constexpr int kPercent = 100;

// Closes a descriptor when the restore returns.
class FileCloser {
public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() { ::close(fd_); }
  FileCloser(const FileCloser &) = delete;
  FileCloser &operator=(const FileCloser &) = delete;

private:
  int fd_;
};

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

// Writes bytes at position; yields how many the system took.
std::uint64_t WriteAt(int fd, std::span<const std::byte> bytes, std::int64_t position) {
  std::uint64_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(position + static_cast<std::int64_t>(done)));
    if (put <= 0)
      break;
    done += static_cast<std::uint64_t>(put);
  }
  return done;
}

// The clusters of a non-resident $DATA attribute written in order. Allocated clusters are
// written as they are; sparse runs become holes (they read as zeros); in a compressed
// attribute a sparse run that starts inside a compression unit marks the unit's clusters
// before it as LZNT1 data, which replace what was written for them by the unit's
// decompressed content.
class DataRestore {
public:
  DataRestore(NtfsVolume &volume, const Attribute &data, std::int64_t size, int fd)
      : volume_(volume), runs_(volume.Runs(data)), cluster_(volume.ClusterSize()),
        compressed_((data.Flags() & kAttributeCompressed) != 0), size_(size), fd_(fd),
        remaining_(data.ClusterCount()), buffer_(cluster_) {}

  // Writes the clusters; false when the runs do not cover them all (the rest is missing) or
  // lead past the end of the volume's source.
  bool Run() {
    bool covered = true;
    while (remaining_ > 0 && !StopRequested && !Complete()) {
      const auto hit = runs_.LookupRun(vcn_);
      if (!hit || (hit->lcn != 0 && hit->lcn >= volume_.ReadableClusters())) {
        covered = false;
        break;
      }
      if (hit->lcn != 0)
        AllocatedCluster(hit->lcn);
      else if (compressed_ && vcn_ % kUnitClusters != 0)
        CompressedUnit(hit->left);
      else
        SparseRun(hit->left);
      if (vcn_ % kProgressEvery == 0 && BytesTotal > 0)
        ShowProgress();
    }
    // Trailing holes give the file its length.
    const bool sized = ::ftruncate(fd_, written_) == 0;
    return covered && sized;
  }

private:
  // Nothing more can be written: the file has its size, and the compression unit under way
  // (whose sparse tail would replace what was written for it) is finished. Walking the rest of
  // a run list that claims far more clusters would be work without output.
  bool Complete() const { return written_ >= size_ && (!compressed_ || vcn_ % kUnitClusters == 0); }

  // Bytes of a piece of length bytes that still belong to the file.
  std::uint64_t Wanted(std::uint64_t bytes) const {
    return written_ >= size_
               ? 0
               : std::min<std::uint64_t>(bytes, static_cast<std::uint64_t>(size_ - written_));
  }

  void Put(std::span<const std::byte> bytes) {
    CurrentHost().pump();
    written_ += static_cast<std::int64_t>(WriteAt(fd_, bytes, written_));
    AddBytesDone(static_cast<std::int64_t>(bytes.size()));
  }

  void PutHole(std::uint64_t bytes) {
    CurrentHost().pump();
    written_ += static_cast<std::int64_t>(bytes);
    AddBytesDone(static_cast<std::int64_t>(bytes));
  }

  void StartUnitIfAligned() {
    if (vcn_ % kUnitClusters != 0)
      return;
    unit_data_.clear();
    unit_start_ = written_;
  }

  void AllocatedCluster(std::uint64_t lcn) {
    if (!volume_.ReadClusters(1, buffer_, lcn))
      std::fill(buffer_.begin(), buffer_.end(), std::byte{0});
    if (compressed_) {
      StartUnitIfAligned();
      unit_data_.insert(unit_data_.end(), buffer_.begin(), buffer_.end());
    }
    Put(std::span<const std::byte>(buffer_).first(Wanted(cluster_)));
    ++vcn_;
    --remaining_;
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
    const std::uint64_t in_unit = kUnitClusters - vcn_ % kUnitClusters;
    AddBytesDone(unit_start_ - written_);
    written_ = unit_start_;
    std::vector<std::byte> out(kUnitClusters * cluster_);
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
  const int fd_;
  std::uint64_t vcn_ = 0;
  std::uint64_t remaining_;
  std::int64_t written_ = 0;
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
  std::uint64_t writes = 0;  // TBuffer::WriteCount() when opened
  std::unique_ptr<NtfsVolume> volume;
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

} // namespace

void HoldNtfsVolume(bool hold) {
  HoldVolume = hold;
  Held = HeldVolume{};
}

std::int32_t RestoreNtfsFile(const FoundFile &file, const std::string &path) {
  std::string error;
  const int fd = CreateDestinationFile(path, error);
  if (fd < 0) {
    out_text(LangText(72) + error, kError, false);
    return 0;
  }
  FileCloser file_closer(fd);
  NtfsVolume *volume = HoldVolume && HeldServes(file.DriveIndex) ? Held.volume.get() : nullptr;
  std::optional<VolumeCloser> volume_closer;
  if (volume != nullptr) {
    volume->ShowErrorsAgain();
  } else {
    if (HoldVolume) {
      Held = HeldVolume{file.DriveIndex, LetterOf(file.DriveIndex), TBuffer::WriteCount(),
                        std::make_unique<NtfsVolume>()};
      volume = Held.volume.get();
    } else {
      volume = &Ntfs();
    }
    if (!volume->OpenNtfsVolume(file.DriveIndex)) {
      Held = HeldVolume{};
      return 0;
    }
    if (!HoldVolume)
      volume_closer.emplace(*volume);
    const bool loaded = volume->LoadMft();
    KeepFigures(*volume);
    if (!loaded) {
      Held = HeldVolume{};
      out_text(kCannotLoadMft, kError, true);
      return 1;
    }
  }
  KeepFigures(*volume);
  const auto record = volume->ReadFileRecord(file.EntryNo);
  if (!record)
    return 0;
  const auto data = FindAttribute(record->bytes, kAttrData, 0);
  if (!data)
    return 0;
  bool complete = true;
  if (data->NonResident())
    complete = DataRestore(*volume, *data, file.Size, fd).Run();
  else
    WriteAt(fd, data->Value(), 0);
  if (StopRequested)
    out_text(LangText(73) + path, kInformation, false);
  else if (!complete)
    out_text(LangText(72) + "part of the data cannot be located or written: " + path, kError,
             false);
  else
    out_text(LangText(74) + path, kInformation, false);
  return 1;
}

} // namespace vantrel
