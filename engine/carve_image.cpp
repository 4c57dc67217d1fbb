// End finders of picture formats: JPEG, PNG, GIF, BMP and TIFF with the camera raws built on it.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/carve_ends.h"

namespace vantrel::carve {

namespace {

// The position of the marker that ends JPEG entropy-coded data starting at pos: an 0xFF not
// followed by a stuffed zero, a restart marker or another fill byte.
std::optional<std::uint64_t> SkipEntropyData(CarveReader &in, std::uint64_t pos) {
  for (;;) {
    const auto ff = in.Find(pos, in.size(), "\xFF");
    if (!ff)
      return std::nullopt;
    const auto next = in.U8(*ff + 1);
    if (!next)
      return std::nullopt;
    if (*next == 0x00 || (*next >= 0xD0 && *next <= 0xD7) || *next == 0xFF) {
      // After a fill byte only one byte is skipped, since the second 0xFF may itself begin the
      // marker. With FF FF D9 at 100, the search resumes at 101 and returns 101.
      pos = *ff + (*next == 0xFF ? 1 : 2);
      continue;
    }
    return *ff;
  }
}

// The size is tested first because all_of holds for an empty vector.
bool IsChunkType(const std::vector<std::byte> &type) {
  return type.size() == 4 && std::all_of(type.begin(), type.end(), [](std::byte b) {
           const auto c = static_cast<unsigned char>(b);
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
         });
}

// Skips GIF data sub-blocks starting at pos; the position after the terminating empty block.
std::optional<std::uint64_t> SkipSubBlocks(CarveReader &in, std::uint64_t pos) {
  for (;;) {
    const auto length = in.U8(pos);
    if (!length)
      return std::nullopt;
    // Steps over the length byte and its data, so each turn moves at least one byte on. Blocks 03
    // a b c 00 at 20 lead to 24, then to 25, which is returned.
    pos += 1 + *length;
    if (*length == 0)
      return pos;
  }
}

} // namespace

std::optional<CarvedFile> JpegEnd(CarveReader &in) {
  // Starts past the two bytes of SOI, which Detect has checked and this walk doesn't check again.
  std::uint64_t pos = 2;
  for (;;) {
    if (in.U8(pos) != 0xFF)
      return std::nullopt;
    std::optional<std::uint8_t> marker;
    // Any number of fill bytes may stand before the marker code. A failed read leaves marker
    // empty, which isn't equal to 0xFF, so the loop ends there too.
    do
      marker = in.U8(++pos);
    while (marker == 0xFF);
    if (!marker)
      return std::nullopt;
    // Now just past the marker code: at the end marker this position is the file's length.
    ++pos;
    if (*marker == 0xD9)
      return CarvedFile{Format::kJpeg, pos};
    if (*marker == 0x00 || *marker == 0xD8)
      return std::nullopt;
    // Restart markers and 0x01 stand alone, with no length field to read.
    if ((*marker >= 0xD0 && *marker <= 0xD7) || *marker == 0x01)
      continue;
    const auto length = in.Be16(pos);
    if (!length || *length < 2)
      return std::nullopt;
    // The length counts its own two bytes, hence the minimum of 2 above. An embedded thumbnail
    // lies inside such a segment, so its own end marker is jumped over.
    pos += *length;
    // Coded data after a scan header has no length and must be searched for the next marker. A
    // picture with several scans comes through here once for each.
    if (*marker == 0xDA) {
      const auto next = SkipEntropyData(in, pos);
      if (!next)
        return std::nullopt;
      pos = *next;
    }
  }
}

std::optional<CarvedFile> PngEnd(CarveReader &in) {
  std::uint64_t pos = 8;
  for (;;) {
    const auto length = in.Be32(pos);
    const auto type = in.Bytes(pos + 4, 4);
    if (!length || *length > 0x7FFFFFFFu || !IsChunkType(type))
      return std::nullopt;
    // Length, type and checksum take 4 bytes each. The sum is made in 64 bits so that a large
    // length can't wrap it.
    pos += 12 + std::uint64_t{*length};
    // Steps back to the type field of the chunk just passed: an IEND at 100 with length 0 sets pos
    // to 112, and its type is at 104. The end is compared with the source here because no later
    // read would reveal a cut chunk.
    if (in.Equals(pos - 8 - *length, "IEND"))
      return pos <= in.size() ? std::optional(CarvedFile{Format::kPng, pos}) : std::nullopt;
  }
}

std::optional<CarvedFile> GifEnd(CarveReader &in) {
  const auto flags = in.U8(10);
  if (!flags)
    return std::nullopt;
  // The signature takes 6 bytes and the screen descriptor 7, with its flags at offset 10.
  std::uint64_t pos = 13;
  // The low three flag bits give the colour table's size as a power of two, at 3 bytes a colour.
  // For 7 that is 3 << 8 = 768 bytes, so blocks start at 781.
  if (*flags & 0x80)
    pos += 3u << ((*flags & 7) + 1);
  for (;;) {
    const auto block = in.U8(pos);
    if (block == 0x3B)
      return CarvedFile{Format::kGif, pos + 1};
    // Stays empty for an unknown block byte or a failed read, which then ends the walk without a
    // result.
    std::optional<std::uint64_t> next;
    if (block == 0x21) {
      // Skips the introducer and the label. What follows is a chain of sub-blocks whatever the
      // label, so it needn't be known.
      next = SkipSubBlocks(in, pos + 2);
    } else if (block == 0x2C) {
      // The flags are the last byte of the 10-byte image descriptor; a local colour table follows
      // it if the top bit is set.
      const auto local = in.U8(pos + 9);
      if (!local)
        return std::nullopt;
      std::uint64_t data = pos + 10;
      if (*local & 0x80)
        data += 3u << ((*local & 7) + 1);
      next = SkipSubBlocks(in, data + 1); // past the LZW minimum code size
    }
    if (!next)
      return std::nullopt;
    pos = *next;
  }
}

std::optional<CarvedFile> BmpEnd(CarveReader &in) {
  // The length is the header's own claim, so nothing but its fit in the source is checked here.
  const auto size = in.Le32(2);
  if (!size || !in.Fits(0, *size))
    return std::nullopt;
  return CarvedFile{Format::kBmp, *size};
}

namespace {

constexpr unsigned kMaxTiffDirectories = 64;
constexpr unsigned kMaxTiffEntries = 4096;
// Values reads a longer array as empty, which bounds the memory an entry's count can demand.
constexpr std::uint64_t kMaxTiffArray = 1u << 20;

enum TiffTag : std::uint16_t {
  kMake = 271,
  kStripOffsets = 273,
  kStripByteCounts = 279,
  kTileOffsets = 324,
  kTileByteCounts = 325,
  kSubIfds = 330,
  kThumbnailOffset = 513,
  kThumbnailLength = 514,
  kExifIfd = 34665,
  kGpsIfd = 34853,
  kDngVersion = 50706,
};

// An unknown type has size 0: ReadEntry then follows no offset for it and Values returns nothing,
// so such an entry doesn't fail the walk.
unsigned TiffTypeSize(std::uint16_t type) {
  switch (type) {
  case 1:
  case 2:
  case 6:
  case 7:
    return 1;
  case 3:
  case 8:
    return 2;
  case 4:
  case 9:
  case 11:
  case 13:
    return 4;
  case 5:
  case 10:
  case 12:
    return 8;
  default:
    return 0;
  }
}

// One walk over a TIFF's directories: the furthest byte any of them points at.
class TiffWalk {
public:
  TiffWalk(CarveReader &in, bool big_endian) : in_(in), big_(big_endian) {}

