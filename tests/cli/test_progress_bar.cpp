// The command line's progress bar: what one line says at each stage of a phase, and that it
// always fits the terminal.
#include <gtest/gtest.h>

#include "cli/progress_bar.h"

namespace vantrel::cli {
namespace {

TEST(ProgressLine, ShowsShareSpeedAndTimeLeft) {
  struct Case {
    std::uint64_t done;
    std::uint64_t total;
    double seconds;
    std::string note;
    std::size_t width;
    std::string line;
  };
  const Case cases[] = {
      // Nothing done yet: no speed, no time left.
      {0, 1000, 0.0, "", 30, "C: [....................]   0%"},
      // Half of 100 MB in 5 s: 10 MB/s, 5 s left.
      {50'000'000, 100'000'000, 5.0, "", 44, "C: [######......]  50%  10.0 MB/s  0:05 left"},
      // Done: the speed stays, the time left goes.
      {2000, 2000, 2.0, "Files: 3", 40, "C: [##########] 100%  1.0 kB/s  Files: 3"},
      // More done than the total (a volume that claimed less): held at 100 %.
      {3000, 2000, 1.0, "", 34, "C: [##############] 100%  3.0 kB/s"},
      // An empty phase: 0 %.
      {0, 0, 1.0, "", 24, "C: [..............]   0%"},
      // Narrow terminals keep a bar of ten and cut the rest (here the speed) at the width.
      {1, 4, 10.0, "", 20, "C: [##........]  25%"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ProgressLine("C:", c.done, c.total, c.seconds, c.note, c.width), c.line)
        << c.done << " of " << c.total << " at width " << c.width;
}

TEST(ProgressLine, NeverWiderThanTheTerminal) {
  for (std::size_t width : {8u, 20u, 45u, 80u, 200u}) {
    const std::string line =
        ProgressLine("restore", 123'456'789, 987'654'321, 3.5, "Files: 123456", width);
    EXPECT_LE(line.size(), width) << line;
  }
}

TEST(ProgressLine, SpeedAndDurationTexts) {
  EXPECT_EQ(SpeedText(0), "0 B/s");
  EXPECT_EQ(SpeedText(999), "999 B/s");
  EXPECT_EQ(SpeedText(1500), "1.5 kB/s");
  EXPECT_EQ(SpeedText(250e6), "250.0 MB/s");
  EXPECT_EQ(SpeedText(3.2e12), "3.2 TB/s");
  EXPECT_EQ(DurationText(0), "0:00");
  EXPECT_EQ(DurationText(59.6), "1:00");
  EXPECT_EQ(DurationText(725), "12:05");
  EXPECT_EQ(DurationText(3723), "1:02:03");
  EXPECT_EQ(DurationText(-4), "0:00");
}

} // namespace
} // namespace vantrel::cli
