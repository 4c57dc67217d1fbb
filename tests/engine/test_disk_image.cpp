// Imaging: the map's bookkeeping, and copies of a source with bad and weak sectors: the good
// sectors arrive byte-identical, the bad ones as zeros and listed in the map exactly, the SHA-256
// is the image's, and a copy stopped at any point and resumed from its map equals one that ran
// through.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "engine/disk_image.h"
#include "engine/records.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"
#include "tests/support/faulty_image.h"
#include "tests/support/recording_host.h"
#include "tests/support/test_volumes.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Writes each extent as start+length:state, the state as its number, so {1000, 500} comes out as
// "1000+500:" and a digit. Comparing two lists as strings also makes a failed check print both in
// full.
std::string Listed(const std::vector<MapExtent> &extents) {
  std::ostringstream text;
  for (const MapExtent &extent : extents)
    text << extent.start << '+' << extent.length << ':' << static_cast<int>(extent.state) << ' ';
  return text.str();
}

// ---- The map -------------------------------------------------------------------------------

struct MarkCase {
  const char *name;
  // Order matters: a later mark overwrites what earlier ones left in its range.
  std::vector<MapExtent> marks; // applied in order to a map of 10,000 bytes
  std::vector<MapExtent> expected;
};

class MapMarks : public ::testing::TestWithParam<MarkCase> {};

// Checks the map in three ways: its extents after all marks, its byte count per state, and its
// text form.
TEST_P(MapMarks, LeaveSortedJoinedExtentsThatCoverTheSource) {
  ImageMap map(10000);
  for (const MapExtent &mark : GetParam().marks)
    map.Mark(mark.start, mark.length, mark.state);
  EXPECT_EQ(Listed(map.Extents()), Listed(GetParam().expected));
  // All four states are asked for, so one that the expected list lacks must count 0 bytes.
  for (const MapState state :
       {MapState::kUntried, MapState::kRetry, MapState::kCopied, MapState::kBad}) {
    std::uint64_t bytes = 0;
    for (const MapExtent &extent : GetParam().expected)
      bytes += extent.state == state ? extent.length : 0;
    EXPECT_EQ(map.BytesIn(state), bytes) << static_cast<int>(state);
  }
  // The text form must lose nothing: a map parsed from it has the same extents, which a resumed
  // copy depends on.
  const auto again = ImageMap::Parse(map.Text("source"));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(Listed(again->Extents()), Listed(map.Extents()));
}

constexpr auto U = MapState::kUntried;
constexpr auto R = MapState::kRetry;
constexpr auto C = MapState::kCopied;
constexpr auto B = MapState::kBad;

// In inside_another a retry range 1000 to 4000 gets 512 bad bytes at 2000, so it splits into
// 1000+1000 and 2512+1488 (4000 - 2512). In past_the_end_is_cut a mark of 5000 bytes at 9000 keeps
// only the 1000 that fit in 10,000. Neighbours of one state must merge, and a mark of length 0
// must leave no extent behind.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapMarks,
    ::testing::Values(
        MarkCase{"middle", {{1000, 500, C}}, {{0, 1000, U}, {1000, 500, C}, {1500, 8500, U}}},
        MarkCase{"start", {{0, 500, C}}, {{0, 500, C}, {500, 9500, U}}},
        MarkCase{"end", {{9500, 500, B}}, {{0, 9500, U}, {9500, 500, B}}},
        MarkCase{"whole", {{0, 10000, C}}, {{0, 10000, C}}},
        MarkCase{"neighbours_join", {{0, 500, C}, {500, 500, C}}, {{0, 1000, C}, {1000, 9000, U}}},
        MarkCase{"across_three",
                 {{1000, 1000, R}, {3000, 1000, B}, {500, 4000, C}},
                 {{0, 500, U}, {500, 4000, C}, {4500, 5500, U}}},
        MarkCase{"inside_another",
                 {{1000, 3000, R}, {2000, 512, B}},
                 {{0, 1000, U}, {1000, 1000, R}, {2000, 512, B}, {2512, 1488, R}, {4000, 6000, U}}},
        MarkCase{"joins_both_neighbours",
                 {{1000, 1000, C}, {3000, 1000, C}, {2000, 1000, C}},
                 {{0, 1000, U}, {1000, 3000, C}, {4000, 6000, U}}},
        MarkCase{"same_state_inside",
                 {{1000, 3000, R}, {2000, 500, R}},
                 {{0, 1000, U}, {1000, 3000, R}, {4000, 6000, U}}},
        MarkCase{"scattered_then_whole",
                 {{100, 10, B}, {300, 10, B}, {500, 10, B}, {0, 10000, C}},
                 {{0, 10000, C}}},
        MarkCase{"past_the_end_is_cut", {{9000, 5000, C}}, {{0, 9000, U}, {9000, 1000, C}}},
        MarkCase{"empty", {{100, 0, C}}, {{0, 10000, U}}}),
    [](const ::testing::TestParamInfo<MarkCase> &param) { return param.param.name; });

