// End finders of documents and archives: PDF, the ZIP family, OLE2 compound files, RAR, 7z,
// GZIP and SQLite.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "engine/carve_ends.h"

namespace vantrel::carve {

namespace {

using namespace std::string_view_literals;

// How far the carver looks for the end of a file whose end is found by a search.
constexpr std::uint64_t kMaxSearchBytes = std::uint64_t{1} << 30;
// After a PDF's "%%EOF", how far an appended update may still begin.
constexpr std::uint64_t kPdfUpdateGap = 4u << 20;

// The view borrows the vector's bytes, so the vector must live as long as the view is used;
// callers that keep the view keep the bytes in a named variable.
std::string_view AsText(const std::vector<std::byte> &bytes) {
  return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

} // namespace

std::optional<CarvedFile> PdfEnd(CarveReader &in) {
  const std::uint64_t bound = std::min(in.size(), kMaxSearchBytes);
  std::optional<std::uint64_t> end;
  // Starting at 5 steps over the file's own "%PDF-", which the check for another header would
  // otherwise find.
  for (std::uint64_t pos = 5;;) {
    // The first "%%EOF" may lie anywhere up to the bound. Later ones must follow within
    // kPdfUpdateGap of the last end, so an updated PDF is kept whole.
    const std::uint64_t until = end ? std::min(bound, *end + kPdfUpdateGap) : bound;
    const auto hit = in.Find(pos, until, "%%EOF");
    // Another PDF's header ends the search: the bytes from there are that file's.
    if (!hit || in.Find(pos, *hit, "%PDF-"))
      break;
    // Takes in one line ending after the marker, be it CR, LF or CR LF: a marker at 1000 followed
    // by CR LF gives an end of 1007.
    std::uint64_t after = *hit + 5;
    if (in.U8(after) == '\r')
      ++after;
    if (in.U8(after) == '\n')
      ++after;
    end = after;
    pos = after;
  }
  if (!end)
    return std::nullopt;
  return CarvedFile{Format::kPdf, *end};
}

namespace {

constexpr std::uint32_t kZip64Marker = 0xFFFFFFFFu;
constexpr std::uint64_t kMaxZipEntries = 1u << 20;

struct CentralDirectory {
  std::uint64_t offset = 0, size = 0;
};

// The central directory an end record at e describes, if it ends right where the record (or
// its ZIP64 record) begins.
std::optional<CentralDirectory> DirectoryOfEndRecord(CarveReader &in, std::uint64_t e) {
  const auto size = in.Le32(e + 12), offset = in.Le32(e + 16);
  // The fields at 4 and 6 are disk numbers, so an archive split over several disks is refused. An
  // empty optional also compares unequal to 0, so a failed read ends here too.
  if (!size || !offset || in.Le16(e + 4) != 0 || in.Le16(e + 6) != 0)
    return std::nullopt;
  CentralDirectory cd{*offset, *size};
  std::uint64_t ends_at = e;
  // All ones in either field means that the true values are in the ZIP64 record. Its locator takes
  // the 20 bytes before the end record and holds the record's position at offset 8.
  if (*offset == kZip64Marker || *size == kZip64Marker) {
    if (e < 20 || !in.Equals(e - 20, "PK\x06\x07"))
      return std::nullopt;
    const auto record = in.Le64(e - 20 + 8);
    if (!record || !in.Equals(*record, "PK\x06\x06"))
      return std::nullopt;
    const auto size64 = in.Le64(*record + 40), offset64 = in.Le64(*record + 48);
    if (!size64 || !offset64)
      return std::nullopt;
    cd = {*offset64, *size64};
    ends_at = *record;
  }
  // The offset is compared first so that the subtraction cannot wrap. Offset 900 and size 100 fit
  // an end record at 1000. A ZIP stored inside at 5000 counts offsets from its own start, so its
  // record at 6000 with the same fields fails: 6000 - 900 is not 100.
  if (cd.offset > ends_at || cd.size != ends_at - cd.offset)
    return std::nullopt;
  // An empty archive has a directory of size 0 and so no entry signature to look for.
  if (cd.size != 0 && !in.Equals(cd.offset, "PK\x01\x02"))
    return std::nullopt;
  return cd;
}

// What an OpenDocument or EPUB says it is in its first, stored entry "mimetype".
std::optional<Format> FormatOfMimetype(CarveReader &in) {
  const auto name_length = in.Le16(26), extra_length = in.Le16(28);
  const auto size = in.Le32(18);
  // A method of 0 at offset 8 means the entry is stored, so its bytes can be compared without
  // inflating them. The limit of 128 keeps a bad size field from causing a large read.
  if (!name_length || !extra_length || !size || in.Le16(8) != 0 ||
      AsText(in.Bytes(30, *name_length)) != "mimetype" || *size > 128)
    return std::nullopt;
  const auto bytes = in.Bytes(30 + *name_length + *extra_length, *size);
  const std::string_view type = AsText(bytes);
  if (type == "application/vnd.oasis.opendocument.text")
    return Format::kOdt;
  if (type == "application/vnd.oasis.opendocument.spreadsheet")
    return Format::kOds;
  if (type == "application/vnd.oasis.opendocument.presentation")
    return Format::kOdp;
  if (type == "application/epub+zip")
    return Format::kEpub;
  return std::nullopt;
}

// What the names in a ZIP's central directory make it: an Office document, an Android package,
// a Java archive, or a plain ZIP.
Format FormatOfEntries(CarveReader &in, const CentralDirectory &cd) {
  Format format = Format::kZip;
  std::uint64_t pos = cd.offset;
  // 46 bytes is the fixed part of a directory entry; the name, extra field and comment follow it,
  // and their lengths lead to the next entry.
  for (std::uint64_t n = 0; n < kMaxZipEntries && pos + 46 <= cd.offset + cd.size; ++n) {
    const auto name_length = in.Le16(pos + 28), extra = in.Le16(pos + 30),
               comment = in.Le16(pos + 32);
    if (!in.Equals(pos, "PK\x01\x02") || !name_length || !extra || !comment)
      break;
    const auto name = in.Bytes(pos + 46, *name_length);
    const std::string_view text = AsText(name);
    // The Android manifest settles the format at once, even after other names. The Office folders
    // only set it and the walk goes on, while a Java manifest counts only if nothing better has
    // been seen, so it cannot turn a document into a JAR.
    if (text == "AndroidManifest.xml")
      return Format::kApk;
    if (text.starts_with("word/"))
      format = Format::kDocx;
    else if (text.starts_with("xl/"))
      format = Format::kXlsx;
    else if (text.starts_with("ppt/"))
      format = Format::kPptx;
    else if (text == "META-INF/MANIFEST.MF" && format == Format::kZip)
      format = Format::kJar;
    pos += 46 + std::uint64_t{*name_length} + *extra + *comment;
  }
  return format;
}

} // namespace

std::optional<CarvedFile> ZipEnd(CarveReader &in) {
  const std::uint64_t bound = std::min(in.size(), kMaxSearchBytes);
  for (std::uint64_t pos = 4; pos < bound;) {
    const auto e = in.Find(pos, bound, "PK\x05\x06");
    if (!e)
      return std::nullopt;
    const auto cd = DirectoryOfEndRecord(in, *e);
    const auto comment = in.Le16(*e + 20);
    // The comment's length is part of the file's length, so the record and its comment must both
    // fit. A record at 1000 with a 5-byte comment ends the file at 1027.
    if (cd && comment && in.Fits(*e, 22 + std::uint64_t{*comment})) {
      const Format format = FormatOfMimetype(in).value_or(FormatOfEntries(in, *cd));
      return CarvedFile{format, *e + 22 + *comment};
    }
    pos = *e + 1; // the end record of a ZIP stored inside this one
  }
  return std::nullopt;
}

namespace {

constexpr std::uint32_t kFreeSector = 0xFFFFFFFFu;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFEu;
// The header's list starts at byte 76 and takes 109 * 4 = 436 bytes, which fills the header up to
// byte 512.
constexpr unsigned kHeaderDifatEntries = 109;

struct CompoundFile {
  std::uint64_t sector_bytes = 512;
  std::vector<std::uint32_t> fat;
  // The header takes the place of one sector, hence the + 1: with 512-byte sectors, sector 0
  // starts at 512 and sector 9 at 5120.
  std::uint64_t SectorOffset(std::uint64_t sector) const { return (sector + 1) * sector_bytes; }
};

// The sectors that hold the allocation table: the header's list, then the DIFAT chain.
std::optional<std::vector<std::uint32_t>> FatSectors(CarveReader &in, const CompoundFile &file) {
  const auto count = in.Le32(44), difat = in.Le32(68);
  // A table cannot have more sectors than the input has room for; testing that here bounds the
  // vector before a bad count can make it grow.
  if (!count || !difat || std::uint64_t{*count} * file.sector_bytes > in.size())
    return std::nullopt;
  std::vector<std::uint32_t> sectors;
  for (unsigned i = 0; i < kHeaderDifatEntries && sectors.size() < *count; ++i)
    sectors.push_back(in.Le32(76 + 4 * i).value_or(kFreeSector));
  // The last number in a DIFAT sector links to the next one, so a 512-byte sector lists 127 table
  // sectors, not 128.
  const std::uint64_t per_sector = file.sector_bytes / 4 - 1;
  std::uint32_t next = *difat;
  for (std::uint64_t hops = 0; sectors.size() < *count && next < kEndOfChain; ++hops) {
    if (hops > *count)
      return std::nullopt;
    const std::uint64_t at = file.SectorOffset(next);
    for (std::uint64_t i = 0; i < per_sector && sectors.size() < *count; ++i)
      sectors.push_back(in.Le32(at + 4 * i).value_or(kFreeSector));
    next = in.Le32(at + 4 * per_sector).value_or(kEndOfChain);
  }
  if (sectors.size() != *count)
    return std::nullopt;
  return sectors;
}

// The format the root storage's stream names tell: Word, Excel, PowerPoint or another.
Format FormatOfStreams(CarveReader &in, const CompoundFile &file, std::uint32_t directory) {
  // The end-of-chain and free markers are far above any real table index, so the first test also
  // ends the walk there. Counting hops stops a chain that loops back on itself.
  for (std::uint64_t hops = 0; directory < file.fat.size() && hops < file.fat.size(); ++hops) {
    const std::uint64_t at = file.SectorOffset(directory);
    for (std::uint64_t entry = 0; entry < file.sector_bytes / 128; ++entry) {
      const auto raw = in.Bytes(at + entry * 128, 64);
      std::string name;
      // Names are stored as UTF-16 in the first 64 bytes of a 128-byte entry. Taking the low byte
      // of each unit is enough to compare them with the ASCII names below.
      for (std::size_t i = 0; i + 1 < raw.size() && raw[i] != std::byte{0}; i += 2)
        name.push_back(static_cast<char>(raw[i]));
      if (name == "WordDocument")
        return Format::kDoc;
      if (name == "Workbook" || name == "Book")
        return Format::kXls;
      if (name == "PowerPoint Document")
        return Format::kPpt;
    }
    directory = file.fat[directory];
  }
  return Format::kOle;
}

} // namespace

std::optional<CarvedFile> OleEnd(CarveReader &in) {
  const auto shift = in.Le16(30);
  const auto directory = in.Le32(48);
  // Only shifts of 9 and 12 are taken, for sectors of 512 and 4096 bytes, which also keeps the
  // shift below in range.
  if (!shift || !directory || (*shift != 9 && *shift != 12))
    return std::nullopt;
  CompoundFile file;
  file.sector_bytes = std::uint64_t{1} << *shift;
  const auto sectors = FatSectors(in, file);
  if (!sectors)
    return std::nullopt;
  const std::uint64_t per_sector = file.sector_bytes / 4;
  // The table's sectors are joined in list order, so that an index into file.fat is the number of
  // the sector it describes. The end and the directory walk both rely on this.
  for (const std::uint32_t sector : *sectors)
    for (std::uint64_t i = 0; i < per_sector; ++i) {
      const auto entry = in.Le32(file.SectorOffset(sector) + 4 * i);
      if (!entry)
        return std::nullopt;
      file.fat.push_back(*entry);
    }
  const auto last_used = std::find_if(file.fat.rbegin(), file.fat.rend(),
                                      [](std::uint32_t e) { return e != kFreeSector; });
  if (last_used == file.fat.rend())
    return std::nullopt;
  // The reverse iterator's distance to rend is the last used index plus one. If entry 9 is the
  // last in use, this is 10 and the end is 11 * 512 = 5632, just after sector 9.
  const std::uint64_t sectors_used = static_cast<std::uint64_t>(file.fat.rend() - last_used);
  const std::uint64_t end = file.SectorOffset(sectors_used);
  if (!in.Fits(0, end))
    return std::nullopt;
  return CarvedFile{FormatOfStreams(in, file, *directory), end};
}

namespace {

// A RAR 5 variable-length number: its value and length, 7 bits a byte, low bits first.
std::optional<std::pair<std::uint64_t, unsigned>> RarVint(CarveReader &in, std::uint64_t pos) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < 10; ++i) {
    const auto byte = in.U8(pos + i);
    if (!byte)
      return std::nullopt;
    // The bytes 0x96 0x01 give 22 + (1 << 7) = 150 with a length of 2; the clear top bit of the
    // second byte ends the number.
    value |= std::uint64_t{*byte & 0x7Fu} << (7 * i);
    if (!(*byte & 0x80))
      return std::pair(value, i + 1);
  }
  return std::nullopt;
}

constexpr std::uint64_t kMaxRarHeader = 2u << 20;

std::optional<CarvedFile> Rar5End(CarveReader &in) {
  // Blocks start after the 8-byte signature. Each begins with a 4-byte checksum, which is stepped
  // over and not compared, then the header's size.
  for (std::uint64_t pos = 8;;) {
    const auto header_size = RarVint(in, pos + 4);
    if (!header_size || header_size->first == 0 || header_size->first > kMaxRarHeader)
      return std::nullopt;
    std::uint64_t field = pos + 4 + header_size->second;
    // The header size counts from the type field, just after the size itself, so the data starts
    // that many bytes from here.
    const std::uint64_t data_start = field + header_size->first;
    const auto type = RarVint(in, field);
    const auto flags = type ? RarVint(in, field + type->second) : std::nullopt;
    if (!flags)
      return std::nullopt;
    field += type->second + flags->second;
    std::uint64_t data = 0;
    // The extra area lies inside the header and is already counted in its size, so only the length
    // of this field matters, to reach the data size behind it.
    if (flags->first & 1) {
      const auto extra = RarVint(in, field);
      if (!extra)
        return std::nullopt;
      field += extra->second;
    }
    if (flags->first & 2) {
      const auto size = RarVint(in, field);
      // Bounding the size by the input keeps the sum for the next block from wrapping.
      if (!size || size->first > in.size())
        return std::nullopt;
      data = size->first;
    }
    const std::uint64_t next = data_start + data;
    if (!in.Fits(0, next))
      return std::nullopt;
    if (type->first == 5)
      return CarvedFile{Format::kRar, next};
    pos = next;
  }
}

std::optional<CarvedFile> Rar4End(CarveReader &in) {
  for (std::uint64_t pos = 7;;) {
    const auto type = in.U8(pos + 2);
    const auto flags = in.Le16(pos + 3), size = in.Le16(pos + 5);
    // The fixed head of a block is 7 bytes, so a smaller size is not valid; a size of 0 without
    // data would also leave pos where it is and loop forever.
    if (!type || !flags || !size || *size < 7 || *type < 0x72 || *type > 0x7B)
      return std::nullopt;
    std::uint64_t data = 0;
    // File and service blocks have a packed size at offset 7 whatever their flags say; other
    // blocks have one only with flag 0x8000. Flag 0x100 adds the upper 32 bits, at offset 32.
    if (*type == 0x74 || *type == 0x7A || (*flags & 0x8000)) {
      data = in.Le32(pos + 7).value_or(0);
      if ((*type == 0x74 || *type == 0x7A) && (*flags & 0x100))
        data |= std::uint64_t{in.Le32(pos + 32).value_or(0)} << 32;
    }
    const std::uint64_t next = pos + *size + data;
    if (!in.Fits(0, next))
      return std::nullopt;
    if (*type == 0x7B)
      return CarvedFile{Format::kRar, next};
    pos = next;
  }
}

} // namespace

