/*
 * Fills the global Drives list from the letter table and words the messages about sources that
 * cannot be opened or written. BuildDrives rebuilds the table first, turns its errors into text,
 * then passes each entry to DescribeDrive. That sizes the volume through ReadVolumeFigures, which
 * picks a reader by file-system name: FAT is counted here from the table on disk, while NTFS and
 * exFAT get their free space through helpers opened by drive letter. Figures left at zero mean
 * unknown, and a zero total drops the drive from the list.
 */
#include "engine/drive_list.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <span>

#include "engine/cluster_size.h"
#include "engine/exfat_geometry.h"
#include "engine/fat_layout.h"
#include "engine/host.h"
#include "engine/le_reader.h"
#include "engine/ntfs_layout.h"
#include "engine/ntfs_unit.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"
#include "platform/volume_source.h"

namespace vantrel {

namespace {

constexpr std::int64_t kMebibyte = 1048576;

// The bytes [position, position + size) of the source, cut at its end: a size read from the
// volume can claim far more than the source holds.
std::vector<std::byte> ReadRegion(VolumeSource &source, std::uint64_t position,
                                  std::uint64_t size) {
  const std::uint64_t total = source.Size();
  // The position is compared before subtracting because the values are unsigned and would wrap.
  // With 1000 bytes in the source, a request for 500 at 900 gets a buffer of 100, and one at 1000
  // gets an empty buffer.
  std::vector<std::byte> bytes(position < total ? std::min(size, total - position) : 0);
  const std::int64_t got = source.ReadAt(position, bytes);
  // Shrinking to what was really read lets the readers built on these bytes see missing fields as
  // absent instead of as zeros. A failed read gives an empty vector.
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

// Entry width in bits of a FAT volume by its reported name.
unsigned FatWidth(const std::string &name) {
  if (name == "FAT12")
    return 12;
  if (name == "FAT32")
    return 32;
  // FAT16 and any name not matched above are counted with 16-bit entries.
  return 16;
}

std::uint64_t CountFreeFatEntries(const std::vector<std::byte> &table, unsigned width,
                                  std::uint64_t clusters) {
  const LeReader entries(table);
  std::uint64_t free = 0;
  // Data clusters are numbered from 2, the first two table entries being reserved, so 100 clusters
  // occupy entries 2 to 101.
  for (std::uint64_t cluster = 2; cluster < clusters + 2; ++cluster) {
    std::optional<std::uint32_t> entry;
    if (width == 12) {
      // Two 12-bit entries share three bytes. Cluster 2 is the low 12 bits of the pair at byte 3,
      // and cluster 3 is the high 12 bits of the pair at byte 4.
      const auto pair = entries.U16(cluster + cluster / 2);
      if (pair)
        entry = (cluster & 1) ? (*pair >> 4) : (*pair & fat::kFat12Mask);
    } else if (width == 16) {
      entry = entries.U16(cluster * 2);
    } else {
      // The top four bits of a FAT32 entry are reserved and may be set on a free cluster, so they
      // are masked off before the test for zero.
      const auto value = entries.U32(cluster * 4);
      if (value)
        entry = *value & fat::kFat32Mask;
    }
    // A table cut short ends the count, so clusters without an entry are not reported as free.
    if (!entry)
      break;
    if (*entry == 0)
      ++free;
  }
  return free;
}

VolumeFigures FatFigures(VolumeSource &source, const LeReader &boot, const std::string &name) {
  VolumeFigures figures;
  const std::uint32_t bytes_per_sector = boot.U16(bpb::kBytesPerSector).value_or(0);
  const std::uint32_t per_cluster = boot.U8(bpb::kSectorsPerCluster).value_or(0);
  // Both values are divisors further down; a boot sector without them leaves every figure at zero.
  if (bytes_per_sector == 0 || per_cluster == 0)
    return figures;
  // FAT keeps a 16-bit and a 32-bit count and uses the wide one when the narrow one is zero. The
  // dereference is valid because a missing field already counted as zero.
  const std::uint64_t total = boot.U16(fat::kTotalSectors16).value_or(0) != 0
                                  ? *boot.U16(fat::kTotalSectors16)
                                  : boot.U32(fat::kTotalSectors32).value_or(0);
  const std::uint64_t fat_sectors = boot.U16(fat::kTableSectors16).value_or(0) != 0
                                        ? *boot.U16(fat::kTableSectors16)
                                        : boot.U32(fat::kTableSectors32).value_or(0);
  // Rounds the root directory up to whole sectors: 512 entries of 32 bytes in 512-byte sectors
  // take 32. FAT32 records zero entries here, as its root lies in ordinary clusters.
  const std::uint64_t root_sectors =
      (boot.U16(fat::kRootEntryCount).value_or(0) * std::uint64_t{fat::kEntryBytes} +
       bytes_per_sector - 1) /
      bytes_per_sector;
  const std::uint64_t meta = boot.U16(fat::kReservedSectors).value_or(0) +
                             boot.U8(fat::kTableCount).value_or(0) * fat_sectors + root_sectors;
  // Keeps the unsigned subtraction below from wrapping when the metadata claims more sectors than
  // the volume has.
  if (total <= meta)
    return figures;
  // Sectors at the end that do not fill a cluster are dropped by the division.
  const std::uint64_t clusters = (total - meta) / per_cluster;
  figures.cluster_size = static_cast<std::int32_t>(bytes_per_sector * per_cluster);
  figures.total_bytes = static_cast<std::int64_t>(clusters * figures.cluster_size);
  // Only the first table copy is read; it starts right after the reserved sectors.
  const auto table = ReadRegion(
      source, std::uint64_t{boot.U16(fat::kReservedSectors).value_or(0)} * bytes_per_sector,
      fat_sectors * bytes_per_sector);
  figures.free_bytes =
      static_cast<std::int64_t>(CountFreeFatEntries(table, FatWidth(name), clusters)) *
      figures.cluster_size;
  return figures;
}

std::int64_t NtfsClusterSize(const LeReader &boot) {
  const std::uint32_t bytes_per_sector = boot.U16(bpb::kBytesPerSector).value_or(0);
  return std::int64_t{bytes_per_sector} *
         SectorsPerClusterFromBoot(boot.U8(bpb::kSectorsPerCluster).value_or(0));
}

VolumeFigures NtfsFigures(const LetterEntry &entry, const LeReader &boot) {
  VolumeFigures figures;
  const std::int64_t cluster_size = NtfsClusterSize(boot);
  const std::uint64_t sectors = boot.U64(ntfs::kTotalSectors).value_or(0);
  const std::uint32_t bytes_per_sector = boot.U16(bpb::kBytesPerSector).value_or(0);
  // A boot sector can claim sizes no volume has; those leave the figures unknown.
  std::uint64_t bytes = 0;
  // All limits are tested before the narrowing casts below. The product can fit 64 unsigned bits
  // and still be too large for the signed result: 2^48 sectors of 32768 bytes make 2^63, which the
  // last test refuses.
  if (cluster_size <= 0 || cluster_size > std::numeric_limits<std::int32_t>::max() ||
      bytes_per_sector == 0 || sectors > (std::uint64_t{1} << 48) ||
      __builtin_mul_overflow(sectors, std::uint64_t{bytes_per_sector}, &bytes) ||
      bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return figures;
  figures.cluster_size = static_cast<std::int32_t>(cluster_size);
  const std::uint64_t clusters = bytes / static_cast<std::uint64_t>(cluster_size);
  figures.total_bytes =
      static_cast<std::int64_t>(clusters * static_cast<std::uint64_t>(cluster_size));
  // The free count is looked up by letter, not taken from the boot sector, and becomes 0 when it
  // cannot be had.
  figures.free_bytes = NtfsFreeBytes(entry.letter).value_or(0);
  return figures;
}

// Total bytes of the cluster heap and free bytes from the allocation bitmap.
VolumeFigures ExfatFigures(const LetterEntry &entry) {
  VolumeFigures figures;
  ExfatVolume volume;
  // The volume is opened anew by its letter. If that fails the total stays zero and DescribeDrive
  // leaves the drive out.
  if (!volume.Open(entry.letter))
    return figures;
  const ExfatGeometry &geometry = volume.geometry();
  if (geometry.ClusterBytes() > std::numeric_limits<std::int32_t>::max())
    return figures;
  figures.cluster_size = static_cast<std::int32_t>(geometry.ClusterBytes());
  figures.total_bytes = std::int64_t{geometry.cluster_count} * geometry.ClusterBytes();
  figures.free_bytes = static_cast<std::int64_t>(volume.FreeClusters()) * geometry.ClusterBytes();
  return figures;
}

} // namespace

VolumeFigures ReadVolumeFigures(const LetterEntry &entry) {
  // A locked volume is answered from the table's recorded length, before any attempt to open it.
  if (entry.locked) {
    VolumeFigures known;
    known.total_bytes = static_cast<std::int64_t>(entry.where.length);
    return known;
  }
  int error = 0;
  const auto source = OpenVolumeSource(entry.where, false, error);
  if (!source)
    return {};
  const auto boot_bytes = ReadRegion(*source, 0, bpb::kBootSectorBytes);
  const LeReader boot(boot_bytes);
  const std::string fs = DriveFileSystemName(entry.file_system_name);
  // The reported name is passed on instead of fs, because fs has already folded FAT12 into FAT and
  // FatWidth must tell them apart.
  if (fs == "FAT" || fs == "FAT32")
    return FatFigures(*source, boot, entry.file_system_name);
  if (fs == "NTFS")
    return NtfsFigures(entry, boot);
  if (fs == "exFAT")
    return ExfatFigures(entry);
  // Without a known file system the whole source counts as the total, and cluster size and free
  // space stay zero.
  VolumeFigures raw;
  raw.total_bytes = static_cast<std::int64_t>(source->Size());
  return raw;
}

std::shared_ptr<const VolumeIdentity> IdentityOf(const VolumeLocation &where) {
  // The memory buffer enters as a bare address that only identifies it; the identity does not keep
  // the buffer alive.
  return std::make_shared<const VolumeIdentity>(
      VolumeIdentity{where.source, where.offset, where.memory.get()});
}

std::string DriveFileSystemName(const std::string &volume_name) {
  std::string upper = volume_name;
  for (char &c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The order matters: both EXFAT and FAT32 contain FAT, so the longer names must be tried first.
  if (upper.find("EXFAT") != std::string::npos)
    return "exFAT";
  if (upper.find("FAT32") != std::string::npos)
    return "FAT32";
  if (upper.find("FAT") != std::string::npos)
    return "FAT";
  if (upper.find("NTFS") != std::string::npos)
    return "NTFS";
  return {};
}

std::optional<DriveInfo> DescribeDrive(const LetterEntry &entry) {
  const VolumeFigures figures = ReadVolumeFigures(entry);
  const std::int64_t size_mb = figures.total_bytes / kMebibyte;
  if (size_mb <= 0)
    return std::nullopt;
  DriveInfo drive;
  // Letters are compared in lower case. A removable a, b or c gives 0, a removable e gives 2, and
  // a fixed drive gives 1 whatever its letter.
  drive.Kind = entry.removable ? (entry.letter <= 'c' ? 0 : 2) : 1;
  drive.Checked = entry.letter == 'c' && !entry.locked;
  drive.Locked = entry.locked;
  drive.SizeMB = static_cast<double>(size_mb);
  drive.ClusterSize = figures.cluster_size;
  drive.Letter = entry.letter;
  drive.TotalBytes = figures.total_bytes;
  drive.FreeBytes = figures.free_bytes;
  drive.FileSystem = DriveFileSystemName(entry.file_system_name);
  drive.Volume = IdentityOf(entry.where);
  return drive;
}

void ReportOtherFileSystem(const LetterEntry &entry) {
  if (entry.other_type.empty())
    return;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(entry.letter)));
  out_text(LangText(msg::kOtherFileSystem) + letter + ": (" + entry.where.source + ") " +
               entry.other_type,
           kInformation, false);
}

namespace {

// Why a container's parent image kept it from opening, after the container's kind.
std::string ParentText(const SourceError &error) {
  switch (error.parent) {
  case ContainerFailure::Parent::kNone:
    return {};
  case ContainerFailure::Parent::kMissing:
    return ": " + LangText(msg::kParentImageMissing) + error.parent_name;
  case ContainerFailure::Parent::kNotItsParent:
    return ": " + LangText(msg::kParentImageMismatch) + error.parent_name;
  case ContainerFailure::Parent::kTooDeep:
    return ": " + LangText(msg::kParentChainTooDeep) + error.parent_name;
  }
  // Reached only by a value outside the enumeration, since each named case returns above.
  return {};
}

} // namespace

std::string SourceErrorText(const SourceError &error) {
  switch (error.kind) {
  case SourceError::Kind::kUnopenable:
    // A detail text takes precedence over the system's text for the error number. Parent and
    // version notes follow it inside the same brackets, each led by a colon.
    return LangText(msg::kSourceUnopenable) + error.source + " (" +
           (error.detail.empty() ? std::string(std::strerror(error.error_number)) : error.detail) +
           ParentText(error) +
           (error.later_version ? ": " + LangText(msg::kLaterFormatVersion) : std::string()) + ")";
  case SourceError::Kind::kNotImage:
    return LangText(msg::kSourceNotImage) + error.source;
  case SourceError::Kind::kNoLetterLeft:
    return LangText(msg::kNoDriveLetterLeft) + error.source;
  }
  return error.source;
}

std::optional<std::string> ReadOnlyRefusal(char letter) {
  const LetterEntry *entry = FindLetter(letter);
  // An unknown letter also gives no refusal, so an empty result does not prove that the drive
  // exists.
  if (entry == nullptr || SourceCanBeWritten(entry->where))
    return std::nullopt;
  return LangText(msg::kReadOnlySource) + entry->where.source;
}

void BuildDrives(const std::vector<std::string> &sources, bool include_system,
                 std::vector<std::string> &errors) {
  Drives.clear();
  std::vector<SourceError> unreadable;
  // Must come before the loop below, which walks the table this call rebuilds.
  BuildLetterTable(sources, include_system, unreadable);
  // Lines are appended, so whatever the caller already had in errors stays.
  for (const SourceError &error : unreadable)
    errors.push_back(SourceErrorText(error));
  for (const LetterEntry &entry : LetterTable()) {
    auto drive = DescribeDrive(entry);
    if (!drive)
      continue;
    ReportOtherFileSystem(entry);
    Drives.push_back(std::move(*drive));
  }
}

} // namespace vantrel
