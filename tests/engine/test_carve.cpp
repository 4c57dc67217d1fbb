// The carver on files made by real tools, placed among other bytes: the detected format and
// the exact end; truncated and crafted inputs end without a file and without running away.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/carve_formats.h"
#include "engine/carve_jpeg.h"
#include "tests/support/test_volumes.h"

namespace vantrel {
namespace {

using carve::Format;
using testing::ReadFileBytes;

// The sample files, made once for the suite.
const std::filesystem::path &Samples() {
  // Both statics live until the program ends, so the folder outlasts each test that reads from it.
  // It is declared before the script's result because the script needs its path.
  static testing::TempDir dir;
  static const bool made = [] {
    const std::string script =
        std::string(VANTREL_SOURCE_DIR).append("/tests/fixtures/make_carve_samples.sh");
    return testing::RunCommand(testing::Quoted(script) + " " + testing::Quoted(dir.path())) == 0;
  }();
  // The script runs once but its result is checked on every call, so a failed script shows up in
  // each test that uses the samples and not just in the first.
  EXPECT_TRUE(made);
  return dir.path();
}

// Bytes that are no file: a pattern with 0xFF and zero bytes in it, as free space may hold.
std::vector<std::byte> Junk(std::size_t size, unsigned seed) {
  // The same seed gives the same bytes on every run, so a failure can be repeated. The byte is
  // taken from the top of the 32-bit state because the low bits of such a generator repeat after
  // very few steps.
  std::vector<std::byte> junk(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto &b : junk) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::byte>(x >> 24);
  }
  return junk;
}

// The carver sees the view from `at` on as a source of its own, so a found length counts from that
// position and not from the start of `bytes`. The view copies nothing, and `at + length` must not
// exceed the vector's size.
std::optional<carve::CarvedFile> CarveAt(const std::vector<std::byte> &bytes, std::size_t at,
                                         std::size_t length) {
  carve::SpanSource source(std::span<const std::byte>(bytes).subspan(at, length));
  return carve::Carve(source);
}

struct Sample {
  const char *name;
  Format format;
};

// A file's extension here must be the one InfoOf gives for its format, since the test below
// compares the two. Formats that appear twice cover variants with a different inner layout, such
// as baseline and progressive JPEG.
constexpr Sample kSamples[] = {
    {"picture.jpg", Format::kJpeg},       {"progressive.jpg", Format::kJpeg},
    {"noisy.jpg", Format::kJpeg},         {"picture.png", Format::kPng},
    {"picture.gif", Format::kGif},        {"animated.gif", Format::kGif},
    {"picture.bmp", Format::kBmp},        {"picture.tif", Format::kTiff},
    {"bigendian.tif", Format::kTiff},     {"picture.avif", Format::kAvif},
    {"video.mp4", Format::kMp4},          {"video.mov", Format::kMov},
    {"video.3gp", Format::k3gp},          {"video.avi", Format::kAvi},
    {"video.mkv", Format::kMkv},          {"video.webm", Format::kWebm},
    {"sound.wav", Format::kWav},          {"sound.mp3", Format::kMp3},
    {"sound.ogg", Format::kOgg},          {"sound.flac", Format::kFlac},
    {"noise.flac", Format::kFlac},        {"document.pdf", Format::kPdf},
    {"linearized.pdf", Format::kPdf},     {"archive.zip", Format::kZip},
    {"nested.zip", Format::kZip},         {"document.docx", Format::kDocx},
    {"document.odt", Format::kOdt},       {"library.jar", Format::kJar},
    {"database.sqlite", Format::kSqlite}, {"text.gz", Format::kGzip},
    {"named.gz", Format::kGzip},          {"archive.7z", Format::k7z},
    {"picture.heic", Format::kHeic},      {"picture.webp", Format::kWebp},
    {"lossless.webp", Format::kWebp},     {"sound.m4a", Format::kM4a},
    {"spreadsheet.xlsx", Format::kXlsx},  {"spreadsheet.ods", Format::kOds},
    {"spreadsheet.xls", Format::kXls},    {"slides.pptx", Format::kPptx},
    {"slides.odp", Format::kOdp},         {"slides.ppt", Format::kPpt},
    {"letter.doc", Format::kDoc},         {"book.epub", Format::kEpub},
    {"application.apk", Format::kApk},
};

TEST(Carve, FindsEachRealFileWithItsTypeAndExactEnd) {
  for (const Sample &sample : kSamples) {
    SCOPED_TRACE(sample.name);
    const auto file = ReadFileBytes(Samples() / sample.name);
    ASSERT_FALSE(file.empty());
    // Each file is tried with two kinds of bytes after it, because they can mislead in different
    // ways: zeros may pass for padding that belongs to the file, and junk for more of its data.
    // The exact length must come out both times.
    for (const bool zeros_after : {false, true}) {
      std::vector<std::byte> volume = Junk(4096, 1);
      volume.insert(volume.end(), file.begin(), file.end());
      const auto after = zeros_after ? std::vector<std::byte>(65536) : Junk(65536, 2);
      volume.insert(volume.end(), after.begin(), after.end());
      // The view begins at the file's first byte, so the junk before it is out of the carver's
      // reach. What is tested is recognising a file at a given position, not searching for one.
      const auto found = CarveAt(volume, 4096, volume.size() - 4096);
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->format, sample.format);
      EXPECT_EQ(found->length, file.size());
      EXPECT_EQ(carve::InfoOf(found->format).extension,
                std::filesystem::path(sample.name).extension().string().substr(1));
    }
  }
}

