/*
 * Recognises an exFAT volume, works out where its regions lie and reads clusters, chains and
 * system tables from it. ExfatVolume::Open drives the sequence: it validates the boot region, or
 * its backup, through ReadExfatGeometry, sets up three readers, then scans the root directory for
 * the allocation bitmap and the up-case table. The cluster methods depend on the geometry and
 * readers set up there, and ClusterFree also on the loaded bitmap, so they are to be used only
 * after Open has succeeded. Cluster numbers start at 2 and are checked against the heap before
 * data is read.
 */
#include "engine/exfat_geometry.h"

#include <algorithm>
#include <cstring>

#include "engine/exfat_entries.h"
#include "engine/exfat_layout.h"
#include "engine/host.h"
#include "engine/le_reader.h"
#include "engine/records.h"
#include "platform/letter_table.h"

namespace vantrel {

namespace {

std::uint32_t RotateRight(std::uint32_t value) { return (value >> 1) | (value << 31); }

bool AllZero(const LeReader &boot, std::size_t offset, std::size_t length) {
  // A region too short to hold the field counts as not zero, so the check fails.
  const auto field = boot.Sub(offset, length);
  return field && std::all_of(field->bytes().begin(), field->bytes().end(),
                              [](std::byte b) { return b == std::byte{0}; });
}

bool HasJumpAndSignature(const LeReader &boot) {
  // A missing byte compares unequal to the expected value, so a truncated sector is refused
  // without a separate length test.
  for (std::size_t i = 0; i < 3; ++i)
    if (boot.U8(exfat::kJumpBoot + i) != exfat::kJumpBootValue[i])
      return false;
  return boot.U16(exfat::kBootSignature) == exfat::kBootSignatureValue;
}

// The layout fields of a boot sector whose shifts are sound; nothing when one is out of range
// or the regions overlap or leave the volume.
std::optional<ExfatGeometry> GeometryFields(const LeReader &boot) {
  // Each fallback lies outside its accepted range, so a missing field is rejected below just like
  // a bad one.
  const std::uint8_t sector_shift = boot.U8(exfat::kBytesPerSectorShift).value_or(0);
  const std::uint8_t cluster_shift = boot.U8(exfat::kSectorsPerClusterShift).value_or(0xFF);
  const std::uint8_t fats = boot.U8(exfat::kNumberOfFats).value_or(0);
  // These tests must precede the shifts that follow, which are defined only for small counts. A
  // sector shift of 9 and a cluster shift of 3 give 512-byte sectors and 4096-byte clusters.
  if (sector_shift < exfat::kMinBytesPerSectorShift ||
      sector_shift > exfat::kMaxBytesPerSectorShift ||
      cluster_shift > exfat::kMaxClusterShift - sector_shift || (fats != 1 && fats != 2))
    return std::nullopt;
  ExfatGeometry geometry;
  geometry.bytes_per_sector = std::uint32_t{1} << sector_shift;
  geometry.sectors_per_cluster = std::uint32_t{1} << cluster_shift;
  geometry.volume_sectors = boot.U64(exfat::kVolumeLength).value_or(0);
  const std::uint64_t fat_offset = boot.U32(exfat::kFatOffset).value_or(0);
  geometry.fat_sectors = boot.U32(exfat::kFatLength).value_or(0);
  geometry.heap_offset = boot.U32(exfat::kClusterHeapOffset).value_or(0);
  geometry.cluster_count = boot.U32(exfat::kClusterCount).value_or(0);
  geometry.root_cluster = boot.U32(exfat::kRootCluster).value_or(0);
  geometry.second_fat_active =
      fats == 2 && (boot.U16(exfat::kVolumeFlags).value_or(0) & exfat::kVolumeFlagActiveFat);
  // The stored offset points at the active table, while the local fat_offset keeps the first one
  // for the layout tests below.
  geometry.fat_offset = fat_offset + (geometry.second_fat_active ? geometry.fat_sectors : 0);
  // The table has two reserved entries ahead of those for the heap's clusters.
  const std::uint64_t fat_bytes_needed =
      (std::uint64_t{geometry.cluster_count} + 2) * exfat::kFatEntryBytes;
  const std::uint64_t heap_sectors = std::uint64_t{geometry.cluster_count} << cluster_shift;
  // Requires the regions in order: both boot regions, the tables, then the heap, all within the
  // volume. The last condition keeps byte positions inside a signed 64-bit value; with 512-byte
  // sectors it allows fewer than 2^54 of them.
  const bool sound = fat_offset >= 2 * exfat::kBootRegionSectors &&
                     geometry.fat_sectors * geometry.bytes_per_sector >= fat_bytes_needed &&
                     geometry.heap_offset >= fat_offset + fats * geometry.fat_sectors &&
                     geometry.cluster_count > 0 &&
                     geometry.cluster_count <= exfat::kMaxClusterCount &&
                     geometry.heap_offset + heap_sectors <= geometry.volume_sectors &&
                     geometry.InHeap(geometry.root_cluster) &&
                     geometry.volume_sectors < (std::uint64_t{1} << (63 - sector_shift));
  if (!sound)
    return std::nullopt;
  return geometry;
}

} // namespace

std::int64_t ExfatGeometry::FatEntryPosition(std::uint32_t cluster) const {
  // No range check is made here, so the caller must pass a cluster of the heap. Cluster 5 lies 20
  // bytes into the active table.
  return static_cast<std::int64_t>(fat_offset * bytes_per_sector +
                                   std::uint64_t{cluster} * exfat::kFatEntryBytes);
}

bool HasExfatName(std::span<const std::byte> boot_sector) {
  const std::size_t length = std::strlen(exfat::kFileSystemNameValue);
  // The length is tested first so that the comparison cannot read past a short sector.
  return boot_sector.size() >= exfat::kFileSystemName + length &&
         std::memcmp(boot_sector.data() + exfat::kFileSystemName, exfat::kFileSystemNameValue,
                     length) == 0;
}

std::uint32_t ExfatBootChecksum(std::span<const std::byte> sectors) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < sectors.size(); ++i) {
    // The skipped offsets are the volume flags and the percentage in use, which change while a
    // volume is used without the checksum being rewritten. They count from the start of the span,
    // which must therefore begin at the boot sector.
    if (std::find(std::begin(exfat::kChecksumSkipped), std::end(exfat::kChecksumSkipped), i) !=
        std::end(exfat::kChecksumSkipped))
      continue;
    sum = RotateRight(sum) + std::to_integer<std::uint32_t>(sectors[i]);
  }
  return sum;
}

