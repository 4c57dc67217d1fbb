/*
 * Recognises a file by its first bytes and passes it to the end finder of its family. Carve reads
 * the head of the source, Detect runs it through the signature table in order, and FindEnd wraps
 * the same source in a fresh CarveReader for the finder that the detected format selects. A
 * detected format is thus a family key: containers that share a signature start under one name,
 * and the finder's result carries the format that Carve returns. Failure at any stage comes back
 * as std::nullopt.
 */
#include "engine/carve_formats.h"

#include <array>
#include <cstring>

#include "engine/carve_ends.h"

namespace vantrel::carve {

namespace {

// Holds one row for each Format enumerator. A new format needs a row and a larger array size: with
// too few rows the spare ones are value-initialised and read as kJpeg with empty strings.
constexpr std::array<FormatInfo, 42> kFormats{{
    {Format::kJpeg, "jpg", "JPEG"},  {Format::kPng, "png", "PNG"},
    {Format::kGif, "gif", "GIF"},    {Format::kBmp, "bmp", "BMP"},
    {Format::kTiff, "tif", "TIFF"},  {Format::kCr2, "cr2", "CR2"},
    {Format::kNef, "nef", "NEF"},    {Format::kArw, "arw", "ARW"},
    {Format::kDng, "dng", "DNG"},    {Format::kHeic, "heic", "HEIC"},
    {Format::kAvif, "avif", "AVIF"}, {Format::kMp4, "mp4", "MP4"},
    {Format::kMov, "mov", "MOV"},    {Format::k3gp, "3gp", "3GP"},
    {Format::kM4a, "m4a", "M4A"},    {Format::kAvi, "avi", "AVI"},
    {Format::kWav, "wav", "WAV"},    {Format::kWebp, "webp", "WebP"},
    {Format::kMp3, "mp3", "MP3"},    {Format::kOgg, "ogg", "OGG"},
    {Format::kFlac, "flac", "FLAC"}, {Format::kMkv, "mkv", "MKV"},
    {Format::kWebm, "webm", "WebM"}, {Format::kPdf, "pdf", "PDF"},
    {Format::kZip, "zip", "ZIP"},    {Format::kDocx, "docx", "DOCX"},
    {Format::kXlsx, "xlsx", "XLSX"}, {Format::kPptx, "pptx", "PPTX"},
    {Format::kOdt, "odt", "ODT"},    {Format::kOds, "ods", "ODS"},
    {Format::kOdp, "odp", "ODP"},    {Format::kEpub, "epub", "EPUB"},
    {Format::kJar, "jar", "JAR"},    {Format::kApk, "apk", "APK"},
    {Format::kOle, "ole", "OLE"},    {Format::kDoc, "doc", "DOC"},
    {Format::kXls, "xls", "XLS"},    {Format::kPpt, "ppt", "PPT"},
    {Format::kRar, "rar", "RAR"},    {Format::k7z, "7z", "7z"},
    {Format::kGzip, "gz", "GZIP"},   {Format::kSqlite, "sqlite", "SQLite"},
}};

// The head of a possible file: bytes at offsets, bounds-checked.
class Head {
public:
  explicit Head(std::span<const std::byte> bytes) : bytes_(bytes) {}
  // The offset is tested before the subtraction, which would otherwise wrap for an offset past the
  // end. Text that doesn't fit whole in the head is a mismatch.
  bool Has(std::size_t offset, std::string_view text) const {
    return offset <= bytes_.size() && text.size() <= bytes_.size() - offset &&
           std::memcmp(bytes_.data() + offset, text.data(), text.size()) == 0;
  }
  // Past the end this gives 0x100, a value no byte has, so comparing a missing byte with an
  // expected one fails without a separate length check.
  unsigned At(std::size_t offset) const {
    return offset < bytes_.size() ? static_cast<unsigned>(bytes_[offset]) : 0x100;
  }
  // At returns unsigned, so shifting a byte of 0x80 or more by 24 is well defined. The bytes 28 00
  // 00 00 give 40.
  std::uint32_t Le32(std::size_t offset) const {
    return static_cast<std::uint32_t>(At(offset) | At(offset + 1) << 8 | At(offset + 2) << 16 |
                                      At(offset + 3) << 24);
  }
  std::uint32_t Be32(std::size_t offset) const {
    return static_cast<std::uint32_t>(At(offset) << 24 | At(offset + 1) << 16 |
                                      At(offset + 2) << 8 | At(offset + 3));
  }
  std::size_t size() const { return bytes_.size(); }

private:
  std::span<const std::byte> bytes_;
};

using namespace std::string_view_literals;

bool IsJpeg(const Head &h) {
  // SOI, then a marker that may follow it (APPn, DQT, DHT, SOFn, COM).
  return h.Has(0, "\xFF\xD8\xFF"sv) && h.At(3) >= 0xC0 && h.At(3) <= 0xFE && h.At(3) != 0xD9 &&
         h.At(3) != 0xDA && (h.At(3) < 0xD0 || h.At(3) > 0xD8);
}
bool IsPng(const Head &h) {
  // IHDR has to be the first chunk and its data is 13 bytes long, so both are tested along with
  // the signature.
  return h.Has(0, "\x89PNG\r\n\x1A\n"sv) && h.Be32(8) == 13 && h.Has(12, "IHDR");
}
bool IsGif(const Head &h) {
  return (h.Has(0, "GIF87a") || h.Has(0, "GIF89a")) && (h.At(6) | h.At(7)) != 0 &&
         (h.At(8) | h.At(9)) != 0;
}
bool IsBmp(const Head &h) {
  // The size of the second header, at offset 14, tells its variant. The 12-byte one keeps its bit
  // count elsewhere, so bits isn't tested for it below.
  const std::uint32_t dib = h.Le32(14);
  const unsigned bits = h.At(28) | h.At(29) << 8;
  const bool known_dib =
      dib == 12 || dib == 40 || dib == 52 || dib == 56 || dib == 108 || dib == 124;
  const bool known_bits =
      bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
  // Two letters are a weak signature, so the fields must also agree: pixel data starts after both
  // headers (at 54 or later when dib is 40) and the file size exceeds that start.
  return h.Has(0, "BM") && h.Le32(6) == 0 && known_dib && (dib == 12 || known_bits) &&
         h.Le32(10) >= 14 + dib && h.Le32(2) > h.Le32(10);
}
bool IsTiff(const Head &h) {
  // The sv suffix keeps the zero byte in the text; a plain literal would end before it. The header
  // takes 8 bytes, so the first directory can't start earlier.
  return (h.Has(0, "II*\0"sv) && h.Le32(4) >= 8) || (h.Has(0, "MM\0*"sv) && h.Be32(4) >= 8);
}
bool IsIsoMedia(const Head &h) {
  const std::uint32_t size = h.Be32(0);
  // The box has 8 bytes of header, a brand and a version of 4 bytes each, then a list of 4-byte
  // brands: hence at least 16 and a multiple of 4.
  return h.Has(4, "ftyp") && size >= 16 && size <= 4096 && size % 4 == 0;
}
bool IsRiff(const Head &h) {
  return h.Has(0, "RIFF") && h.Le32(4) >= 4 &&
         (h.Has(8, "WAVE") || h.Has(8, "AVI ") || h.Has(8, "WEBP"));
}
// The tag's size is stored in four bytes of 7 bits each. OR-ing them tests all four top bits at
// once.
bool IsId3(const Head &h) {
  return h.Has(0, "ID3") && (h.At(3) == 2 || h.At(3) == 3 || h.At(3) == 4) && h.At(4) != 0xFF &&
         (h.At(6) | h.At(7) | h.At(8) | h.At(9)) < 0x80;
}
bool IsMpegAudioFrame(const Head &h) {
  // Layer III frame sync; the end finder checks that frames follow one another.
  return h.At(0) == 0xFF && (h.At(1) & 0xE6) == 0xE2 && (h.At(2) & 0xF0) != 0xF0 &&
         (h.At(2) & 0xF0) != 0 && (h.At(2) & 0x0C) != 0x0C;
}
// The last byte is the flag for the first page of a stream, so a page from the middle isn't taken
// for a start.
bool IsOgg(const Head &h) { return h.Has(0, "OggS\0\x02"sv); }
bool IsFlac(const Head &h) {
  // The marker, then STREAMINFO, the block every stream starts with (type 0, 34 bytes).
  return h.Has(0, "fLaC") && (h.At(4) & 0x7F) == 0 && h.At(5) == 0 && h.At(6) == 0 && h.At(7) == 34;
}
bool IsEbml(const Head &h) { return h.Has(0, "\x1A\x45\xDF\xA3"sv); }
bool IsPdf(const Head &h) { return h.Has(0, "%PDF-1.") || h.Has(0, "%PDF-2."); }
bool IsZip(const Head &h) {
  // A local file header with a plausible version and a name.
  return h.Has(0, "PK\x03\x04"sv) && h.At(4) <= 63 && h.At(5) == 0 && (h.At(26) | h.At(27)) != 0;
}
// Bytes 28 and 29 are the byte order mark, which reads FE FF in a little-endian file.
bool IsOle(const Head &h) {
  return h.Has(0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv) && h.At(28) == 0xFE && h.At(29) == 0xFF;
}
bool IsRar(const Head &h) {
  return h.Has(0, "Rar!\x1A\x07\x00"sv) || h.Has(0, "Rar!\x1A\x07\x01\x00"sv);
}
bool Is7z(const Head &h) { return h.Has(0, "7z\xBC\xAF\x27\x1C"sv) && h.At(6) == 0; }
// The three top flag bits are reserved and must be clear. A 10-byte header and an 8-byte trailer
// make 18 the least size.
bool IsGzip(const Head &h) {
  return h.Has(0, "\x1F\x8B\x08"sv) && (h.At(3) & 0xE0) == 0 && h.size() >= 18;
}
bool IsSqlite(const Head &h) { return h.Has(0, "SQLite format 3\0"sv); }

// Several rows may name the same format, as the two MP3 checks do. A row's format needs a case in
// FindEnd, or its files are recognised but not carved.
struct Signature {
  Format format;
  bool (*matches)(const Head &);
};

// The detection table: the first row whose check passes names the format.
constexpr std::array<Signature, 19> kSignatures{{
    {Format::kJpeg, IsJpeg},     {Format::kPng, IsPng},   {Format::kGif, IsGif},
    {Format::kBmp, IsBmp},       {Format::kTiff, IsTiff}, {Format::kMp4, IsIsoMedia},
    {Format::kWav, IsRiff},      {Format::kMp3, IsId3},   {Format::kMp3, IsMpegAudioFrame},
    {Format::kOgg, IsOgg},       {Format::kFlac, IsFlac}, {Format::kMkv, IsEbml},
    {Format::kPdf, IsPdf},       {Format::kZip, IsZip},   {Format::kOle, IsOle},
    {Format::kRar, IsRar},       {Format::k7z, Is7z},     {Format::kGzip, IsGzip},
    {Format::kSqlite, IsSqlite},
}};

} // namespace

// A value without a row gets the first one, JPEG, so the returned reference is valid for any
// argument.
const FormatInfo &InfoOf(Format format) {
  for (const FormatInfo &info : kFormats)
    if (info.format == format)
      return info;
  return kFormats.front();
}

std::optional<Format> Detect(std::span<const std::byte> head) {
  // Cutting the head here makes the answer the same however many bytes the caller passes.
  const Head h(head.first(std::min(head.size(), kHeadBytes)));
  for (const Signature &row : kSignatures)
    if (row.matches(h))
      return row.format;
  return std::nullopt;
}

std::optional<CarvedFile> FindEnd(Format detected, ByteSource &source) {
  CarveReader in(source);
  switch (detected) {
  case Format::kJpeg:
    return JpegEnd(in);
  case Format::kPng:
    return PngEnd(in);
  case Format::kGif:
    return GifEnd(in);
  case Format::kBmp:
    return BmpEnd(in);
  case Format::kTiff:
    return TiffEnd(in);
  case Format::kMp4:
    return IsoMediaEnd(in);
  case Format::kWav:
    return RiffEnd(in);
  case Format::kMp3:
    return Mp3End(in);
  case Format::kOgg:
    return OggEnd(in);
  case Format::kFlac:
    return FlacEnd(in);
  case Format::kMkv:
    return EbmlEnd(in);
  case Format::kPdf:
    return PdfEnd(in);
  case Format::kZip:
    return ZipEnd(in);
  case Format::kOle:
    return OleEnd(in);
  case Format::kRar:
    return RarEnd(in);
  case Format::k7z:
    return SevenZipEnd(in);
  case Format::kGzip:
    return GzipEnd(in);
  case Format::kSqlite:
    return SqliteEnd(in);
  // Refined formats such as kDocx or kHeic land here: they come out of a finder and aren't
  // accepted as a starting point.
  default:
    return std::nullopt;
  }
}

std::optional<CarvedFile> Carve(ByteSource &source) {
  std::array<std::byte, kHeadBytes> head{};
  const std::size_t length =
      static_cast<std::size_t>(std::min<std::uint64_t>(source.size(), kHeadBytes));
  // An empty source is turned away before the read. Only the bytes read go to Detect, so the zero
  // padding of the array can't match a signature.
  if (length == 0 || !source.Read(0, std::span(head.data(), length)))
    return std::nullopt;
  const auto detected = Detect(std::span(head.data(), length));
  if (!detected)
    return std::nullopt;
  const auto found = FindEnd(*detected, source);
  // Holds the result of whichever finder ran to one rule: a non-empty file that ends within the
  // source. Callers that use FindEnd directly don't get this check.
  if (!found || found->length == 0 || found->length > source.size())
    return std::nullopt;
  return found;
}

} // namespace vantrel::carve