  bool Directory(std::uint64_t offset, unsigned depth);
  std::uint64_t end() const { return end_; }
  bool dng() const { return dng_; }
  const std::string &make() const { return make_; }

private:
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    // Either the entry's own value field or the place its offset names, so Values reads both cases
    // alike.
    std::uint64_t data; // where the values lie
  };
  std::optional<std::uint64_t> Field(std::uint64_t offset, unsigned width) {
    return big_ ? in_.Be(offset, width) : in_.Le(offset, width);
  }
  std::optional<Entry> ReadEntry(std::uint64_t at);
  std::vector<std::uint64_t> Values(const Entry &entry);
  bool Reach(std::uint64_t offset, std::uint64_t length);
  bool Pairs(const std::vector<Entry> &entries, std::uint16_t offsets, std::uint16_t lengths);

  CarveReader &in_;
  bool big_;
  // The header's 8 bytes are part of the file before any directory is read.
  std::uint64_t end_ = 8;
  unsigned directories_ = 0;
  bool dng_ = false;
  std::string make_;
  std::vector<std::uint64_t> visited_;
};

bool TiffWalk::Reach(std::uint64_t offset, std::uint64_t length) {
  // Fits is tested before the sum is used, so end_ moves only to positions within the source.
  if (!in_.Fits(offset, length))
    return false;
  end_ = std::max(end_, offset + length);
  return true;
}

std::optional<TiffWalk::Entry> TiffWalk::ReadEntry(std::uint64_t at) {
  const auto tag = Field(at, 2), type = Field(at + 2, 2), count = Field(at + 4, 4);
  const auto value = Field(at + 8, 4);
  if (!tag || !type || !count || !value)
    return std::nullopt;
  Entry entry{static_cast<std::uint16_t>(*tag), static_cast<std::uint16_t>(*type),
              static_cast<std::uint32_t>(*count), at + 8};
  // Computed in 64 bits, since a 32-bit count times 8 can overflow. Up to 4 bytes lie in the entry
  // itself: two values of type 3 do, while three take 6 bytes and lie at an offset.
  const std::uint64_t bytes = std::uint64_t{TiffTypeSize(entry.type)} * entry.count;
  if (bytes > 4) {
    entry.data = *value;
    if (!Reach(entry.data, bytes))
      return std::nullopt;
  }
  return entry;
}

std::vector<std::uint64_t> TiffWalk::Values(const Entry &entry) {
  const unsigned width = TiffTypeSize(entry.type);
  std::vector<std::uint64_t> values;
  // Offsets and byte counts are stored in 2 or 4 bytes; other widths yield no values.
  if ((width != 2 && width != 4) || entry.count > kMaxTiffArray)
    return values;
  for (std::uint32_t i = 0; i < entry.count; ++i) {
    const auto v = Field(entry.data + std::uint64_t{i} * width, width);
    if (!v)
      break;
    values.push_back(*v);
  }
  return values;
}

bool TiffWalk::Pairs(const std::vector<Entry> &entries, std::uint16_t offsets,
                     std::uint16_t lengths) {
  const auto find = [&](std::uint16_t tag) {
    return std::find_if(entries.begin(), entries.end(),
                        [&](const Entry &e) { return e.tag == tag; });
  };
  const auto o = find(offsets), l = find(lengths);
  // A directory needn't use this way of storing data, so a missing tag isn't an error.
  if (o == entries.end() || l == entries.end())
    return true;
  const auto starts = Values(*o), counts = Values(*l);
  // Each start is matched with the count at the same index: start 500 with count 1000 moves the
  // end to at least 1500.
  for (std::size_t i = 0; i < std::min(starts.size(), counts.size()); ++i)
    if (!Reach(starts[i], counts[i]))
      return false;
  return true;
}

bool TiffWalk::Directory(std::uint64_t offset, unsigned depth) {
  // The loop follows the chain of directories and the recursion their children. directories_ is a
  // member, so children draw on the same limit, and an offset of 0 is an empty chain.
  for (; offset != 0; ++directories_) {
    if (directories_ >= kMaxTiffDirectories || depth > 3)
      return false;
    const auto count = Field(offset, 2);
    // A directory is a 2-byte count, 12 bytes an entry and a 4-byte link to the next: 126 bytes
    // for 10 entries.
    if (!count || *count == 0 || *count > kMaxTiffEntries || !Reach(offset, 6 + 12 * *count))
      return false;
    std::vector<Entry> entries;
    for (std::uint64_t i = 0; i < *count; ++i) {
      const auto entry = ReadEntry(offset + 2 + 12 * i);
      if (!entry)
        return false;
      entries.push_back(*entry);
    }
    for (const Entry &e : entries) {
      if (e.tag == kDngVersion)
        dng_ = true;
      if (e.tag == kMake && e.type == 2) {
        // TiffEnd compares only the beginning of the text, so 16 bytes are enough whatever count
        // the entry claims.
        const auto text = in_.Bytes(e.data, std::min<std::uint32_t>(e.count, 16));
        make_.assign(reinterpret_cast<const char *>(text.data()), text.size());
      }
      if (e.tag == kSubIfds || e.tag == kExifIfd || e.tag == kGpsIfd)
        for (const std::uint64_t child : Values(e))
          if (!Directory(child, depth + 1))
            return false;
    }
    if (!Pairs(entries, kStripOffsets, kStripByteCounts) ||
        !Pairs(entries, kTileOffsets, kTileByteCounts) ||
        !Pairs(entries, kThumbnailOffset, kThumbnailLength))
      return false;
    visited_.push_back(offset);
    const auto next = Field(offset + 2 + 12 * *count, 4);
    if (!next)
      return false;
    if (std::find(visited_.begin(), visited_.end(), *next) != visited_.end())
      return true; // a chain that comes back to a directory ends there
    offset = *next;
  }
  return true;
}

} // namespace

std::optional<CarvedFile> TiffEnd(CarveReader &in) {
  const bool big = in.Equals(0, "MM");
  TiffWalk walk(in, big);
  const auto first = big ? in.Be(4, 4) : in.Le(4, 4);
  if (!first || *first == 0 || !walk.Directory(*first, 0))
    return std::nullopt;
  Format format = Format::kTiff;
  // The order matters: the mark right after the header decides first, and the DNG tag goes before
  // the maker's name, which a DNG may carry as well.
  if (in.Equals(8, "CR\x02"))
    format = Format::kCr2;
  else if (walk.dng())
    format = Format::kDng;
  else if (walk.make().starts_with("NIKON"))
    format = Format::kNef;
  else if (walk.make().starts_with("SONY"))
    format = Format::kArw;
  // The length is the furthest byte reached, so data that no walked directory points at doesn't
  // extend the file.
  return CarvedFile{format, walk.end()};
}

} // namespace vantrel::carve
