// Recovery quality of a found FAT file and its restore: the file is taken to occupy its first
// cluster and the free clusters that follow it.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/carved_data.h"
#include "engine/data_sink.h"
#include "engine/deep_fat.h"
#include "engine/fat_layout.h"
#include "engine/fat_unit.h"
#include "engine/host.h"
#include "engine/le_reader.h"
#include "engine/undelete_unit.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"

namespace vantrel {

namespace {

constexpr int kProgressClusterStep = 500;

// A reader on the drive whose window holds at least one cluster.
std::unique_ptr<TBuffer> ClusterReader(std::unique_ptr<TBuffer> reader, char letter) {
  const std::int64_t cluster_sectors = (FatClusterBytes() + kSectorSize - 1) / kSectorSize;
  if (cluster_sectors <= ReaderBufferSectors)
    return reader;
  return std::make_unique<TBuffer>(
      letter, static_cast<std::uint16_t>(std::min<std::int64_t>(cluster_sectors, 0xFFFF)));
}

// The readers a FAT restore works with: one on the clusters (its window at least one cluster)
// and one on the allocation table, with the boot sector they were opened on.
struct FatReaders {
  std::int32_t drive_index = -1;
  char letter = 0;
  std::uint64_t writes = 0; // TBuffer::WriteCount() when opened
  std::unique_ptr<TBuffer> data;
  std::unique_ptr<TBuffer> table;
  std::unique_ptr<TBuffer> directory; // the file's directory entries, checked before a restore
  decltype(FatBoot) boot{};
  std::vector<std::byte> cluster; // one cluster's bytes on their way to the file
};

// While a restore run holds them, the readers of the last file's drive stay open, so the next
// file neither reopens the volume nor rereads its boot sector, and a cluster already in a
// window is not read again.
bool HoldReaders = false;
FatReaders HeldReaders;

// Readers on the file's drive, FatBoot set from its boot sector; false when the volume cannot
// be read.
bool OpenFatReaders(std::int32_t drive_index, FatReaders &readers) {
  const char letter = Drives[static_cast<std::size_t>(drive_index)].Letter;
  if (readers.data && readers.drive_index == drive_index && readers.letter == letter &&
      readers.writes == TBuffer::WriteCount()) {
    FatBoot = readers.boot;
    for (TBuffer *reader : {readers.data.get(), readers.table.get(), readers.directory.get()})
      reader->RestoreWindow();
    return true;
  }
  const std::uint64_t writes = TBuffer::WriteCount();
  auto data = std::make_unique<TBuffer>(letter, ReaderBufferSectors);
  if (data->State != 0)
    return false;
  ReadFatBoot(*data);
  FatReaders opened;
  opened.drive_index = drive_index;
  opened.letter = letter;
  opened.writes = writes;
  opened.data = ClusterReader(std::move(data), letter);
  opened.table = std::make_unique<TBuffer>(letter, TableBufferSectors);
  opened.directory = ClusterReader(std::make_unique<TBuffer>(letter, ReaderBufferSectors), letter);
  opened.boot = FatBoot;
  opened.cluster.resize(static_cast<std::size_t>(std::max<std::int64_t>(FatClusterBytes(), 0)));
  readers = std::move(opened);
  return true;
}

// Copies the file's first cluster and the free clusters after it to sink until wanted bytes
// are written, the volume ends or Stop is pressed. Complete when every byte came whole from a
// free cluster: a cluster in use holds another file's data now.
DataCopy CopyClusters(const FoundFile &file, std::int64_t wanted_bytes, const DriveInfo &drive,
                      FatReaders &readers, DataSink &sink) {
  const std::int64_t cluster_bytes = FatClusterBytes();
  std::vector<std::byte> &buffer = readers.cluster;
  const bool fat12_or_16 = IsFat1216(drive);
  const unsigned width = FatEntryWidth(drive);
  // Data clusters are numbered from 2: the last one is the cluster count + 1.
  const std::uint64_t limit = static_cast<std::uint64_t>(FatClusterCount(drive)) + 2;
  std::uint64_t cluster = static_cast<std::uint64_t>(file.StartCluster);
  std::int64_t written = 0;
  bool whole = true;
  for (std::uint64_t clusters = 1;; ++clusters) {
    CurrentHost().pump();
    const std::int64_t position = FatClusterPosition(cluster, fat12_or_16);
    const std::int64_t read = position < 0 || cluster >= limit
                                  ? 0
                                  : readers.data->ReadAll(static_cast<std::uint32_t>(cluster_bytes),
                                                          buffer.data(), position);
    // Zeros stand in for what could not be read, and the file no longer counts as whole.
    std::fill(buffer.begin() + read, buffer.end(), std::byte{0});
    const std::int64_t wanted = std::min(cluster_bytes, wanted_bytes - written);
    if (wanted > 0) {
      whole = whole && read >= wanted && FatClusterIsFree(*readers.table, cluster, width);
      if (!sink.WriteAt(std::span<const std::byte>(buffer).first(static_cast<std::size_t>(wanted)),
                        written))
        return {false, errno};
      written += wanted;
      BytesDone += wanted;
    }
    if (clusters % kProgressClusterStep == 0)
      ShowRestoreProgress();
    std::uint64_t next = NextFreeCluster(*readers.table, cluster, limit, width);
    if (next < 2 && cluster + 1 < limit)
      next = cluster + 1;
    if (written >= wanted_bytes || next < 2 || StopRequested)
      break;
    cluster = next;
  }
  return {written >= wanted_bytes && whole, 0};
}

// Opens readers on the file's drive: 0, or the message that says why they could not be.
int OpenReadersOfFile(const FoundFile &file, FatReaders &readers) {
  if (file.DriveIndex < 0 || static_cast<std::size_t>(file.DriveIndex) >= Drives.size())
    return msg::kDriveGone;
  if (!OpenFatReaders(file.DriveIndex, readers))
    return msg::kDriveUnreadable;
  return 0;
}

// Opens readers on the file's drive and checks that its directory entries are still the
// deleted ones the scan found. 0 when its data may be read, else the message that says why not
// (msg::kEntryReused when another file has taken the entries).
int PrepareFatRead(const FoundFile &file, FatReaders &readers) {
  if (const int refused = OpenReadersOfFile(file, readers))
    return refused;
  const DriveInfo &drive = Drives[static_cast<std::size_t>(file.DriveIndex)];
  if (FatEntryChange(file, drive, *readers.directory, *readers.table))
    return msg::kEntryReused;
  return 0;
}

RestoreOutcome RefusalOutcome(int refusal) {
  return refusal == msg::kEntryReused ? RestoreOutcome::kRefused : RestoreOutcome::kNotRestored;
}

// The entry of a lost file is still what the deep scan found there: its long-name pieces and
// short entry, from EntryOffset of cluster EntryCluster on, name a file with the same first
// cluster and size.
bool LostEntryStillThere(const FoundFile &file, const DriveInfo &drive, TBuffer &directory) {
  const std::int64_t cluster_bytes = FatClusterBytes();
  const std::int64_t position =
      FatClusterPosition(static_cast<std::uint64_t>(file.EntryCluster), IsFat1216(drive));
  if (cluster_bytes <= 0 || position < 0 || file.EntryCluster < 2 || file.EntryOffset < 0)
    return false;
  std::vector<std::byte> bytes(static_cast<std::size_t>(cluster_bytes));
  if (directory.ReadAll(static_cast<std::uint32_t>(cluster_bytes), bytes.data(), position) !=
      cluster_bytes)
    return false;
  for (auto offset = static_cast<std::size_t>(file.EntryOffset);
       offset + fat::kEntryBytes <= bytes.size(); offset += fat::kEntryBytes) {
    const LeReader entry(bytes.data() + offset, fat::kEntryBytes);
    const std::uint8_t attributes = *entry.U8(fat::kEntryAttributes);
    if (attributes == fat::kAttrLongName)
      continue;
    const std::uint32_t first =
        std::uint32_t{*entry.U16(fat::kEntryClusterHigh)} << 16 | *entry.U16(fat::kEntryClusterLow);
    return (attributes & (fat::kAttrDirectory | fat::kAttrVolumeLabel)) == 0 &&
           first == file.StartCluster && *entry.U32(fat::kEntryFileSize) == file.Size;
  }
  return false;
}

// Copies the first wanted bytes of a lost file: its chain when the table still holds one of its
// size, else the clusters from its first one on. It is whole when every cluster was read and
// (outside a chain) is free.
DataCopy CopyLostClusters(const FoundFile &file, std::int64_t wanted, const DriveInfo &drive,
                          FatReaders &readers, DataSink &sink) {
  const std::int64_t cluster_bytes = FatClusterBytes();
  const auto count = static_cast<std::uint64_t>((file.Size + cluster_bytes - 1) / cluster_bytes);
  const std::vector<std::uint32_t> chain =
      FatChainOfSize(*readers.table, drive, static_cast<std::uint32_t>(file.StartCluster), count);
  const bool fat12_or_16 = IsFat1216(drive);
  const unsigned width = FatEntryWidth(drive);
  const std::uint64_t limit = static_cast<std::uint64_t>(FatClusterCount(drive)) + 2;
  std::vector<std::byte> &buffer = readers.cluster;
  std::int64_t written = 0;
  bool whole = true;
  for (std::uint64_t i = 0; i < count && written < wanted && !StopRequested; ++i) {
    CurrentHost().pump();
    const std::uint64_t cluster =
        chain.empty() ? static_cast<std::uint64_t>(file.StartCluster) + i : chain[i];
    const std::int64_t position = FatClusterPosition(cluster, fat12_or_16);
    const std::int64_t read = position < 0 || cluster >= limit
                                  ? 0
                                  : readers.data->ReadAll(static_cast<std::uint32_t>(cluster_bytes),
                                                          buffer.data(), position);
    std::fill(buffer.begin() + read, buffer.end(), std::byte{0});
    const std::int64_t piece = std::min(cluster_bytes, wanted - written);
    whole = whole && read >= piece &&
            (!chain.empty() || FatClusterIsFree(*readers.table, cluster, width));
    if (!sink.WriteAt(std::span<const std::byte>(buffer).first(static_cast<std::size_t>(piece)),
                      written))
      return {false, errno};
    written += piece;
    BytesDone += piece;
    if ((i + 1) % kProgressClusterStep == 0)
      ShowRestoreProgress();
  }
  return {written >= wanted && whole, 0};
}

// Opens readers on the drive of a file the deep scan found and checks that the entry of a lost
// one is still there (a carved file has no entry: its clusters are all there is). 0 when its
// data may be read, else the message that says why not.
int PrepareLostFatRead(const FoundFile &file, FatReaders &readers) {
  if (const int refused = OpenReadersOfFile(file, readers))
    return refused;
  const DriveInfo &drive = Drives[static_cast<std::size_t>(file.DriveIndex)];
  if (FatClusterBytes() <= 0 ||
      (file.Origin == FileOrigin::kLost && !LostEntryStillThere(file, drive, *readers.directory)))
    return msg::kEntryReused;
  return 0;
}

// Copies the first wanted bytes of a file the deep scan found: a carved one from the clusters
// the carver recorded, a lost one as CopyLostClusters does.
DataCopy CopyFoundData(const FoundFile &file, std::int64_t wanted, const DriveInfo &drive,
                       FatReaders &readers, DataSink &sink) {
  if (file.Origin != FileOrigin::kCarved)
    return CopyLostClusters(file, wanted, drive, readers, sink);
  const std::int64_t cluster_bytes = FatClusterBytes();
  const bool fat12_or_16 = IsFat1216(drive);
  const unsigned width = FatEntryWidth(drive);
  const std::uint64_t limit = static_cast<std::uint64_t>(FatClusterCount(drive)) + 2;
  CarvedClusters clusters;
  clusters.cluster_bytes = static_cast<std::uint64_t>(cluster_bytes);
  clusters.read = [&](std::uint64_t cluster, std::span<std::byte> out) -> std::int64_t {
    const std::int64_t position = FatClusterPosition(cluster, fat12_or_16);
    if (position < 0 || cluster < 2 || cluster >= limit)
      return 0;
    return readers.data->ReadAll(static_cast<std::uint32_t>(out.size()), out.data(), position);
  };
  clusters.free = [&](std::uint64_t cluster) {
    return cluster >= 2 && cluster < limit && FatClusterIsFree(*readers.table, cluster, width);
  };
  return CopyCarvedData(file, wanted, clusters, sink);
}

} // namespace

std::int8_t CheckRecoveryQuality(TBuffer &table, std::uint32_t first, std::int64_t size) {
  if (FatBytesPerSector() == 0) {
    out_text("Division by Zero - CheckRecoveryQuality - 1", kError, false);
    return 0;
  }
  const std::int64_t cluster_bytes = FatClusterBytes();
  if (cluster_bytes <= 0) {
    out_text("Division by Zero - CheckRecoveryQuality - 2", kError, false);
    return 0;
  }
  const std::uint64_t n = static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0)) /
                              static_cast<std::uint64_t>(cluster_bytes) +
                          1;
  const DriveInfo &drive = CurrentDrive();
  const unsigned width = FatEntryWidth(drive);
  // Clusters past the volume's last one hold nothing to recover, however their entries read.
  const std::uint64_t last = static_cast<std::uint64_t>(FatClusterCount(drive)) + 1;
  std::uint64_t k = 0;
  while (k < n && first + k <= last && FatClusterIsFree(table, std::uint64_t{first} + k, width))
    ++k;
  return RoundedShare(k, n);
}