TEST(Carve, TruncatedFilesGiveNoFile) {
  for (const Sample &sample : kSamples) {
    SCOPED_TRACE(sample.name);
    const auto file = ReadFileBytes(Samples() / sample.name);
    for (const std::size_t kept : {file.size() / 2, file.size() - 2}) {
      const auto found = CarveAt(file, 0, kept);
      // The bound is strict: with all but two bytes kept, even a result that takes every remaining
      // byte fails. The 2 is added on the left so that nothing is subtracted from an unsigned
      // size.
      if (sample.format == Format::kMp3 || sample.format == Format::kPdf) {
        // Frames carry no count, and a PDF may hold an earlier "%%EOF": a shorter file at most.
        EXPECT_TRUE(!found || found->length + 2 < file.size());
      } else {
        EXPECT_FALSE(found.has_value()) << found->length;
      }
    }
  }
}

TEST(Carve, JpegWithThumbnailEndsAtItsOwnEnd) {
  // An APP1 segment holding a whole small JPEG, as a camera puts its thumbnail in Exif.
  const auto outer = ReadFileBytes(Samples() / "progressive.jpg");
  const auto thumbnail = ReadFileBytes(Samples() / "picture.jpg");
  // Only the two bytes of the start marker come first; the new segment goes in behind them and the
  // rest of the outer picture follows it.
  std::vector<std::byte> file(outer.begin(), outer.begin() + 2);
  // A segment's length counts its own two bytes and the six of the Exif tag, but not the marker
  // before it. It is stored in 16 bits, high byte first, so the thumbnail may have at most 65527
  // bytes.
  const std::size_t length = 2 + 6 + thumbnail.size();
  for (const unsigned value : {0xFFu, 0xE1u, unsigned(length >> 8), unsigned(length & 0xFF)})
    file.push_back(static_cast<std::byte>(value));
  // The explicit size keeps the two zero bytes; a string built from the literal alone would end
  // before them.
  for (const char c : std::string("Exif\0\0", 6))
    file.push_back(static_cast<std::byte>(c));
  file.insert(file.end(), thumbnail.begin(), thumbnail.end());
  file.insert(file.end(), outer.begin() + 2, outer.end());
  const auto found = CarveAt(file, 0, file.size());
  ASSERT_TRUE(found.has_value());
  // The thumbnail brings its own end marker, so a carver that stopped at the first one would
  // return a length inside the APP1 segment. The right end is reached only by skipping the segment
  // by its length.
  EXPECT_EQ(found->length, file.size());
}

