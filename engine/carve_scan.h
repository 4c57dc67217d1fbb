#pragma once
// Carving during the deep pass: in clusters that no live file uses and no found file claims,
// the starts of files are recognised by their contents; after the pass each is followed to its
// end through its format's structure, assuming its clusters follow one another (a JPEG that does
// not decode so is looked for in pieces), and catalogued with origin carved as
// "f<cluster>.<ext>" below "Lost files\Carved\<type>".
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/carve_formats.h"
#include "engine/deep_folders.h"
#include "engine/deep_pass.h"

namespace vantrel {

// Folder ids of the carved files' folders (far from those of lost folders).
inline constexpr std::int32_t kCarvedFolderId = kLostFilesFolderId + 0x00800000;

// What carving needs to know of a volume whose data area is cut into clusters.
struct CarveVolume {
  char letter = 0;
  std::uint64_t data_start = 0;    // byte position of the first cluster
  std::uint64_t first_cluster = 0; // its number (2 on FAT, 0 on NTFS)
  std::uint64_t cluster_bytes = 0;
  std::uint64_t cluster_end = 0; // one past the last cluster
  // True when a live file uses the cluster (a carved file's status counts the others).
  std::function<bool(std::uint64_t)> allocated;
  // Marks the clusters a found file takes where its first cluster does not tell (NTFS runs);
  // given the file and the cluster map.
  std::function<void(const FoundFile &, std::vector<bool> &)> claims;
};

class CarveScan : public UnitVisitor {
public:
  explicit CarveScan(CarveVolume volume);
  // After the pass and after the other finds are catalogued: follows each start to its end and
  // catalogues the files.
  void Finish();

protected:
  void Unit(std::uint64_t number, std::span<const std::byte> bytes) override;

private:
  struct Start {
    std::uint64_t cluster;
    carve::Format format;
  };
  std::vector<bool> ClaimedClusters() const;
  void Catalogue(std::uint64_t cluster, const carve::CarvedFile &carved,
                 std::vector<ClusterRun> runs);

  CarveVolume volume_;
  DriveInfo &drive_;
  std::vector<Start> starts_;
  LostFolderTree tree_{kCarvedFolderId};
};

} // namespace vantrel
