#pragma once
// The deep scan of an NTFS volume: file records ("FILE" with sound fixups) anywhere outside the
// live MFT's extent (the old MFT after a reformat, copies left in free space). Records that are
// the same as the live MFT's record of their number are passed over; the files among the rest
// are catalogued with origin lost, in the folders their own parent references name.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/deep_folders.h"
#include "engine/deep_pass.h"
#include "engine/ntfs_mft.h"
#include "engine/ntfs_scan.h"

namespace vantrel {

// A lost file record as the deep scan reads it: fixed up and checked, with its own number
// (none on volumes older than NTFS 3.1).
struct LostRecord {
  std::vector<std::byte> bytes;
  std::optional<std::uint32_t> number;
};

// The record in bytes (one record's size) when it is a base record with "FILE", fixups that
// match and sound attributes.
std::optional<LostRecord> ParseLostRecord(std::span<const std::byte> bytes);

// The record of a lost file at its place on the volume (EntryCluster, EntryOffset), checked as
// the deep scan checked it.
std::optional<LostRecord> ReadLostRecord(NtfsVolume &volume, const FoundFile &file);

// The visitor of the deep pass over an NTFS volume whose MFT is loaded.
class LostRecordScan : public UnitVisitor {
public:
  explicit LostRecordScan(NtfsVolume &volume);
  // After the pass: the folders and the paths of the files found.
  void Finish();

protected:
  void Unit(std::uint64_t number, std::span<const std::byte> bytes) override;

private:
  bool InLiveMft(std::uint64_t position) const;
  bool SameAsLive(const LostRecord &record);
  // Whether a parent reference names a folder of the live MFT: in use, with that sequence.
  bool IsLiveFolder(std::uint64_t reference);

  NtfsVolume &volume_;
  DriveInfo &drive_;
  BitmapWindow bitmap_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> mft_extent_; // byte ranges
  std::vector<std::pair<std::size_t, std::uint64_t>> files_; // catalogue index, parent reference
  std::unordered_set<std::uint64_t> seen_; // digests of number, sequence, parent and name
  LostFolderTree tree_;
  AttributeList attributes_;
};

// The deep scan of the NTFS drive at ScanDrive: one pass over the whole volume. Yields 0 when
// the drive cannot be read, else 1.
std::int32_t DeepScanNtfsVolume();

} // namespace vantrel
