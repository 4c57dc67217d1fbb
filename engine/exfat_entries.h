#pragma once
// exFAT directory entry sets: a file entry, its stream extension and its name entries, read
// from any run of directory bytes (one cluster, or a folder's clusters laid end to end), in use
// or deleted.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vantrel {

// One sound entry set: its entries belong together (types in order, the same in-use state,
// enough name entries for the name) and its checksum matches.
struct ExfatEntrySet {
  std::size_t offset = 0;      // byte offset of the file entry in the bytes parsed
  std::size_t entry_count = 0; // the file entry and its secondary entries
  bool deleted = false;        // the in-use bit of the set's entries is clear
  bool directory = false;
  std::u16string name;
  std::uint64_t data_length = 0;
  std::uint64_t valid_length = 0; // bytes written; the rest of data_length reads as zeros
  std::uint32_t first_cluster = 0;
  bool no_fat_chain = false; // the data lies in contiguous clusters from first_cluster
  double created = 0;        // days since 1899-12-30, UTC when the set records its offset
  double modified = 0;
};

// The sound entry sets whose file entry starts in bytes (at a multiple of 32), in order. A set
// must lie whole in bytes. With a non-empty up-case map, the name hash must match as well.
// Slots that start no sound set are passed over one at a time, so damage costs one set only.
std::vector<ExfatEntrySet> ParseEntrySets(std::span<const std::byte> bytes,
                                          const std::vector<char16_t> &upcase);

// The entry set checksum over count entries from bytes (the file entry's checksum field left
// out); with as_in_use the in-use bit of every type byte counts as set, as when it was written.
std::uint16_t EntrySetChecksum(std::span<const std::byte> bytes, std::size_t count, bool as_in_use);

// The name hash of a name, over its units mapped through the up-case map.
std::uint16_t ExfatNameHash(std::u16string_view name, const std::vector<char16_t> &upcase);

// An exFAT timestamp (DOS date in the high half, DOS time in the low) with its 10 ms
// increment and UTC-offset byte as a date-time value; 0 for an invalid date.
double ExfatDateTime(std::uint32_t timestamp, std::uint8_t hundredths, std::uint8_t utc_offset);

} // namespace vantrel
