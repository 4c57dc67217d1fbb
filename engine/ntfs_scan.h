#pragma once
// The scan of an NTFS volume's MFT for deleted files: names, folder paths from the parent
// references, and the share of a file's clusters that are still free.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ntfs_mft.h"
#include "engine/records.h"

namespace vantrel {

// A window over the volume's cluster bitmap ($Bitmap, MFT record 6): bit c set means cluster c
// is in use. It holds the whole bitmap when that takes at most most_bytes (8 MiB cover a volume
// of 256 GiB in 4 KiB clusters), else most_bytes of it, reloaded only when a cluster falls
// outside.
class BitmapWindow {
public:
  static constexpr std::size_t kMostBytes = std::size_t{8} << 20;

  explicit BitmapWindow(NtfsVolume &volume, std::size_t most_bytes = kMostBytes);

  // Adds the free and used clusters among lcn to lcn + count - 1. False when the window could
  // not be loaded for a cluster; the clusters from there on are not counted.
  bool Count(std::uint64_t lcn, std::uint64_t count, std::uint64_t &free, std::uint64_t &used);

private:
  std::uint64_t Bits() const { return window_.size() * 8; }
  bool Covers(std::uint64_t cluster) const;
  bool Reload(std::uint64_t cluster);
  bool FillFromBitmapFile();

  NtfsVolume &volume_;
  std::vector<std::byte> window_;
  std::uint64_t window_base_ = 0;
  bool record_read_ = false;
  std::optional<FileRecord> bitmap_record_;
};

// Status of a non-resident $DATA attribute: the share of its clusters that are free, in per
// cent rounded half to even; 0 when it has no cluster on disk.
std::int8_t FreeClusterStatus(NtfsVolume &volume, BitmapWindow &window, const Attribute &data);

// PickFileName: the name of the record's $FILE_NAME with the smallest namespace (POSIX, then
// Win32, then DOS, then Win32 and DOS; the first on a tie), or empty text.
std::string PickFileName(std::span<const std::byte> record);
std::string PickFileName(const AttributeList &attributes);

// The parent record number in the record's last unnamed $FILE_NAME (low 32 bits); 0 when the
// record has none.
std::int32_t ParentOfRecord(const AttributeList &attributes);
// The whole parent reference of the same $FILE_NAME: record number in the low 48 bits, the
// record's sequence number in the high 16; 0 when the record has none.
std::uint64_t ParentReferenceOfRecord(const AttributeList &attributes);

// The path BuildNtfsPath gives when a parent record cannot be read.
inline constexpr std::string_view kUnreadablePath = "Error";

// BuildNtfsPath: the folder path ("C:\Docs\Old\") of a file whose parent record is given,
// entering each folder met in the drive's folder list; kUnreadablePath when a parent record
// cannot be read.
std::string BuildNtfsPath(NtfsVolume &volume, std::int32_t parent,
                          MftRecordStream *stream = nullptr);

// A time of the record's $STANDARD_INFORMATION (field: its offset) as a date-time; 0 without one.
double StandardTime(const AttributeList &attributes, std::size_t field);

// Size and Status of a found file from its record's unnamed $DATA: resident data is whole (100),
// encrypted data is -3, otherwise the share of its clusters that are free; a record without
// $DATA gets size 0 and status 0.
void FillSizeAndStatus(NtfsVolume &volume, BitmapWindow &window, const AttributeList &attributes,
                       FoundFile &file);

// ScanMft: appends a found file for every deleted file record of the loaded MFT.
void ScanMft(NtfsVolume &volume);

} // namespace vantrel
