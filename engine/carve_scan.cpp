/*
 * Finds files by their opening bytes in a volume's unallocated clusters and records those whose
 * end can be worked out. Unit only collects candidate starts as clusters go by; Finish, which has
 * to run after them, reads the volume again to measure each candidate and passes the good ones to
 * Catalogue. A bitmap of claimed clusters, seeded from files already found on the drive and
 * extended with each carved one, keeps a later candidate from starting inside an earlier file.
 */
#include "engine/carve_scan.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "engine/carve_jpeg.h"
#include "engine/carve_source.h"
#include "engine/fat_unit.h"
#include "engine/host.h"
#include "engine/rda_buffering.h"
#include "engine/records.h"
#include "engine/undelete_unit.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"

namespace vantrel {

namespace {

// The volume from one byte position to the end of its data area, read through the sector
// reader.
class ClusterAreaSource final : public carve::ByteSource {
public:
  // An end at or before start gives an empty source instead of letting the unsigned subtraction
  // wrap to a huge size.
  ClusterAreaSource(TBuffer &reader, std::uint64_t start, std::uint64_t end)
      : reader_(reader), start_(start), size_(end > start ? end - start : 0) {}
  std::uint64_t size() const override { return size_; }
  bool Read(std::uint64_t offset, std::span<std::byte> out) override {
    // Comparing with size_ - offset avoids the overflow that offset + out.size() could have.
    if (offset > size_ || out.size() > size_ - offset)
      return false;
    const auto position = static_cast<std::int64_t>(start_ + offset);
    // A short read counts as failure, so callers never take a partly filled buffer for data.
    return reader_.ReadAll(static_cast<std::uint32_t>(out.size()), out.data(), position) ==
           static_cast<std::int64_t>(out.size());
  }

private:
  TBuffer &reader_;
  std::uint64_t start_;
  std::uint64_t size_;
};

// The key of the folder of carved files of one format (key 0 is "Carved" itself).
std::uint64_t FolderKey(carve::Format format) { return 1 + static_cast<std::uint64_t>(format); }

} // namespace

// The base class is initialised first, so it reads volume's fields before they are moved into
// volume_.
CarveScan::CarveScan(CarveVolume volume)
    : UnitVisitor(volume.data_start, volume.cluster_bytes, volume.first_cluster),
      volume_(std::move(volume)), drive_(CurrentDrive()) {}

void CarveScan::Unit(std::uint64_t number, std::span<const std::byte> bytes) {
  // The bound also keeps every stored start a valid index into the bitmaps Finish builds.
  if (number >= volume_.cluster_end || volume_.allocated(number))
    return;
  if (const auto format = carve::Detect(bytes))
    starts_.push_back({number, *format});
}

// The clusters the files already catalogued on this drive take, from their first cluster on.
std::vector<bool> CarveScan::ClaimedClusters() const {
  std::vector<bool> claimed(volume_.cluster_end, false);
  for (std::size_t i = 0; i < FoundFiles.Count(); ++i) {
    const FoundFile &file = FoundFiles[i];
    if (file.DriveIndex != ScanDrive || file.Size <= 0)
      continue;
    if (volume_.claims)
      volume_.claims(file, claimed);
    if (file.Fragments) {
      // Testing c - run.first against the count avoids computing first + count, which could
      // overflow on a damaged run.
      for (const ClusterRun &run : *file.Fragments)
        for (std::uint64_t c = run.first; c < volume_.cluster_end && c - run.first < run.count; ++c)
          claimed[c] = true;
      continue;
    }
    if (file.StartCluster <= 0)
      continue;
    const auto first = static_cast<std::uint64_t>(file.StartCluster);
    // Rounds up to whole clusters: 5000 bytes in 4096-byte clusters give 9095 / 4096 = 2.
    const std::uint64_t count =
        (static_cast<std::uint64_t>(file.Size) + volume_.cluster_bytes - 1) / volume_.cluster_bytes;
    for (std::uint64_t c = first; c < volume_.cluster_end && c - first < count; ++c)
      claimed[c] = true;
  }
  return claimed;
}

void CarveScan::Catalogue(std::uint64_t cluster, const carve::CarvedFile &carved,
                          std::vector<ClusterRun> runs) {
  const carve::FormatInfo &info = carve::InfoOf(carved.format);
  char number[32];
  // Cluster 1234 gives "f0001234.", to which the format's extension is appended.
  std::snprintf(number, sizeof number, "f%07llu.", static_cast<unsigned long long>(cluster));
  FoundFile &file = AppendScanRecord(drive_);
  file.StartCluster = static_cast<std::int64_t>(cluster);
  file.Size = static_cast<std::int64_t>(carved.length);
  std::uint64_t free = 0, total = 0;
  // Clusters past the volume's end count in total but not in free, so they lower the share that
  // sets the status.
  for (const ClusterRun &run : runs)
    for (std::uint64_t c = run.first; c < run.first + run.count; ++c, ++total)
      free += c < volume_.cluster_end && !volume_.allocated(c);
  file.Status = total == 0 ? kStatusOverwritten : RoundedShare(free, total);
  // A single run needs no list, because ClaimedClusters can rebuild it from StartCluster and Size.
  if (runs.size() > 1)
    file.Fragments = std::make_shared<const std::vector<ClusterRun>>(std::move(runs));
  file.SetName(std::string(number).append(info.extension));
  file.Origin = FileOrigin::kCarved;
  tree_.Add(0, LangText(msg::kCarvedFiles), std::nullopt, false);
  tree_.Add(FolderKey(carved.format), std::string(info.group), 0, false);
  const auto place = tree_.PlaceOf(drive_, FolderKey(carved.format));
  file.SetPath(place.path);
  file.ParentId = place.id;
}

void CarveScan::Finish() {
  if (starts_.empty())
    return;
  std::vector<bool> claimed = ClaimedClusters();
  std::vector<bool> starts(volume_.cluster_end, false);
  for (const Start &start : starts_)
    starts[start.cluster] = true;
  TBuffer reader(volume_.letter, ReaderBufferSectors);
  if (reader.State != 0)
    return;
  const std::uint64_t data_end =
      volume_.data_start + (volume_.cluster_end - volume_.first_cluster) * volume_.cluster_bytes;
  for (const Start &start : starts_) {
    // Stopping here keeps the files catalogued so far.
    if (StopRequested)
      return;
    CurrentHost().pump();
    // This also skips signatures lying inside a file carved earlier in this loop.
    if (claimed[start.cluster])
      continue;
    // Cluster numbers begin at first_cluster: if that is 2, cluster 5 with 4096-byte clusters lies
    // 3 * 4096 = 12288 bytes past data_start.
    const std::uint64_t position =
        volume_.data_start + (start.cluster - volume_.first_cluster) * volume_.cluster_bytes;
    ClusterAreaSource source(reader, position, data_end);
    std::optional<carve::CarvedFile> carved;
    std::vector<ClusterRun> runs;
    if (start.format == carve::Format::kJpeg) {
      // A JPEG's second piece lies in clusters that are free, taken by no file found and hold
      // no other file's start.
      const auto usable = [&](std::uint64_t index) {
        // CarveJpeg counts clusters from the file's own first one, so indexes and pieces are
        // shifted by start.cluster.
        const std::uint64_t c = start.cluster + index;
        return c < volume_.cluster_end && !claimed[c] && !starts[c] && !volume_.allocated(c);
      };
      if (const auto jpeg = carve::CarveJpeg(source, volume_.cluster_bytes, usable)) {
        carved = carve::CarvedFile{carve::Format::kJpeg, jpeg->length};
        for (const carve::Piece &piece : jpeg->pieces)
          runs.push_back({start.cluster + piece.first, piece.count});
      }
    } else {
      carved = carve::FindEnd(start.format, source);
    }
    if (!carved || carved->length == 0)
      continue;
    // Still empty for other formats and for a contiguous JPEG: one run covers the length, rounded
    // up.
    if (runs.empty())
      runs.push_back(
          {start.cluster, (carved->length + volume_.cluster_bytes - 1) / volume_.cluster_bytes});
    // Has to come before Catalogue, which takes runs over by move.
    for (const ClusterRun &run : runs)
      for (std::uint64_t c = run.first; c < run.first + run.count && c < volume_.cluster_end; ++c)
        claimed[c] = true;
    Catalogue(start.cluster, *carved, std::move(runs));
  }
}

} // namespace vantrel
