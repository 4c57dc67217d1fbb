/*
 * Finds exFAT file records in raw directory bytes and decodes their names, sizes, clusters and
 * times. ParseEntrySets walks the bytes in entry-sized steps and lets SetAt judge each position; a
 * sound set is consumed whole, anything else moves the walk on by one entry. SetAt checks
 * structure first, then the checksum and name hash, and fills the result only once all have
 * passed. The functions hold no state, so the caller supplies the up-case map on each call.
 */
#include "engine/exfat_entries.h"

#include "engine/conversions.h"
#include "engine/exfat_layout.h"
#include "engine/fat_geometry.h"
#include "engine/le_reader.h"

namespace vantrel {

namespace {

// One step of the checksums of the format: the sum turned right by a bit, plus the byte.
std::uint16_t RotateAdd(std::uint16_t sum, unsigned byte) {
  // The inner cast drops the bits that the left shift pushes past 16. A sum of 0x0001 and a byte
  // of 0x02 give 0x8000 + 2 = 0x8002.
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>((sum >> 1) | (sum << 15)) + byte);
}

constexpr double kSecondsPerDay = 86400.0;
constexpr int kMinutesPerQuarter = 15;

bool InUse(std::uint8_t type) { return (type & exfat::kTypeInUse) != 0; }

// The type an entry has while in use.
std::uint8_t InUseType(std::uint8_t type) { return type | exfat::kTypeInUse; }

// The set that starts at offset: its entries, or nothing when it is not sound.
std::optional<ExfatEntrySet> SetAt(const LeReader &bytes, std::size_t offset,
                                   const std::vector<char16_t> &upcase) {
  // The dereference relies on ParseEntrySets calling only where a whole entry remains.
  const std::uint8_t type = *bytes.U8(offset + exfat::kEntryType);
  const std::uint8_t secondaries = bytes.U8(offset + exfat::kFileSecondaryCount).value_or(0);
  // Comparing the type with its in-use bit restored lets deleted file entries through as well as
  // live ones.
  if (InUseType(type) != exfat::kTypeFile || secondaries < exfat::kMinSecondaryCount ||
      secondaries > exfat::kMaxSecondaryCount)
    return std::nullopt;
  const std::size_t count = std::size_t{secondaries} + 1;
  // A set running past the end is refused here, which is what allows the unchecked field reads
  // below.
  const auto set_bytes = bytes.Sub(offset, count * exfat::kEntryBytes);
  if (!set_bytes)
    return std::nullopt;
  const LeReader set = *set_bytes;
  const std::size_t stream = exfat::kEntryBytes;
  const std::uint8_t name_length = *set.U8(stream + exfat::kStreamNameLength);
  // Rounds up to whole name entries of 15 units, so a 16-unit name needs two.
  const std::size_t name_entries =
      (name_length + exfat::kNameUnitsPerEntry - 1) / exfat::kNameUnitsPerEntry;
  // The stream entry must share the file entry's in-use state. Taking off the file and stream
  // entries leaves count - 2 for the name.
  if (*set.U8(stream) != (type & exfat::kTypeInUse ? exfat::kTypeStream
                                                   : exfat::kTypeStream & ~exfat::kTypeInUse) ||
      name_length == 0 || name_entries > count - 2)
    return std::nullopt;
  std::u16string name;
  name.reserve(name_entries * exfat::kNameUnitsPerEntry);
  // All remaining entries must agree on the in-use bit, but only the first name_entries must be
  // name entries; other secondary kinds may follow them.
  for (std::size_t i = 0; i < count - 2; ++i) {
    const std::size_t at = (i + 2) * exfat::kEntryBytes;
    const std::uint8_t entry_type = *set.U8(at);
    if (InUse(entry_type) != InUse(type) ||
        (i < name_entries && InUseType(entry_type) != exfat::kTypeFileName))
      return std::nullopt;
    if (i < name_entries) {
      const auto units = set.Sub(at + exfat::kNameUnits, 2 * exfat::kNameUnitsPerEntry);
      if (!units)
        return std::nullopt;
      const std::size_t from = name.size();
      name.resize(from + exfat::kNameUnitsPerEntry);
      Utf16FromLeBytes(units->bytes().data(), exfat::kNameUnitsPerEntry, name.data() + from);
    }
  }
  // Removes the padding of the last name entry: two entries yield 30 units, of which a 16-unit
  // name keeps 16.
  name.resize(name_length);
  // Deleting clears the in-use bits but leaves the stored checksum, so the sum is taken as if they
  // were still set.
  if (*set.U16(exfat::kFileSetChecksum) != EntrySetChecksum(set.bytes(), count, true))
    return std::nullopt;
  // An empty map skips this test, so sets can still be found when no up-case table was loaded.
  if (!upcase.empty() && *set.U16(stream + exfat::kStreamNameHash) != ExfatNameHash(name, upcase))
    return std::nullopt;
  ExfatEntrySet found;
  found.offset = offset;
  found.entry_count = count;
  found.deleted = !InUse(type);
  found.directory = (*set.U16(exfat::kFileAttributes) & exfat::kAttrDirectory) != 0;
  found.name = std::move(name);
  found.data_length = *set.U64(stream + exfat::kStreamDataLength);
  found.valid_length = *set.U64(stream + exfat::kStreamValidLength);
  found.first_cluster = *set.U32(stream + exfat::kStreamFirstCluster);
  found.no_fat_chain = (*set.U8(stream + exfat::kStreamFlags) & exfat::kFlagNoFatChain) != 0;
  found.created = ExfatDateTime(*set.U32(exfat::kFileCreated), *set.U8(exfat::kFileCreated10ms),
                                *set.U8(exfat::kFileCreatedUtcOffset));
  found.modified = ExfatDateTime(*set.U32(exfat::kFileModified), *set.U8(exfat::kFileModified10ms),
                                 *set.U8(exfat::kFileModifiedUtcOffset));
  return found;
}

} // namespace