TEST(Carve, FlacWithoutASampleCountEndsAfterItsLastFrame) {
  auto file = ReadFileBytes(Samples() / "noise.flac");
  ASSERT_GT(file.size(), 26u);
  // STREAMINFO's total samples (the low 36 bits of its bytes 13 to 17) set to "unknown".
  file[21] &= std::byte{0xF0};
  // STREAMINFO starts at offset 8, after the signature and the block header, so its bytes 13 to 17
  // are file bytes 21 to 25. The first of them shares its upper four bits with another field,
  // which is why it is masked while these four are cleared whole.
  std::fill(file.begin() + 22, file.begin() + 26, std::byte{0});
  std::vector<std::byte> volume = file;
  const auto after = Junk(65536, 5);
  volume.insert(volume.end(), after.begin(), after.end());
  const auto found = CarveAt(volume, 0, volume.size());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->format, Format::kFlac);
  // With no count to tell when the samples are complete, the end has to come from the frames
  // themselves, and the junk that follows must not be taken for another one.
  EXPECT_EQ(found->length, file.size());
}

// A JPEG cut into two pieces at a cluster boundary with other bytes between them, as a volume
// holds a file written around another one.
struct SplitJpeg {
  std::vector<std::byte> area; // the clusters from the picture's first one on
  std::vector<std::byte> picture;
  std::uint64_t first_clusters = 0, gap_clusters = 0;
};

// Lays out the first piece, the gap, the rest of the picture if `with_tail` is set, and eight
// clusters of junk. The cut and the gap are whole clusters, so the second piece starts on a
// cluster boundary, at cluster `first_clusters + gap_clusters`. The cut must lie within the
// picture, or the iterators run past its end.
SplitJpeg Split(std::uint64_t first_clusters, std::uint64_t gap_clusters, bool with_tail = true,
                std::size_t kCluster = 512) {
  SplitJpeg split;
  split.picture = ReadFileBytes(Samples() / "noisy.jpg");
  split.first_clusters = first_clusters;
  split.gap_clusters = gap_clusters;
  const std::size_t cut = first_clusters * kCluster;
  split.area.assign(split.picture.begin(),
                    split.picture.begin() + static_cast<std::ptrdiff_t>(cut));
  const auto gap = Junk(gap_clusters * kCluster, 3);
  split.area.insert(split.area.end(), gap.begin(), gap.end());
  if (with_tail)
    split.area.insert(split.area.end(), split.picture.begin() + static_cast<std::ptrdiff_t>(cut),
                      split.picture.end());
  // The picture's last cluster is rarely full, so this junk starts right after its last byte, as
  // slack would. It also keeps the end of the source from giving away the end of the picture.
  const auto after = Junk(8 * kCluster, 4);
  split.area.insert(split.area.end(), after.begin(), after.end());
  return split;
}

TEST(CarveJpeg, WholeAndContiguousPicturesDecodeAndBrokenOnesDoNot) {
  for (const char *name : {"picture.jpg", "noisy.jpg"}) {
    SCOPED_TRACE(name);
    auto bytes = ReadFileBytes(Samples() / name);
    carve::SpanSource whole(bytes);
    const carve::JpegDecode decoded = carve::DecodeJpeg(whole);
    EXPECT_EQ(decoded.result, carve::JpegDecode::kWhole);
    EXPECT_EQ(decoded.end, bytes.size());
    EXPECT_GT(decoded.data_start, 100u);
    carve::SpanSource half(std::span<const std::byte>(bytes).first(bytes.size() / 2));
    EXPECT_EQ(carve::DecodeJpeg(half).result, carve::JpegDecode::kBroken);
  }
  auto progressive = ReadFileBytes(Samples() / "progressive.jpg");
  carve::SpanSource source(progressive);
  // A progressive picture gets a third answer, apart from broken: this one is complete, yet the
  // decoder gives no verdict on it. Code that uses the result must not treat the two alike.
  EXPECT_EQ(carve::DecodeJpeg(source).result, carve::JpegDecode::kNotJudged);
}