std::optional<ExfatGeometry> CheckExfatBootRegion(std::span<const std::byte> region) {
  const LeReader boot(region);
  // Identity comes first, then the layout, and the checksum last, because its position depends on
  // the sector size found in the layout.
  if (!HasJumpAndSignature(boot) || !HasExfatName(region) ||
      !AllZero(boot, exfat::kMustBeZero, exfat::kMustBeZeroBytes))
    return std::nullopt;
  std::optional<ExfatGeometry> geometry = GeometryFields(boot);
  if (!geometry)
    return std::nullopt;
  const std::uint64_t sector = geometry->bytes_per_sector;
  // Guards the slices below, which need the region complete up to and including the checksum
  // sector.
  if (region.size() < exfat::kBootRegionSectors * sector)
    return std::nullopt;
  const std::uint32_t checksum = ExfatBootChecksum(region.first(exfat::kChecksumSector * sector));
  const LeReader checksums = *boot.Sub(exfat::kChecksumSector * sector, sector);
  // The checksum sector repeats one 32-bit value throughout, 128 times in a 512-byte sector, and
  // every copy must match.
  for (std::uint64_t at = 0; at + 4 <= sector; at += 4)
    if (checksums.U32(at) != checksum)
      return std::nullopt;
  return geometry;
}