TEST(ImageMapText, MapsThatDoNotCoverTheSourceAreRejected) {
  // The good map below proves this head valid, so each map built on it is refused for its own
  // extents and not for its first two lines.
  const std::string head = "# Vantrel image map\nsize 1000\n";
  EXPECT_TRUE(ImageMap::Parse(head + "0 1000 copied\n").has_value());
  for (const std::string &broken : {
           std::string("size 1000\n0 1000 copied\n"),          // no title
           head + "0 600 copied\n",                            // short of the end
           head + "0 600 copied\n700 300 bad\n",               // a gap
           head + "0 600 copied\n500 500 bad\n",               // an overlap
           head + "0 1000 shiny\n",                            // no such state
           head + "0 2000 copied\n",                           // past the end
           std::string("# Vantrel image map\n0 1000 copied\n") // no size
       })
    EXPECT_FALSE(ImageMap::Parse(broken).has_value()) << broken;
}

// ---- The copy ------------------------------------------------------------------------------

constexpr std::uint64_t kSourceBytes = 3 * 1024 * 1024 + 7 * 512; // not a whole number of blocks

// The generator has a fixed seed, so every call returns the same bytes. The tests rely on this:
// they call it once to fill a source and again to get the expected image.
std::vector<std::byte> SourceBytes() {
  std::vector<std::byte> bytes(kSourceBytes);
  std::mt19937 random(42);
  for (std::byte &b : bytes)
    b = static_cast<std::byte>(random() & 0xFF);
  return bytes;
}

// A source with bad sectors 5, 2055 to 2057 and its last.
std::shared_ptr<testing::FaultyImage> FailingSource() {
  // Sectors 2055 to 2057 lie across a 4 KiB boundary: sector 2056 starts at 1,052,672, which is
  // 257 * 4096. Bad sectors found in two neighbouring 4 KiB pieces must therefore still end up as
  // one extent. The last sector, 6150, lies in the short tail after the third MiB.
  auto image = std::make_shared<testing::FaultyImage>(SourceBytes());
  image->FailSector(5);
  for (std::uint64_t s = 2055; s <= 2057; ++s)
    image->FailSector(s);
  image->FailSector(kSourceBytes / 512 - 1);
  return image;
}

// The same sectors as in FailingSource, in bytes: 2560+512, 1052160+1536 and 3148800+512. Change
// the two together.
const std::vector<MapExtent> kBadRanges = {
    {5 * 512, 512, B}, {2055 * 512, 3 * 512, B}, {kSourceBytes - 512, 512, B}};

// Hashes the file with an outside program, so the engine's digest is not checked against its own
// code. The output starts with 64 hex digits and goes on with the file name, which is cut off.
std::string FileSha256(const fs::path &file) {
  return testing::CaptureOutput("sha256sum " + testing::Quoted(file.string())).substr(0, 64);
}