TEST(CarveJpeg, FindsTheSecondPieceBeyondOtherBytesAndDecodesToTheEnd) {
  // The predicate is given a cluster number counted from the start of the area. Here it allows
  // them all, so only the bytes decide where the second piece lies.
  const auto all_usable = [](std::uint64_t) { return true; };
  struct Case {
    std::uint64_t first, gap, cluster;
  };
  // Clusters of 4 KiB are judged by their bytes before any decode; small ones by decoding.
  for (const Case &c : {Case{20, 1, 512}, Case{20, 37, 512}, Case{45, 300, 512}, Case{3, 12, 512},
                        Case{4, 2, 4096}, Case{1, 9, 4096}}) {
    SCOPED_TRACE(std::to_string(c.first) + " + gap " + std::to_string(c.gap) + " of " +
                 std::to_string(c.cluster));
    const SplitJpeg split = Split(c.first, c.gap, true, c.cluster);
    carve::SpanSource area(split.area);
    const auto found = carve::CarveJpeg(area, c.cluster, all_usable);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->length, split.picture.size());
    ASSERT_EQ(found->pieces.size(), 2u);
    // A piece is its first cluster and its number of clusters, both counted in the area. For the
    // case of 20 clusters and a gap of 37, the pieces start at 0 and 57.
    EXPECT_EQ(found->pieces[0], (carve::Piece{0, c.first}));
    EXPECT_EQ(found->pieces[1].first, c.first + c.gap);
    // Together the pieces cover the picture's size rounded up to whole clusters: 1000 bytes in
    // clusters of 512 would give (1000 + 511) / 512 * 512 = 1024. The exact size is in `length`,
    // which is why the read below asks for that many bytes and not for whole clusters.
    EXPECT_EQ((found->pieces[0].count + found->pieces[1].count) * c.cluster,
              (split.picture.size() + c.cluster - 1) / c.cluster * c.cluster);
    carve::PiecesSource joined(area, c.cluster, found->pieces);
    std::vector<std::byte> bytes(found->length);
    ASSERT_TRUE(joined.Read(0, bytes));
    // Comparing inside EXPECT_TRUE keeps a failure from printing both pictures byte by byte.
    EXPECT_TRUE(bytes == split.picture);
  }
  // A whole picture in clusters of 4 KiB is taken as it lies.
  const auto picture = ReadFileBytes(Samples() / "noisy.jpg");
  carve::SpanSource whole(picture);
  const auto found = carve::CarveJpeg(whole, 4096, all_usable);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->length, picture.size());
  // An empty list of pieces means the file lies in one run from the start of the source, so a
  // caller must handle that case apart.
  EXPECT_TRUE(found->pieces.empty());
}

TEST(CarveJpeg, TakesNoPieceThatIsNotUsableOrDoesNotDecode) {
  // The clusters the second piece lies in are another file's: no picture in pieces.
  const SplitJpeg split = Split(20, 5);
  carve::SpanSource area(split.area);
  // The first piece fills clusters 0 to 19 and the gap 20 to 24, so the limit of 25 shuts out
  // exactly the second piece.
  const auto taken = carve::CarveJpeg(area, 512, [](std::uint64_t c) { return c < 25; });
  // A result without pieces is accepted here and below, since the carver may still report a
  // picture in one run; what must not appear is a join.
  EXPECT_TRUE(!taken || taken->pieces.empty());
  // The second piece is gone: nothing found decodes, so nothing in pieces is taken.
  const SplitJpeg lost = Split(20, 5, false);
  carve::SpanSource lost_area(lost.area);
  // Every cluster is allowed this time, so only the failed decoding can rule out a join.
  const auto none = carve::CarveJpeg(lost_area, 512, [](std::uint64_t) { return true; });
  EXPECT_TRUE(!none || none->pieces.empty());
  // Past the greatest gap the search does not look.
  const SplitJpeg far = Split(20, carve::kMaxJpegGapClusters + 2);
  carve::SpanSource far_area(far.area);
  // The second piece is present and usable here, so nothing but the limit on the gap keeps it from
  // being joined.
  const auto too_far = carve::CarveJpeg(far_area, 512, [](std::uint64_t) { return true; });
  EXPECT_TRUE(!too_far || too_far->pieces.empty());
}