std::optional<ExfatGeometry> ReadExfatGeometry(const ExfatReadFn &read) {
  const auto region_at = [&read](std::uint64_t position, std::uint8_t shift) {
    // The region is 12 sectors, so a shift of 9 asks for 6144 bytes. A short read shrinks the
    // buffer and the check then refuses it.
    std::vector<std::byte> bytes(exfat::kBootRegionSectors << shift);
    const std::int64_t got = read(position, bytes);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
  };
  std::array<std::byte, 1> shift_byte{};
  // The region's size depends on the sector size, so that one byte is read first. An unusable
  // value skips the main region and goes on to the backup.
  if (read(exfat::kBytesPerSectorShift, shift_byte) == 1) {
    const std::uint8_t shift = std::to_integer<std::uint8_t>(shift_byte[0]);
    if (shift >= exfat::kMinBytesPerSectorShift && shift <= exfat::kMaxBytesPerSectorShift)
      if (auto main = CheckExfatBootRegion(region_at(0, shift)))
        return main;
  }
  // The backup's position depends on the sector size too, and the main region could not supply it,
  // so each permitted size is tried. The backup starts at byte 6144 with 512-byte sectors and at
  // 49152 with 4096-byte ones.
  for (std::uint8_t shift = exfat::kMinBytesPerSectorShift; shift <= exfat::kMaxBytesPerSectorShift;
       ++shift) {
    const auto region = region_at(exfat::kBackupBootSector << shift, shift);
    auto backup = CheckExfatBootRegion(region);
    // The copy must state the very sector size used to locate it, otherwise its fields do not fit
    // that position.
    if (backup && backup->bytes_per_sector == (std::uint32_t{1} << shift)) {
      backup->from_backup = true;
      return backup;
    }
  }
  return std::nullopt;
}

std::vector<char16_t> ExpandUpcaseTable(std::span<const std::byte> table) {
  const LeReader units(table);
  std::vector<char16_t> map;
  // The map is indexed by code unit and filled in order, so its current size is the unit being
  // mapped next. The mark followed by 97 maps units 0 to 96 to themselves, and a following 0x41
  // makes 0x61 map to 0x41.
  for (std::size_t at = 0; at + 2 <= table.size() && map.size() <= 0xFFFF; at += 2) {
    const std::uint16_t unit = *units.U16(at);
    // A mark in the last two bytes has no count after it and is taken as an ordinary unit.
    if (unit == exfat::kUpcaseRunMark && at + 4 <= table.size()) {
      at += 2;
      // The run is capped so that the map never exceeds the 65536 possible units.
      const std::size_t run = std::min<std::size_t>(*units.U16(at), 0x10000 - map.size());
      for (std::size_t i = 0; i < run; ++i)
        map.push_back(static_cast<char16_t>(map.size()));
      continue;
    }
    map.push_back(static_cast<char16_t>(unit));
  }
  map.resize(std::min<std::size_t>(map.size(), 0x10000));
  return map;
}

std::uint32_t UpcaseTableChecksum(std::span<const std::byte> table) {
  // The sum covers the table as stored, compressed runs included, so it must be taken before
  // expansion.
  std::uint32_t sum = 0;
  for (std::byte b : table)
    sum = RotateRight(sum) + std::to_integer<std::uint32_t>(b);
  return sum;
}

bool ExfatVolume::Open(char letter) {
  letter_ = letter;
  data_ = std::make_unique<TBuffer>(letter, ReaderBufferSectors);
  if (data_->State != 0)
    return false;
  const LetterEntry *entry = FindLetter(letter);
  int error = 0;
  // This source serves only to read the geometry and is released when Open returns; later reads go
  // through the buffers.
  auto source = entry ? OpenVolumeSource(entry->where, false, error) : nullptr;
  if (!source)
    return false;
  const auto geometry =
      ReadExfatGeometry([&source](std::uint64_t position, std::span<std::byte> out) {
        return source->ReadAt(position, out);
      });
  if (!geometry)
    return false;
  geometry_ = *geometry;
  // A reader whose window holds at least one cluster.
  const std::int64_t cluster_sectors = (geometry_.ClusterBytes() + kSectorSize - 1) / kSectorSize;
  // The clamp keeps the value within 16 bits, so the cast cannot cut it.
  const auto window = static_cast<std::uint16_t>(
      std::clamp<std::int64_t>(cluster_sectors, ReaderBufferSectors, 0xFFFF));
  if (window > ReaderBufferSectors)
    data_ = std::make_unique<TBuffer>(letter, window);
  // Directories, file data and the table each get a reader of their own, so following a chain or
  // listing a folder does not move the window used for file data.
  directory_ = std::make_unique<TBuffer>(letter, window);
  table_ = std::make_unique<TBuffer>(letter, TableBufferSectors);
  // The states are tested before the root is read, since that read already goes through the data
  // and table readers. data_ is tested again because it may have been replaced.
  return data_->State == 0 && table_->State == 0 && directory_->State == 0 &&
         ReadRootSystemEntries();
}

