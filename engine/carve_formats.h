#pragma once
// The carver: which file formats it knows, how it recognises the start of one, and where the
// file ends, found by walking the format's own structure (never a fixed size).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "engine/carve_source.h"

namespace vantrel::carve {

enum class Format : std::uint8_t {
  kJpeg,
  kPng,
  kGif,
  kBmp,
  kTiff,
  kCr2,
  kNef,
  kArw,
  kDng,
  kHeic,
  kAvif,
  kMp4,
  kMov,
  k3gp,
  kM4a,
  kAvi,
  kWav,
  kWebp,
  kMp3,
  kOgg,
  kFlac,
  kMkv,
  kWebm,
  kPdf,
  kZip,
  kDocx,
  kXlsx,
  kPptx,
  kOdt,
  kOds,
  kOdp,
  kEpub,
  kJar,
  kApk,
  kOle,
  kDoc,
  kXls,
  kPpt,
  kRar,
  k7z,
  kGzip,
  kSqlite,
};

struct FormatInfo {
  Format format;
  std::string_view extension; // without the dot
  std::string_view group;     // the folder carved files of this format go to
};

// The extension and folder of a format.
const FormatInfo &InfoOf(Format format);

// Bytes Detect looks at: a file start must show itself in these.
inline constexpr std::size_t kHeadBytes = 64;

// The format whose signature and first structure the head shows (head may be shorter than
// kHeadBytes at a volume's end), or std::nullopt.
std::optional<Format> Detect(std::span<const std::byte> head);

// A file found in a source: its format (refined from the detected one, e.g. a ZIP that is a
// DOCX) and its length in bytes.
struct CarvedFile {
  Format format;
  std::uint64_t length;
};

// Recognises a file at the source's start and walks its structure to its end. std::nullopt
// when nothing is recognised, the structure is broken, or the end lies past the source.
std::optional<CarvedFile> Carve(ByteSource &source);

// The end finder of a detected format alone (no detection): the file's format and length.
std::optional<CarvedFile> FindEnd(Format detected, ByteSource &source);

} // namespace vantrel::carve
