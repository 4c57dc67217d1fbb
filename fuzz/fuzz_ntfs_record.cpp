// One file record on a small, sound NTFS volume in memory: the input becomes record 16 (or
// the MFT's own record 0, or the $Bitmap record 6), is read back with ReadFileRecord, and its
// attributes, run lists, names and clusters are walked the ways the scan and the restore
// walk them; then the record's data is restored into a scratch folder. The raw input is also
// walked as it is, without the checks ReadFileRecord makes first.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "engine/ntfs_mft.h"
#include "engine/ntfs_scan.h"
#include "engine/ntfs_unit.h"
#include "engine/records.h"
#include "fuzz/fuzz_support.h"
#include "tests/kit/ntfs_image.h"

namespace {

using vantrel::testing::NtfsImage;

constexpr std::uint32_t kTargetRecord = 16;
constexpr std::uint32_t kBitmapRecord = 6;
constexpr std::array<std::uint32_t, 6> kTypes = {0x10, 0x20, 0x30, 0x80, 0xA0, 0xB0};
// Attributes of one type looked at; a record of 4096 bytes holds far fewer.
constexpr int kMaxIndex = 256;

// Volume shapes: cluster size, record size, bytes per sector.
struct Shape {
  std::uint32_t cluster_size;
  std::uint32_t record_size;
  std::uint16_t bytes_per_sector;
};
constexpr std::array<Shape, 4> kShapes = {{
    {4096, 1024, 512},  // records smaller than a cluster
    {512, 1024, 512},   // two clusters per record
    {4096, 4096, 512},  // one cluster per record
    {4096, 4096, 4096}, // 4 KiB sectors
}};

// The volume with record number (0, 6 or 16) replaced by record.
std::vector<std::byte> VolumeWith(const Shape &shape, std::uint32_t number,
                                  std::span<const std::byte> record) {
  NtfsImage::Geometry geometry;
  geometry.cluster_size = shape.cluster_size;
  geometry.record_size = shape.record_size;
  geometry.bytes_per_sector = shape.bytes_per_sector;
  geometry.clusters = 256 * 1024 / shape.cluster_size;
  geometry.mft_lcn = 8;
  geometry.mft_records = 24;
  NtfsImage image(geometry);
  // A data run to read and a file to find beside the hostile record.
  image.MarkUsed(40, 2);
  image.Put(17, image.NewRecord(0)
                    .FileName(5, u"neighbour.txt", 1)
                    .NonResident(0x80, {{2, 40}}, shape.cluster_size + 5)
                    .Build());
  std::vector<std::byte> bytes(record.begin(), record.end());
  bytes.resize(shape.record_size);
  if (number == 0)
    image.OverrideRecord0(bytes);
  else if (number != kBitmapRecord)
    image.Put(number, bytes, 0);
  auto finished = *image.Finish();
  if (number == kBitmapRecord) {
    const std::uint64_t at = image.RecordByte(kBitmapRecord);
    std::copy(bytes.begin(), bytes.end(), finished.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return finished;
}

void WalkRuns(vantrel::NtfsVolume &volume, const vantrel::Attribute &attribute) {
  const vantrel::RunList runs = volume.Runs(attribute);
  for (const vantrel::Run &run : runs.runs()) {
    runs.LookupRun(run.vcn);
    runs.LookupRun(run.vcn + run.length - 1);
  }
  runs.LookupRun(attribute.ClusterCount());
  volume.LoadAttribute(attribute);
  vantrel::BitmapWindow window(volume);
  vantrel::FreeClusterStatus(volume, window, attribute);
}

// Every attribute of the record the engine looks for, with its values and runs. The walk of
// one attribute at a time and the list walked once must agree.
void WalkRecord(vantrel::NtfsVolume &volume, std::span<const std::byte> record) {
  vantrel::AttributesAreSound(record);
  vantrel::RecordFlags(record);
  const vantrel::AttributeList attributes(record);
  for (const std::uint32_t type : kTypes) {
    for (int index = 0; index < kMaxIndex; ++index) {
      const auto attribute = vantrel::FindAttribute(record, type, index);
      const auto listed = attributes.Find(type, index);
      if (attribute.has_value() != listed.has_value() ||
          (attribute && attribute->bytes.bytes().data() != listed->bytes.bytes().data()))
        std::abort();
      if (!attribute)
        break;
      vantrel::AttributeAllocatedSize(*attribute);
      vantrel::AttributeDataSize(*attribute);
      attribute->Value();
      if (attribute->NonResident())
        WalkRuns(volume, *attribute);
    }
  }
  if (vantrel::PickFileName(record) != vantrel::PickFileName(attributes))
    std::abort();
  vantrel::BuildNtfsPath(volume, vantrel::ParentOfRecord(attributes));
}

// Restores the record as the scan would have found it: with its own name and parent, so that
// the restore's check that the record still holds the file lets its data through.
void RestoreRecord(std::span<const std::byte> record, std::uint32_t number, std::int64_t size) {
  vantrel::fuzz::ScratchFolder scratch;
  const vantrel::AttributeList attributes(record);
  vantrel::FoundFile file;
  file.DriveIndex = vantrel::ScanDrive;
  file.SetFileSystem("NTFS");
  file.EntryNo = static_cast<std::int32_t>(number);
  file.SetName(vantrel::PickFileName(attributes));
  file.ParentId = vantrel::ParentOfRecord(attributes);
  file.Size = size;
  vantrel::RestoreNtfsFile(file, (scratch.destination() / "record").string());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  vantrel::fuzz::LimitWrittenFileSize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 2)
    return 0;
  const Shape &shape = kShapes[data[0] % kShapes.size()];
  const std::uint32_t number = data[1] % 3 == 0   ? 0
                               : data[1] % 3 == 1 ? kBitmapRecord
                                                  : kTargetRecord;
  const auto input = std::as_bytes(std::span<const std::uint8_t>(data + 2, size - 2));
  const std::vector<std::byte> image = VolumeWith(shape, number, input);
  vantrel::fuzz::BudgetHost host(vantrel::fuzz::WorkBudget(image.size()));
  vantrel::ScanDrive = vantrel::fuzz::AddMemoryVolume(image, "NTFS");
  vantrel::NtfsVolume &volume = vantrel::Ntfs();
  std::int64_t data_size = 0;
  std::vector<std::byte> target;
  if (volume.OpenNtfsVolume(vantrel::ScanDrive) && volume.LoadMft()) {
    for (const std::uint32_t n : {number, kTargetRecord, std::uint32_t{17}}) {
      if (const auto record = volume.ReadFileRecord(n))
        WalkRecord(volume, record->bytes);
    }
    std::vector<std::byte> raw(input.begin(), input.end());
    raw.resize(shape.record_size);
    vantrel::ApplyFixups(raw);
    WalkRecord(volume, raw);
    if (const auto record = volume.ReadFileRecord(kTargetRecord)) {
      target = record->bytes;
      if (const auto attribute = vantrel::FindAttribute(record->bytes, vantrel::kAttrData, 0))
        data_size = static_cast<std::int64_t>(
            std::min<std::uint64_t>(vantrel::AttributeDataSize(*attribute), INT64_MAX));
    }
  }
  volume.CloseNtfsVolume();
  RestoreRecord(target, kTargetRecord, data_size);
  return 0;
}