std::uint16_t EntrySetChecksum(std::span<const std::byte> bytes, std::size_t count,
                               bool as_in_use) {
  std::uint16_t sum = 0;
  const auto add = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
      sum = RotateAdd(sum, std::to_integer<std::uint8_t>(bytes[i]));
  };
  // Bounded by both the span and the count, so a short span is summed as far as it goes.
  const std::size_t length = std::min(bytes.size(), count * exfat::kEntryBytes);
  // Entry by entry: its type byte (taken as in use when asked), then the rest, but for the
  // checksum's own two bytes in the first entry.
  for (std::size_t entry = 0; entry < length; entry += exfat::kEntryBytes) {
    const std::size_t end = std::min(length, entry + exfat::kEntryBytes);
    const auto type = std::to_integer<std::uint8_t>(bytes[entry + exfat::kEntryType]);
    sum = RotateAdd(sum, as_in_use ? InUseType(type) : type);
    if (entry == 0) {
      add(exfat::kEntryType + 1, std::min(end, exfat::kFileSetChecksum));
      add(exfat::kFileSetChecksum + 2, end);
    } else {
      add(entry + exfat::kEntryType + 1, end);
    }
  }
  return sum;
}

std::uint16_t ExfatNameHash(std::u16string_view name, const std::vector<char16_t> &upcase) {
  std::uint16_t hash = 0;
  for (char16_t unit : name) {
    // Units beyond the map stand for themselves, which also covers an empty map.
    const char16_t upper = unit < upcase.size() ? upcase[unit] : unit;
    hash = RotateAdd(RotateAdd(hash, unsigned{upper} & 0xFF), unsigned{upper} >> 8);
  }
  return hash;
}

double ExfatDateTime(std::uint32_t timestamp, std::uint8_t hundredths, std::uint8_t utc_offset) {
  const double local = DosDateTime(static_cast<std::uint16_t>(timestamp >> 16),
                                   static_cast<std::uint16_t>(timestamp & 0xFFFF));
  // Returning early keeps 0 as the mark of an invalid date; the corrections below would otherwise
  // shift it.
  if (local == 0)
    return 0;
  // DOS time counts in steps of two seconds, and this adds the rest: 150 gives 1.5 seconds. Values
  // over the limit are ignored.
  double seconds = hundredths <= exfat::kMax10ms ? hundredths / 100.0 : 0;
  if (utc_offset & exfat::kUtcOffsetValid) {
    // The low seven bits: a signed count of quarter hours east of UTC.
    const int quarters = (utc_offset & 0x40) ? (utc_offset & 0x7F) - 0x80 : (utc_offset & 0x7F);
    // Time east of UTC is subtracted. A count of 4 takes off 3600 seconds, while low bits of 0x6C
    // mean -20 quarters and add 18000.
    seconds -= quarters * kMinutesPerQuarter * 60.0;
  }
  return local + seconds / kSecondsPerDay;
}

std::vector<ExfatEntrySet> ParseEntrySets(std::span<const std::byte> bytes,
                                          const std::vector<char16_t> &upcase) {
  const LeReader reader(bytes);
  std::vector<ExfatEntrySet> sets;
  // A tail shorter than one entry is ignored.
  for (std::size_t offset = 0; offset + exfat::kEntryBytes <= bytes.size();) {
    if (auto set = SetAt(reader, offset, upcase)) {
      offset += set->entry_count * exfat::kEntryBytes;
      sets.push_back(std::move(*set));
    } else {
      offset += exfat::kEntryBytes;
    }
  }
  return sets;
}

} // namespace vantrel