std::optional<CarvedFile> RarEnd(CarveReader &in) {
  // The two signatures first differ at byte 6, which is 1 in RAR 5 and 0 in the older format.
  return in.U8(6) == 1 ? Rar5End(in) : Rar4End(in);
}

std::optional<CarvedFile> SevenZipEnd(CarveReader &in) {
  const auto crc = in.Le32(8);
  const auto start_header = in.Bytes(12, 20);
  const auto offset = in.Le64(12), size = in.Le64(20);
  // Both fields are held to the input's size before they are added, so the sum below cannot wrap.
  if (!crc || start_header.empty() || !offset || !size || *size == 0 || *offset > in.size() ||
      *size > in.size())
    return std::nullopt;
  const auto *data = reinterpret_cast<const Bytef *>(start_header.data());
  // The checksum covers the 20 bytes from 12, which hold the offset and size, so a chance
  // signature match is turned away before they are used. Offset 1000 and size 60 then give 32 +
  // 1060 = 1092.
  if (crc32(crc32(0, nullptr, 0), data, 20) != *crc)
    return std::nullopt;
  const std::uint64_t end = 32 + *offset + *size;
  if (!in.Fits(0, end))
    return std::nullopt;
  return CarvedFile{Format::k7z, end};
}

namespace {

// The position after a GZIP member's header: past the extra field, name, comment and CRC.
std::optional<std::uint64_t> GzipDataStart(CarveReader &in) {
  const auto flags = in.U8(3);
  if (!flags)
    return std::nullopt;
  std::uint64_t pos = 10;
  if (*flags & 4) {
    const auto extra = in.Le16(10);
    if (!extra)
      return std::nullopt;
    pos = 12 + *extra;
  }
  // The name (8) comes before the comment (16), and each ends with a zero byte, so they must be
  // skipped in this order.
  for (const unsigned text_flag : {8u, 16u})
    if (*flags & text_flag) {
      // The explicit length is needed: built from the literal alone, the view would stop at the
      // zero and be empty.
      const auto zero = in.Find(pos, pos + 65536, std::string_view("\0", 1));
      if (!zero)
        return std::nullopt;
      pos = *zero + 1;
    }
  if (*flags & 2)
    pos += 2;
  return pos;
}

// Inflates the raw deflate stream from pos; the position after it and the CRC-32 and size of
// what it holds. Deflate cannot expand more than about 1032 times, so the work stays in
// proportion to the bytes read.
struct Inflated {
  std::uint64_t end;
  std::uint32_t crc;
  std::uint32_t size; // modulo 2^32, as the trailer stores it
};

std::optional<Inflated> InflateFrom(CarveReader &in, std::uint64_t pos) {
  z_stream stream{};
  // Negative window bits tell zlib to expect raw deflate data, since the GZIP header was already
  // skipped and the trailer is checked by GzipEnd.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
    return std::nullopt;
  std::vector<Bytef> out(256 * 1024);
  uLong crc = crc32(0, nullptr, 0);
  std::uint64_t total_out = 0;
  int status = Z_OK;
  while (status == Z_OK) {
    const std::size_t chunk = static_cast<std::size_t>(
        std::min<std::uint64_t>(64 * 1024, in.size() > pos ? in.size() - pos : 0));
    auto input = in.Bytes(pos, chunk);
    // Leaving the loop here keeps status at Z_OK, so a stream cut short is refused below, after
    // inflateEnd has freed zlib's state.
    if (input.empty())
      break;
    stream.next_in = reinterpret_cast<Bytef *>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    while (status == Z_OK && stream.avail_in > 0) {
      // The same buffer is reused for each round, as the output is only measured and checksummed,
      // never kept.
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      status = inflate(&stream, Z_NO_FLUSH);
      const std::size_t made = out.size() - stream.avail_out;
      crc = crc32(crc, out.data(), static_cast<uInt>(made));
      total_out += made;
      if (status == Z_BUF_ERROR && made > 0)
        status = Z_OK;
    }
    // Only the bytes inflate consumed are counted, so after the last chunk pos is at the trailer
    // and not at the end of the chunk.
    pos += input.size() - stream.avail_in;
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END)
    return std::nullopt;
  return Inflated{pos, static_cast<std::uint32_t>(crc), static_cast<std::uint32_t>(total_out)};
}

} // namespace