bool ExfatVolume::ClusterFree(std::uint64_t cluster) const {
  // Clusters outside the heap are reported as not free, which also keeps the index below within
  // the bitmap.
  if (!geometry_.InHeap(cluster))
    return false;
  // Bit 0 belongs to cluster 2. Cluster 12 is bit 10, found in byte 1 under the mask 4.
  const std::uint64_t bit = cluster - 2;
  return (bitmap_[bit / 8] & (1u << (bit % 8))) == 0;
}

std::uint32_t ExfatVolume::FatEntry(std::uint32_t cluster) {
  std::array<std::byte, exfat::kFatEntryBytes> raw{};
  // A failed or short read returns 0, which is no heap cluster, so a chain being followed ends
  // there.
  if (table_->ReadBytes(exfat::kFatEntryBytes, raw.data(), geometry_.FatEntryPosition(cluster)) <
      static_cast<std::int64_t>(raw.size()))
    return 0;
  return *LeReader(raw.data(), raw.size()).U32(0);
}

std::int64_t ExfatVolume::ReadCluster(std::uint32_t cluster, std::byte *out) {
  if (!geometry_.InHeap(cluster))
    return 0;
  // The caller's buffer must have room for a full cluster.
  return data_->ReadAll(static_cast<std::uint32_t>(geometry_.ClusterBytes()), out,
                        geometry_.ClusterPosition(cluster));
}

std::int64_t ExfatVolume::ReadDirectoryCluster(std::uint32_t cluster, std::byte *out) {
  if (!geometry_.InHeap(cluster))
    return 0;
  return directory_->ReadAll(static_cast<std::uint32_t>(geometry_.ClusterBytes()), out,
                             geometry_.ClusterPosition(cluster));
}

std::int64_t ExfatVolume::ReadClusterRun(std::uint32_t first, std::uint32_t count, std::byte *out) {
  // The zero test comes first because count - 1 would otherwise wrap. The sum is widened to 64
  // bits so that a run past the last 32-bit number is refused.
  if (count == 0 || !geometry_.InHeap(first) || !geometry_.InHeap(std::uint64_t{first} + count - 1))
    return 0;
  const auto length = static_cast<std::size_t>(count * geometry_.ClusterBytes());
  return data_->ReadDirect(std::span(out, length), geometry_.ClusterPosition(first));
}

std::vector<std::uint32_t> ExfatVolume::StreamClusters(std::uint32_t first, std::uint64_t count,
                                                       bool no_fat_chain) {
  std::vector<std::uint32_t> clusters;
  // No stream can have more clusters than the heap, so an inflated length from disk cannot stretch
  // the walk.
  count = std::min<std::uint64_t>(count, geometry_.cluster_count);
  // Contiguous data has no valid chain in the table, so the numbers are simply counted up until
  // the heap ends.
  if (no_fat_chain) {
    for (std::uint64_t i = 0; i < count && geometry_.InHeap(std::uint64_t{first} + i); ++i)
      clusters.push_back(static_cast<std::uint32_t>(first + i));
    return clusters;
  }
  // A short chain is checked for a loop by looking through it; a long one marks its clusters
  // in a map of the heap, made only then (small folders are many on a large volume).
  constexpr std::size_t kLookedThrough = 64;
  std::vector<bool> seen;
  // The walk ends at the requested count or at the first value outside the heap, which covers the
  // end-of-chain mark and a failed table read.
  for (std::uint32_t cluster = first; clusters.size() < count && geometry_.InHeap(cluster);
       cluster = FatEntry(cluster)) {
    // Runs once, on reaching 64 clusters, and marks those already collected so that the map takes
    // over without a gap. It is indexed by cluster number, hence the two extra places.
    if (clusters.size() == kLookedThrough) {
      seen.resize(std::uint64_t{geometry_.cluster_count} + 2);
      for (std::uint32_t earlier : clusters)
        seen[earlier] = true;
    }
    const bool looped = seen.empty()
                            ? std::find(clusters.begin(), clusters.end(), cluster) != clusters.end()
                            : seen[cluster];
    // The repeated cluster is left out: a chain 5, 6, 5 yields 5 and 6.
    if (looped)
      break;
    if (!seen.empty())
      seen[cluster] = true;
    clusters.push_back(cluster);
  }
  return clusters;
}

