#include "engine/carve_scan.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "engine/carve_source.h"
#include "engine/fat_unit.h"
#include "engine/host.h"
#include "engine/rda_buffering.h"
#include "engine/records.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"

namespace vantrel {

namespace {

// The volume from one byte position to the end of its data area, read through the sector
// reader.
class ClusterAreaSource final : public carve::ByteSource {
public:
  ClusterAreaSource(TBuffer &reader, std::uint64_t start, std::uint64_t end)
      : reader_(reader), start_(start), size_(end > start ? end - start : 0) {}
  std::uint64_t size() const override { return size_; }
  bool Read(std::uint64_t offset, std::span<std::byte> out) override {
    if (offset > size_ || out.size() > size_ - offset)
      return false;
    const auto position = static_cast<std::int64_t>(start_ + offset);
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

CarveScan::CarveScan(CarveVolume volume)
    : UnitVisitor(volume.data_start, volume.cluster_bytes, volume.first_cluster),
      volume_(std::move(volume)), drive_(CurrentDrive()) {}

void CarveScan::Unit(std::uint64_t number, std::span<const std::byte> bytes) {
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
    if (file.StartCluster <= 0)
      continue;
    const auto first = static_cast<std::uint64_t>(file.StartCluster);
    const std::uint64_t count =
        (static_cast<std::uint64_t>(file.Size) + volume_.cluster_bytes - 1) / volume_.cluster_bytes;
    for (std::uint64_t c = first; c < volume_.cluster_end && c - first < count; ++c)
      claimed[c] = true;
  }
  return claimed;
}

void CarveScan::Catalogue(std::uint64_t cluster, const carve::CarvedFile &carved) {
  const carve::FormatInfo &info = carve::InfoOf(carved.format);
  char number[32];
  std::snprintf(number, sizeof number, "f%07llu.", static_cast<unsigned long long>(cluster));
  FoundFile &file = AppendScanRecord(drive_);
  file.StartCluster = static_cast<std::int64_t>(cluster);
  file.Size = static_cast<std::int64_t>(carved.length);
  file.Status = volume_.status(cluster, carved.length);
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
  const std::vector<bool> claimed = ClaimedClusters();
  TBuffer reader(volume_.letter, ReaderBufferSectors);
  if (reader.State != 0)
    return;
  const std::uint64_t data_end =
      volume_.data_start + (volume_.cluster_end - volume_.first_cluster) * volume_.cluster_bytes;
  std::uint64_t next_free = 0; // the first cluster after the last file carved
  for (const Start &start : starts_) {
    if (StopRequested)
      return;
    CurrentHost().pump();
    if (start.cluster < next_free || claimed[start.cluster])
      continue;
    const std::uint64_t position =
        volume_.data_start + (start.cluster - volume_.first_cluster) * volume_.cluster_bytes;
    ClusterAreaSource source(reader, position, data_end);
    const auto carved = carve::FindEnd(start.format, source);
    if (!carved || carved->length == 0)
      continue;
    Catalogue(start.cluster, *carved);
    next_free =
        start.cluster + (carved->length + volume_.cluster_bytes - 1) / volume_.cluster_bytes;
  }
}

} // namespace vantrel
