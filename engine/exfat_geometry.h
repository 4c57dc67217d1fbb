#pragma once
// exFAT volume geometry and reading: the boot region checked field by field (the backup boot
// region when the main one is unsound), cluster positions, the FAT, the allocation bitmap (the
// cluster heap's state, which decides whether a cluster is free) and the up-case table.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/rda_buffering.h"

namespace vantrel {

struct ExfatGeometry {
  std::uint32_t bytes_per_sector = 0;
  std::uint32_t sectors_per_cluster = 0;
  std::uint64_t volume_sectors = 0;
  std::uint64_t fat_offset = 0; // sectors, of the active FAT
  std::uint64_t fat_sectors = 0;
  std::uint64_t heap_offset = 0; // sectors, to cluster 2
  std::uint32_t cluster_count = 0;
  std::uint32_t root_cluster = 0;
  bool second_fat_active = false;
  bool from_backup = false; // the main boot region was unsound

  std::int64_t ClusterBytes() const { return std::int64_t{bytes_per_sector} * sectors_per_cluster; }
  // True for a cluster of the heap: 2 to cluster count + 1.
  bool InHeap(std::uint64_t cluster) const {
    return cluster >= 2 && cluster < std::uint64_t{cluster_count} + 2;
  }
  // Byte position of a cluster of the heap on the volume.
  std::int64_t ClusterPosition(std::uint32_t cluster) const {
    return static_cast<std::int64_t>(
        (heap_offset + std::uint64_t{cluster - 2} * sectors_per_cluster) * bytes_per_sector);
  }
  // Byte position of the active FAT's entry of a cluster.
  std::int64_t FatEntryPosition(std::uint32_t cluster) const;
};

// Reads up to out.size() bytes at a byte position of the volume; yields the count read.
using ExfatReadFn = std::function<std::int64_t(std::uint64_t, std::span<std::byte>)>;

// The geometry of one boot region (bytes from its boot sector on, holding the twelve sectors),
// or nothing when a field or the checksum is unsound. A volume longer than its image (a copy
// cut short) stays sound: what the image lacks reads as missing.
std::optional<ExfatGeometry> CheckExfatBootRegion(std::span<const std::byte> region);

// The 32-bit checksum of a boot region's first eleven sectors, as its sector 11 repeats it.
std::uint32_t ExfatBootChecksum(std::span<const std::byte> sectors);

// The geometry of the volume: the main boot region, else the backup (at sector 12 of each
// sector size the backup itself may declare). Nothing when neither is sound.
std::optional<ExfatGeometry> ReadExfatGeometry(const ExfatReadFn &read);

// True when the boot sector's name field says "EXFAT   ".
bool HasExfatName(std::span<const std::byte> boot_sector);

// The up-case table expanded from its compressed form (an 0xFFFF unit followed by a count of
// units that map to themselves); yields the map of every unit it covers.
std::vector<char16_t> ExpandUpcaseTable(std::span<const std::byte> table);

// The checksum of an up-case table's bytes, as its directory entry stores it.
std::uint32_t UpcaseTableChecksum(std::span<const std::byte> table);

// An open exFAT volume: its geometry, allocation bitmap and up-case table, and the readers
// of its clusters and FAT.
class ExfatVolume {
public:
  // Opens the drive of letter; false (with the reason logged) when it cannot be read or its
  // boot regions, root folder or allocation bitmap are unsound.
  bool Open(char letter);

  const ExfatGeometry &geometry() const { return geometry_; }
  char letter() const { return letter_; }
  // True for a cluster of the heap whose bit in the allocation bitmap is clear.
  bool ClusterFree(std::uint64_t cluster) const;
  // Count of the heap's free clusters.
  std::uint64_t FreeClusters() const { return free_clusters_; }
  // The FAT entry of a cluster (0 when it cannot be read).
  std::uint32_t FatEntry(std::uint32_t cluster);
  // Reads a cluster of the heap whole into out (ClusterBytes() bytes); yields the bytes read.
  std::int64_t ReadCluster(std::uint32_t cluster, std::byte *out);
  // The same through a reader of its own for directory clusters, so that checking a file's
  // entry set does not push the file's data out of the data reader's window.
  std::int64_t ReadDirectoryCluster(std::uint32_t cluster, std::byte *out);
  // Reads count clusters of the heap from first on, in one piece straight into out (count ×
  // ClusterBytes() bytes); yields the bytes read.
  std::int64_t ReadClusterRun(std::uint32_t first, std::uint32_t count, std::byte *out);
  // The up-case map (empty when the volume has no sound up-case table).
  const std::vector<char16_t> &Upcase() const { return upcase_; }
  TBuffer &data() { return *data_; }

  // The clusters of a stream: count clusters from first, contiguous when no_fat_chain, else
  // along the FAT; ends early at a cluster outside the heap, a free or bad FAT entry, or one
  // already on the list.
  std::vector<std::uint32_t> StreamClusters(std::uint32_t first, std::uint64_t count,
                                            bool no_fat_chain);

private:
  bool ReadRootSystemEntries();
  bool LoadBitmap(std::uint32_t first, std::uint64_t length);
  void LoadUpcase(std::uint32_t first, std::uint64_t length, std::uint32_t checksum);
  std::vector<std::byte> ReadStream(std::uint32_t first, std::uint64_t length, bool no_fat_chain);

  ExfatGeometry geometry_;
  char letter_ = 0;
  std::unique_ptr<TBuffer> data_;
  std::unique_ptr<TBuffer> table_;
  std::unique_ptr<TBuffer> directory_;
  std::vector<std::uint8_t> bitmap_;
  std::uint64_t free_clusters_ = 0;
  std::vector<char16_t> upcase_;
};

} // namespace vantrel