void HoldFatReaders(bool hold) {
  HoldReaders = hold;
  HeldReaders = FatReaders{};
}

RestoreOutcome RestoreFatFile(const FoundFile &file, const std::string &path) {
  FatReaders own;
  FatReaders &readers = HoldReaders ? HeldReaders : own;
  if (const int refusal = PrepareFatRead(file, readers); refusal != 0)
    return ReportNotRestored(refusal, path, RefusalOutcome(refusal));
  const DriveInfo &drive = Drives[static_cast<std::size_t>(file.DriveIndex)];
  return RestoreInto(path, file.Size, kWarning, [&](DataSink &sink) {
    return CopyClusters(file, file.Size, drive, readers, sink);
  });
}

RestoreOutcome ReadFatFileData(const FoundFile &file, std::size_t limit,
                               std::vector<std::byte> &out) {
  out.clear();
  FatReaders readers;
  const bool entry = file.Origin == FileOrigin::kEntry;
  if (const int refusal = entry ? PrepareFatRead(file, readers) : PrepareLostFatRead(file, readers);
      refusal != 0)
    return RefusalOutcome(refusal);
  MemorySink sink(out, limit);
  const std::int64_t wanted = std::min<std::int64_t>(file.Size, static_cast<std::int64_t>(limit));
  const DriveInfo &drive = Drives[static_cast<std::size_t>(file.DriveIndex)];
  const DataCopy copy = entry ? CopyClusters(file, wanted, drive, readers, sink)
                              : CopyFoundData(file, wanted, drive, readers, sink);
  if (copy.complete)
    return RestoreOutcome::kRestored;
  return RestoreOutcome::kPartlyRestored;
}

RestoreOutcome RestoreLostFatFile(const FoundFile &file, const std::string &path) {
  FatReaders own;
  FatReaders &readers = HoldReaders ? HeldReaders : own;
  if (const int refusal = PrepareLostFatRead(file, readers); refusal != 0)
    return ReportNotRestored(refusal, path, RefusalOutcome(refusal));
  const DriveInfo &drive = Drives[static_cast<std::size_t>(file.DriveIndex)];
  return RestoreInto(path, file.Size, kWarning, [&](DataSink &sink) {
    return CopyFoundData(file, file.Size, drive, readers, sink);
  });
}

} // namespace vantrel