std::vector<std::byte> ExfatVolume::ReadStream(std::uint32_t first, std::uint64_t length,
                                               bool no_fat_chain) {
  const std::uint64_t cluster_bytes = static_cast<std::uint64_t>(geometry_.ClusterBytes());
  // Rounds up to whole clusters: 5000 bytes in 4096-byte clusters need two, and the 8192 bytes are
  // cut back to 5000 at the end. A chain that ends early gives fewer bytes than asked, which
  // callers detect by size.
  const auto clusters =
      StreamClusters(first, (length + cluster_bytes - 1) / cluster_bytes, no_fat_chain);
  std::vector<std::byte> bytes(clusters.size() * cluster_bytes);
  for (std::size_t i = 0; i < clusters.size(); ++i)
    ReadCluster(clusters[i], bytes.data() + i * cluster_bytes);
  bytes.resize(std::min<std::uint64_t>(bytes.size(), length));
  return bytes;
}

bool ExfatVolume::ReadRootSystemEntries() {
  const std::uint64_t cluster_bytes = static_cast<std::uint64_t>(geometry_.ClusterBytes());
  // The root directory has no recorded length here, so the whole heap is the limit and the chain's
  // end stops the read.
  std::vector<std::byte> root = ReadStream(
      geometry_.root_cluster, std::uint64_t{geometry_.cluster_count} * cluster_bytes, false);
  const LeReader entries(root);
  bool have_bitmap = false;
  for (std::uint64_t at = 0; at + exfat::kEntryBytes <= root.size(); at += exfat::kEntryBytes) {
    const std::uint8_t type = *entries.U8(at + exfat::kEntryType);
    if (type == exfat::kTypeEndOfDirectory)
      break;
    const std::uint32_t first = *entries.U32(at + exfat::kSystemFirstCluster);
    const std::uint64_t length = *entries.U64(at + exfat::kSystemDataLength);
    // A volume with two tables has a bitmap for each, and only the one belonging to the active
    // table is taken. If loading fails, a later matching entry is still tried.
    if (type == exfat::kTypeBitmap && !have_bitmap &&
        ((*entries.U8(at + exfat::kBitmapFlags) & exfat::kBitmapOfSecondFat) != 0) ==
            geometry_.second_fat_active)
      have_bitmap = LoadBitmap(first, length);
    else if (type == exfat::kTypeUpcase && upcase_.empty())
      LoadUpcase(first, length, *entries.U32(at + exfat::kUpcaseChecksum));
  }
  // Only the bitmap decides success; a volume whose up-case table is missing or damaged still
  // opens.
  return have_bitmap;
}

bool ExfatVolume::LoadBitmap(std::uint32_t first, std::uint64_t length) {
  // One bit per cluster, rounded up to bytes: 1001 clusters need 126.
  const std::uint64_t needed = (std::uint64_t{geometry_.cluster_count} + 7) / 8;
  if (length < needed)
    return false;
  std::vector<std::byte> bytes = ReadStream(first, needed, false);
  if (bytes.size() < needed)
    return false;
  bitmap_.resize(bytes.size());
  free_clusters_ = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bitmap_[i] = std::to_integer<std::uint8_t>(bytes[i]);
  // Counts through ClusterFree, so bitmap_ must be filled before this loop. Going by cluster
  // instead of by byte leaves out the unused bits of the last byte.
  for (std::uint64_t cluster = 2; cluster < std::uint64_t{geometry_.cluster_count} + 2; ++cluster)
    free_clusters_ += ClusterFree(cluster) ? 1 : 0;
  return true;
}

void ExfatVolume::LoadUpcase(std::uint32_t first, std::uint64_t length, std::uint32_t checksum) {
  constexpr std::uint64_t kMaxUpcaseBytes = 0x20000 * 2; // every unit, each a run at worst
  // Tested before reading, so a wild length from disk causes no large allocation.
  if (length > kMaxUpcaseBytes)
    return;
  const std::vector<std::byte> bytes = ReadStream(first, length, false);
  // Both a short chain and a wrong checksum leave upcase_ empty, and ParseEntrySets does no name
  // hash test when given an empty map.
  if (bytes.size() == length && UpcaseTableChecksum(bytes) == checksum)
    upcase_ = ExpandUpcaseTable(bytes);
}

} // namespace vantrel