TEST(Carve, DetectIgnoresNearMisses) {
  struct Case {
    const char *name;
    std::string bytes;
  };
  // Apart from the plain text, each entry has the right signature and fails on what follows it:
  // the ftyp box, for one, claims 0x13 = 19 bytes, though its size must be a multiple of four. The
  // sizes are given because the bytes contain zeros. The ftyp literal is split since the "f" would
  // otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"JPEG end marker after SOI", std::string("\xFF\xD8\xFF\xD9\x00\x00", 6)},
      {"PNG without IHDR", std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIDAT", 16)},
      {"BMP with unknown header size", std::string("BM\x10\0\0\0\0\0\0\0\x36\0\0\0\x11\0\0\0", 18)},
      {"ftyp box of odd size", std::string("\0\0\0\x13"
                                           "ftypisom",
                                           12)},
      {"RIFF of another form", std::string("RIFF\x10\0\0\0XXXX", 12)},
      {"ZIP header without a name",
       std::string("PK\x03\x04\x14\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 30)},
      {"text", "Just some text that starts a cluster."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(carve::Detect(std::as_bytes(std::span(c.bytes.data(), c.bytes.size()))));
  }
}

TEST(Carve, CraftedStructuresStayBounded) {
  struct Case {
    const char *name;
    std::string bytes;
    // Left empty when the input must give no file.
    std::optional<std::uint64_t> length; // of the file found, if one is
  };
  // Most entries claim more than they hold. The SQLite header asks for 4096 pages of 4096 bytes,
  // 16 MiB, in 96 bytes, and its last four bytes repeat the change counter, without which the page
  // count would not be valid. The looping TIFF is the one that gives a file: its directory at 8
  // takes 2 + 12 + 4 bytes, ends at 26 and names 8 as the next, so the walk has to stop at a
  // directory it has already seen.
  const Case cases[] = {
      {"JPEG segment past the end", std::string("\xFF\xD8\xFF\xE0\xFF\xF0JFIF", 10), {}},
      {"PNG chunk of 2 GiB",
       std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR"
                   "0123456789abcdefg"
                   "\x7F\xFF\xFF\xFFIDAT",
                   41),
       {}},
      {"TIFF directory chain coming back to itself",
       std::string("II*\0\x08\0\0\0\x01\0\x00\x01\x03\0\x01\0\0\0\x10\0\0\0\x08\0\0\0", 26), 26},
      {"TIFF strip past the end",
       std::string("II*\0\x08\0\0\0\x02\0\x11\x01\x04\0\x01\0\0\0\x00\x10\0\0"
                   "\x17\x01\x04\0\x01\0\0\0\x10\0\0\0\0\0\0\0",
                   38),
       {}},
      {"SQLite page count past the source",
       std::string("SQLite format 3\0\x10\0\x01\x01\0\x40\x20\x20\0\0\0\x01\0\0\x10\0", 32) +
           std::string(60, '\0') + std::string("\0\0\0\x01", 4),
       {}},
      {"7z start header with a wrong CRC",
       std::string("7z\xBC\xAF\x27\x1C\0\x04", 8) + std::string(24, '\x01'),
       {}},
      {"GZIP with a broken stream",
       std::string("\x1F\x8B\x08\0\0\0\0\0\0\x03\xFF\xFF\xFF\xFF", 14) + std::string(16, '\xEE'),
       {}},
      {"RAR block of unknown type", std::string("Rar!\x1A\x07\0\0\0\x99\0\0\x07\0", 14), {}},
      {"FLAC metadata without a frame after it",
       std::string("fLaC\x80\0\0\x22", 8) + std::string(34, '\0') + std::string(64, '\xFF'),
       {}},
      {"FLAC frame header with a wrong CRC-8",
       std::string("fLaC\x80\0\0\x22", 8) + std::string(34, '\0') +
           std::string("\xFF\xF8\x69\x08\x00\x00", 6) + std::string(64, '\x11'),
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::byte> bytes(c.bytes.size());
    std::memcpy(bytes.data(), c.bytes.data(), c.bytes.size());
    // The signature must be accepted first; otherwise an empty result below would only show that
    // the input was never parsed.
    ASSERT_TRUE(carve::Detect(bytes).has_value());
    const auto found = CarveAt(bytes, 0, bytes.size());
    // Two empty optionals compare equal, so one check covers both the inputs without a file and
    // the one with a length.
    EXPECT_EQ(found ? std::optional(found->length) : std::nullopt, c.length);
  }
}

} // namespace
} // namespace vantrel