// A file that cannot be opened gives an empty string and no error, so callers assert on what they
// parse from it.
std::string ReadText(const fs::path &file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class Imaging : public ::testing::Test {
protected:
  // The stop flag lives outside the fixture and would carry over from a test that stops a copy, so
  // it is cleared on both sides of each test.
  void SetUp() override { StopRequested = false; }
  void TearDown() override { StopRequested = false; }

  // The name picks both the image and its map. Calling Copy twice with the same options therefore
  // resumes, while a new name starts afresh.
  ImagingOptions Options(const std::string &name) const {
    ImagingOptions options;
    options.out = (work_.path() / (name + ".img")).string();
    options.map = (work_.path() / (name + ".map")).string();
    options.source_name = "faulty";
    return options;
  }

  // Builds a new VolumeSource for each run over the caller's image, so the image's read counter
  // can still be looked at after the copy.
  static ImagingResult Copy(const std::shared_ptr<ImageSource> &image,
                            const ImagingOptions &options) {
    VolumeSource source(image, 0, 0);
    return CopyVolumeImage(source, options);
  }

  testing::RecordingHost host_;
  testing::TempDir work_;
};

TEST_F(Imaging, GoodSectorsArriveAndBadOnesAreZerosListedInTheMap) {
  const ImagingOptions options = Options("whole");
  // Sectors 5 and 100 both lie in the first 64 KiB (sectors 0 to 127) but in different 4 KiB
  // pieces, 0 to 7 and 96 to 103. Sector 100 thus stops sharing its reads with sector 5 only once
  // the pieces get that small.
  auto image = FailingSource();
  // Sector 100 shares its first reads with bad sector 5 and fails the first time it is read on
  // its own (in a 4 KiB piece); the sector pass gets it.
  image->WeakSector(100, 1);
  const ImagingResult result = Copy(image, options);
  // Bad sectors are a result and not an error: the copy still counts as complete and its error
  // text stays empty.
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_TRUE(result.complete);
  EXPECT_FALSE(result.resumed);
  // If the weak sector 100 had been given up, a fourth extent, 51200+512, would show here.
  EXPECT_EQ(Listed(result.bad), Listed(kBadRanges));

  std::vector<std::byte> expected = SourceBytes();
  for (const MapExtent &bad : kBadRanges)
    std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(bad.start), bad.length,
                std::byte{0});
  EXPECT_TRUE(testing::ReadFileBytes(options.out) == expected);
  // The digest covers the image as written, zeros included, and not the source's readable bytes
  // alone.
  EXPECT_EQ(result.sha256, FileSha256(options.out));

  const auto map = ImageMap::Parse(ReadText(options.map));
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->Size(), kSourceBytes);
  EXPECT_EQ(Listed(map->ExtentsIn(B)), Listed(kBadRanges));
  // A complete copy leaves nothing open: every byte is either copied or bad.
  EXPECT_EQ(map->BytesIn(U) + map->BytesIn(R), 0u);
}

TEST_F(Imaging, AHealthySourceIsCopiedWholeInLargeReads) {
  auto image = std::make_shared<testing::FaultyImage>(SourceBytes());
  const ImagingOptions options = Options("healthy");
  const ImagingResult result = Copy(image, options);
  ASSERT_TRUE(result.complete);
  EXPECT_TRUE(result.bad.empty());
  EXPECT_TRUE(testing::ReadFileBytes(options.out) == SourceBytes());
  EXPECT_EQ(result.sha256, FileSha256(options.out));
  // An exact count, so it also fails if the source were read a second time, for the digest for
  // example.
  EXPECT_EQ(image->reads, 4); // three whole blocks and the tail
}

// How many of a file's pages the page cache holds.
std::size_t CachedPages(const fs::path &file) {
  // Maps the file and asks mincore which pages are resident. The mapping is never read through,
  // since touching its pages would load them and spoil the count. The file must exist and must not
  // be empty, as a mapping of length 0 fails.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  const auto size = static_cast<std::size_t>(fs::file_size(file));
  // The mapping stays valid after its descriptor is closed.
  void *mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // One byte per page, rounded up: with 4 KiB pages the 3,149,312 bytes of the test image take 769
  // entries.
  std::vector<unsigned char> resident((size + page - 1) / page);
  const bool known = mapped != MAP_FAILED && ::mincore(mapped, size, resident.data()) == 0;
  if (mapped != MAP_FAILED)
    ::munmap(mapped, size);
  // If the state cannot be told, every page counts as cached, so a caller that checks an upper
  // limit fails instead of passing unnoticed.
  if (!known)
    return resident.size();
  // Only the lowest bit of each entry tells whether the page is resident.
  return static_cast<std::size_t>(
      std::count_if(resident.begin(), resident.end(), [](unsigned char in) { return in & 1; }));
}

