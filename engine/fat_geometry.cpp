/*
 * Turns the boot sector held in FatBoot into byte positions, cluster counts and table-entry
 * lookups, and converts packed DOS dates. ReadFatBoot has to run first, because the boot-sector
 * values are decoded from that one shared copy on demand, and reading another volume changes every
 * result at once. Position functions combine those values into offsets that callers pass to a
 * TBuffer. Table lookups take their reader and entry width from the caller and go through
 * ReadFatEntry, which keeps a failed read apart from a stored 0.
 */
#include "engine/fat_geometry.h"

#include <algorithm>
#include <optional>

#include "engine/conversions.h"
#include "engine/fat_layout.h"
#include "engine/le_reader.h"

namespace vantrel {

std::array<std::byte, bpb::kBootSectorBytes> FatBoot{};

namespace {

// The system draws the line between 12-bit and 16-bit tables at this cluster count.
constexpr std::int64_t kFat16MinClusters = 4087;

LeReader Boot() { return LeReader(FatBoot.data(), FatBoot.size()); }

std::int64_t ReservedSectors() { return Boot().U16(fat::kReservedSectors).value_or(0); }
std::int64_t FatCount() { return Boot().U8(fat::kTableCount).value_or(0); }
std::int64_t FatSectors16() { return Boot().U16(fat::kTableSectors16).value_or(0); }
std::int64_t FatSectors32() { return Boot().U32(fat::kTableSectors32).value_or(0); }

// The allocation-table entry of cluster n; none when its bytes could not be read.
std::optional<std::uint32_t> ReadFatEntry(TBuffer &table, std::uint64_t n, unsigned width) {
  // A 12-bit entry takes one and a half bytes, so neighbours share a byte: entry 4 starts at byte
  // 6, entry 5 at byte 7.
  const std::uint64_t offset = width == 12 ? n + n / 2 : n * (width / 8);
  // Only the entry's own bytes: one past them may lie in a sector that cannot be read.
  const std::uint32_t bytes = width == 32 ? 4 : 2;
  // Bytes not read stay zero, so the 32-bit load below also works for a two-byte entry.
  std::array<std::byte, 4> raw{};
  if (table.ReadBytes(bytes, raw.data(), FatTablePosition() + static_cast<std::int64_t>(offset)) <
      bytes)
    return std::nullopt;
  std::uint32_t value = *LeReader(raw.data(), raw.size()).U32(0);
  // An even entry is the low 12 bits of its two bytes, an odd one the high 12: bytes 34 12 hex
  // give 0x234 for an even n, 0x123 for an odd one.
  if (width == 12)
    return ((n & 1) ? value >> 4 : value) & fat::kFat12Mask;
  if (width == 16)
    return value & fat::kFat16Mask;
  return value & fat::kFat32Mask;
}

// month must be 1 to 12, since it indexes the table; DosDateTime checks that before calling.
unsigned DaysInMonth(unsigned year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

} // namespace

void ReadFatBoot(TBuffer &reader) {
  // Clearing first keeps a short or failed read from leaving the previous volume's values in
  // place.
  FatBoot.fill(std::byte{0});
  reader.ReadBytes(bpb::kBootSectorBytes, FatBoot.data(), 0);
}

std::uint32_t FatBytesPerSector() { return Boot().U16(bpb::kBytesPerSector).value_or(0); }
std::uint32_t FatSectorsPerCluster() { return Boot().U8(bpb::kSectorsPerCluster).value_or(0); }
std::uint32_t FatRootEntryCount() { return Boot().U16(fat::kRootEntryCount).value_or(0); }
std::uint32_t FatRootCluster() { return Boot().U32(fat::kRootCluster).value_or(0); }

std::int64_t FatClusterBytes() {
  return std::int64_t{FatSectorsPerCluster()} * FatBytesPerSector();
}

std::int64_t FatTablePosition() { return ReservedSectors() * FatBytesPerSector(); }

std::int64_t FatRootPosition() {
  return (ReservedSectors() + FatCount() * FatSectors16()) * FatBytesPerSector();
}

std::int64_t FatRootLength() {
  return std::int64_t{FatRootEntryCount()} * std::int64_t{fat::kEntryBytes};
}

std::int64_t FatClusterPosition(std::uint64_t cluster, bool fat12_or_16) {
  const std::int64_t bytes_per_sector = FatBytesPerSector();
  // Clusters above 32 bits do not exist; keeping n small keeps the products inside 64 bits.
  const std::int64_t n = static_cast<std::int64_t>(std::min<std::uint64_t>(cluster, 0xFFFFFFFFu));
  // Cluster 2 is the first in the data area. With 1 reserved sector, two 9-sector tables, 224 root
  // entries and 512-byte sectors, it starts at sector 1 + 18 + 14 = 33, byte 16896.
  const std::int64_t cluster_sectors = (n - 2) * FatSectorsPerCluster();
  std::int64_t sectors = 0;
  if (fat12_or_16) {
    const std::int64_t root_sectors =
        bytes_per_sector == 0 ? 0 : FatRootLength() / bytes_per_sector;
    sectors = root_sectors + FatCount() * FatSectors16() + ReservedSectors() + cluster_sectors;
  } else {
    sectors = FatCount() * FatSectors32() + ReservedSectors() + cluster_sectors;
  }
  return sectors * bytes_per_sector;
}

bool IsFat1216(const DriveInfo &drive) { return drive.FileSystem == "FAT"; }

std::int64_t FatClusterCount(const DriveInfo &drive) {
  const std::int64_t per_cluster = FatSectorsPerCluster();
  const std::int64_t bytes_per_sector = FatBytesPerSector();
  if (per_cluster == 0 || bytes_per_sector == 0)
    return 0;
  return drive.TotalBytes / per_cluster / bytes_per_sector;
}

unsigned FatEntryWidth(const DriveInfo &drive) {
  if (drive.FileSystem == "FAT")
    return FatClusterCount(drive) < kFat16MinClusters ? 12 : 16;
  return 32;
}

std::uint32_t FatEndOfChain(unsigned width) {
  if (width == 12)
    return fat::kFat12EndOfChain;
  if (width == 16)
    return fat::kFat16EndOfChain;
  return fat::kFat32EndOfChain;
}

// An unreadable entry looks the same as a free one here; FatClusterIsFree tells them apart.
std::uint32_t FatEntry(TBuffer &table, std::uint64_t n, unsigned width) {
  return ReadFatEntry(table, n, width).value_or(0);
}

bool FatClusterIsFree(TBuffer &table, std::uint64_t n, unsigned width) {
  const std::optional<std::uint32_t> entry = ReadFatEntry(table, n, width);
  return entry && *entry == 0;
}

std::uint32_t NextDirCluster(TBuffer &table, std::uint32_t n, unsigned width, bool deleted) {
  const std::uint32_t next = FatEntry(table, n, width);
  // The substitute value lets a walk over a deleted directory stop on its usual end-of-chain
  // comparison. A live directory gets the 0 unchanged.
  return deleted && next == 0 ? FatEndOfChain(width) : next;
}

// The search starts above n, so 0 can only mean that none was found. An unreadable entry also
// counts as a hit, which is why CopyClusters checks the cluster again with FatClusterIsFree.
std::uint64_t NextFreeCluster(TBuffer &table, std::uint64_t n, std::uint64_t limit,
                              unsigned width) {
  for (std::uint64_t m = n + 1; m < limit; ++m)
    if (FatEntry(table, m, width) == 0)
      return m;
  return 0;
}

double DosDateTime(std::uint16_t date, std::uint16_t time) {
  if (date == 0)
    return 0;
  // Day, month and years since 1980 are packed from the low bits up: 0x585D is day 29, month 2,
  // year 44, so 29 February 2024.
  const unsigned day = date & 31;
  const unsigned month = (date >> 5) & 15;
  const unsigned year = (date >> 9) + 1980u;
  if (day == 0 || month == 0 || month > 12 || year > 2050)
    return 0;
  if (day > DaysInMonth(year, month))
    return 0;
  // Seconds are stored in steps of two, so stored values 30 and 31 give 60 and 62 and fall back to
  // midnight below.
  const unsigned seconds = (time & 31) * 2;
  const unsigned minutes = (time >> 5) & 63;
  const unsigned hours = time >> 11;
  if (seconds > 59 || minutes > 59 || hours > 23)
    return DateTimeFromCivil({year, month, day}); // the date alone, at midnight
  return DateTimeFromCivil({year, month, day, hours, minutes, seconds});
}

} // namespace vantrel