std::optional<CarvedFile> GzipEnd(CarveReader &in) {
  const auto start = GzipDataStart(in);
  const auto inflated = start ? InflateFrom(in, *start) : std::nullopt;
  // The trailer is the CRC-32 followed by the size, 8 bytes in all. A failed read gives an empty
  // optional, which equals no value, so a missing trailer is refused.
  if (!inflated || in.Le32(inflated->end) != inflated->crc ||
      in.Le32(inflated->end + 4) != inflated->size)
    return std::nullopt;
  return CarvedFile{Format::kGzip, inflated->end + 8};
}

std::optional<CarvedFile> SqliteEnd(CarveReader &in) {
  const auto page_field = in.Be16(16);
  const auto pages = in.Be32(28);
  const auto changes = in.Be32(24), valid_for = in.Be32(92);
  if (!page_field || !pages || !changes || !valid_for || *pages == 0 || *changes != *valid_for)
    return std::nullopt; // an old file without a trustworthy page count
  // A page of 65536 bytes does not fit the 16-bit field and is stored as 1.
  const std::uint64_t page_bytes = *page_field == 1 ? 65536 : *page_field;
  // A power of two shares no bit with the number below it, so the masked value is 0 for 4096 but
  // not for 5000. Bytes 21 to 23 are fixed by the format at 64, 32 and 32.
  if (page_bytes < 512 || (page_bytes & (page_bytes - 1)) != 0 || in.U8(21) != 64 ||
      in.U8(22) != 32 || in.U8(23) != 32)
    return std::nullopt;
  // The product is taken in 64 bits and cannot overflow: 25 pages of 4096 bytes end at 102400.
  const std::uint64_t end = page_bytes * *pages;
  if (!in.Fits(0, end))
    return std::nullopt;
  return CarvedFile{Format::kSqlite, end};
}

} // namespace vantrel::carve