TEST_F(Imaging, WholePagesOfTheImageAreWrittenPastThePageCache) {
  // tmpfs keeps its files in the page cache whatever the writes.
  struct statfs where {};
  // Opening with O_DIRECT fails on file systems that do not support it, so this probe finds out
  // before the copy whether the test can say anything.
  const int probe =
      ::open((work_.path() / "probe").c_str(), O_WRONLY | O_CREAT | O_DIRECT | O_CLOEXEC, 0600);
  if (probe >= 0)
    ::close(probe);
  if (probe < 0 || ::statfs(work_.path().c_str(), &where) != 0 || where.f_type == TMPFS_MAGIC)
    GTEST_SKIP() << "the file system of " << work_.path() << " keeps no file past its cache";
  const ImagingOptions options = Options("uncached");
  ASSERT_TRUE(Copy(std::make_shared<testing::FaultyImage>(SourceBytes()), options).complete);
  // Only the last page, which the source fills in part, goes through the cache.
  EXPECT_LE(CachedPages(options.out), 1u);
  // Must stay after the page count: reading the image back may bring its pages into the cache.
  EXPECT_TRUE(testing::ReadFileBytes(options.out) == SourceBytes());
}

// A write that fails (here: the image may grow no further than 2 MiB) ends the copy with its
// error, although the writes run behind the reads; the map calls copied only what was written,
// and the copy resumed from it with room again equals one that ran through.
TEST_F(Imaging, AFailedWriteEndsTheCopyAndTheMapKeepsOnlyWhatWasWritten) {
  const ImagingOptions straight = Options("straight");
  ASSERT_TRUE(Copy(std::make_shared<testing::FaultyImage>(SourceBytes()), straight).complete);

  const ImagingOptions options = Options("limited");
  // Exactly two 1 MiB blocks, so the first two writes fit and the third fails at its first byte.
  constexpr rlim_t kRoom = 2 << 20;
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  ASSERT_TRUE(before.rlim_max == RLIM_INFINITY || before.rlim_max > kRoom);
  // Only the soft limit is lowered. The hard limit stays, so the old value can be put back without
  // privileges.
  struct rlimit limited = before;
  limited.rlim_cur = kRoom;
  // By default SIGXFSZ kills the process. While it is ignored, the write beyond the limit returns
  // an error that the copy can report.
  const auto handler = std::signal(SIGXFSZ, SIG_IGN); // a failed write, not the end of the test
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The limit holds for every file this process writes, so nothing between setting and restoring
  // it may leave the test early. The result is checked only after both the limit and the signal
  // handler are back.
  const ImagingResult stopped =
      Copy(std::make_shared<testing::FaultyImage>(SourceBytes()), options);
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, handler);
  EXPECT_FALSE(stopped.complete);
  EXPECT_TRUE(stopped.error.starts_with(options.out + ": ")) << stopped.error;
  const auto map = ImageMap::Parse(ReadText(options.map));
  ASSERT_TRUE(map.has_value());
  // The third block may already have been read when its write failed, yet it must not be marked.
  // Marked as copied, it would be skipped on resuming and leave a hole in the image.
  EXPECT_EQ(Listed(map->ExtentsIn(C)), Listed({{0, kRoom, C}}));

  const ImagingResult resumed =
      Copy(std::make_shared<testing::FaultyImage>(SourceBytes()), options);
  ASSERT_TRUE(resumed.complete) << resumed.error;
  EXPECT_TRUE(resumed.resumed);
  // Compared with the file of the straight run, so the digest of a resumed copy must also cover
  // the 2 MiB that the first run wrote.
  EXPECT_EQ(resumed.sha256, FileSha256(straight.out));
  EXPECT_TRUE(testing::ReadFileBytes(options.out) == SourceBytes());
}

// Where a copy is stopped: after some calls of the progress report in the pass of a read size.
struct StopPoint {
  const char *name;
  // Read size in bytes, which tells the passes apart in the progress reports.
  std::uint64_t piece;
  // Counts only reports with this read size, starting at 1.
  int after;
};

class ImagingResume : public Imaging, public ::testing::WithParamInterface<StopPoint> {};

// Makes an uninterrupted copy for reference, stops a second one at the given point, resumes it
// from its map, and compares bad ranges, digest and image bytes of the two.
TEST_P(ImagingResume, AStoppedCopyResumedFromItsMapEqualsAnUninterruptedOne) {
  const ImagingOptions straight = Options("straight");
  auto straight_source = FailingSource();
  const ImagingResult uninterrupted = Copy(straight_source, straight);
  ASSERT_TRUE(uninterrupted.complete);

  ImagingOptions options = Options("resumed");
  int seen = 0;
  options.progress = [&](const ImagingProgress &progress) {
    // The count goes up only when the piece matches, since && stops at a false left side. Reports
    // from other passes do not move the stop point.
    if (progress.piece == GetParam().piece && ++seen == GetParam().after)
      StopRequested = true;
  };
  auto first_source = FailingSource();
  const ImagingResult stopped = Copy(first_source, options);
  ASSERT_TRUE(stopped.error.empty()) << stopped.error;
  EXPECT_FALSE(stopped.complete);
  // No digest is given for an unfinished image.
  EXPECT_TRUE(stopped.sha256.empty());
  EXPECT_EQ(fs::file_size(options.out), kSourceBytes); // the size of the source all the same
  const auto map = ImageMap::Parse(ReadText(options.map));
  ASSERT_TRUE(map.has_value());
  EXPECT_GT(map->BytesIn(U) + map->BytesIn(R), 0u);

  // The flag stays set after the stop and would end the resumed run too; the fixture clears it
  // only between tests.
  StopRequested = false;
  options.progress = nullptr;
  // A fresh source starts its read count at zero, so the comparison at the end sees the resumed
  // run alone.
  auto second_source = FailingSource();
  const ImagingResult resumed = Copy(second_source, options);
  ASSERT_TRUE(resumed.complete);
  EXPECT_TRUE(resumed.resumed);
  EXPECT_EQ(Listed(resumed.bad), Listed(uninterrupted.bad));
  EXPECT_EQ(resumed.sha256, uninterrupted.sha256);
  EXPECT_TRUE(testing::ReadFileBytes(options.out) == testing::ReadFileBytes(straight.out));
  // What the first run copied is not read again.
  EXPECT_LT(second_source->reads, straight_source->reads);
}

// One stop for each of three read sizes: 1 MiB, 64 KiB and 512 bytes. A pass with fewer reports
// than the count would never set the flag, and the check that the first copy is incomplete would
// fail.
INSTANTIATE_TEST_SUITE_P(Points, ImagingResume,
                         ::testing::Values(StopPoint{"first_pass", 1 << 20, 2},
                                           StopPoint{"large_retries", 64 * 1024, 3},
                                           StopPoint{"sector_retries", 512, 4}),
                         [](const ::testing::TestParamInfo<StopPoint> &param) {
                           return param.param.name;
                         });

TEST_F(Imaging, AMapOfAnotherSourceIsRefused) {
  const ImagingOptions options = Options("other");
  {
    // The inner block closes the file, so its text is on disk before Copy reads it. This map
    // differs from the source in both size (4096 bytes) and name.
    std::ofstream map(options.map);
    map << ImageMap(4096).Text("elsewhere");
  }
  std::ofstream(options.out) << "x";
  const ImagingResult result = Copy(FailingSource(), options);
  EXPECT_FALSE(result.complete);
  EXPECT_EQ(result.error, LangText(msg::kImageMapMismatch) + options.map);
}

TEST_F(Imaging, AnImageOnTheSourceItselfIsRefused) {
  const fs::path source = work_.path() / "source.img";
  std::ofstream(source) << std::string(4096, 'a');
  const VolumeLocation where{source.string(), 0, 0, nullptr};
  // The source is refused as the image here and as the map in the next check, and the message
  // names it both times. With both paths elsewhere there is no refusal, although neither file
  // exists yet.
  EXPECT_EQ(ImageTargetRefusal(where, source.string(), ""),
            LangText(msg::kImageOnSource) + source.string());
  EXPECT_EQ(ImageTargetRefusal(where, (work_.path() / "copy.img").string(), source.string()),
            LangText(msg::kImageOnSource) + source.string());
  EXPECT_EQ(ImageTargetRefusal(where, (work_.path() / "copy.img").string(),
                               (work_.path() / "copy.map").string()),
            std::nullopt);
}

TEST(ImagingTimes, DurationsReadAsClockTimes) {
  EXPECT_EQ(FormatDuration(0), "0:00");
  // Rounding comes before the split into minutes, so 59.6 carries over to 1:00 and never reads
  // 0:60.
  EXPECT_EQ(FormatDuration(59.6), "1:00");
  EXPECT_EQ(FormatDuration(3599), "59:59");
  // 3723 is 3600 + 2 * 60 + 3. Minutes get a leading zero only when hours stand before them.
  EXPECT_EQ(FormatDuration(3723), "1:02:03");
}

} // namespace
} // namespace vantrel
