// FAT geometry: entry width, table entries, cluster following, positions and entry dates.
#include "engine/fat_geometry.h"

#include <gtest/gtest.h>

#include "tests/engine/test_fat_support.h"
#include "tests/support/recording_host.h"

namespace vantrel {
namespace {

using fat_test::CraftedFat;

void SetBoot(std::size_t offset, std::uint64_t value, unsigned width) {
  WriteLe(FatBoot, offset, value, width);
}

class FatGeometry : public ::testing::Test {
protected:
  void SetUp() override {
    testing::ResetAll();
    FatBoot.fill(std::byte{0});
  }
  void TearDown() override { testing::ResetAll(); }
  testing::RecordingHost host;
};

TEST_F(FatGeometry, EntryWidthFollowsNameAndReportedClusterCount) {
  SetBoot(11, 512, 2);
  SetBoot(13, 4, 1);
  struct Case {
    const char *file_system;
    std::int64_t clusters;
    unsigned width;
    std::uint32_t end_of_chain;
  };
  const Case cases[] = {{"FAT", 4086, 12, 0xFF8},      {"FAT", 4087, 16, 0xFFF8},
                        {"FAT", 65000, 16, 0xFFF8},    {"FAT32", 100, 32, 0x0FFFFFF8},
                        {"NTFS", 100, 32, 0x0FFFFFF8}, {"", 5000, 32, 0x0FFFFFF8}};
  for (const Case &c : cases) {
    DriveInfo drive;
    drive.FileSystem = c.file_system;
    drive.TotalBytes = c.clusters * 4 * 512 + 100; // a partial cluster does not count
    EXPECT_EQ(FatClusterCount(drive), c.clusters) << c.file_system;
    EXPECT_EQ(FatEntryWidth(drive), c.width) << c.file_system << " " << c.clusters;
    EXPECT_EQ(FatEndOfChain(c.width), c.end_of_chain);
  }
  SetBoot(11, 0, 2); // no division by a zero sector size: the count is 0, so 12-bit
  DriveInfo fat;
  fat.FileSystem = "FAT";
  fat.TotalBytes = 1 << 30;
  EXPECT_EQ(FatClusterCount(fat), 0);
  EXPECT_EQ(FatEntryWidth(fat), 12u);
}

TEST_F(FatGeometry, PositionsOfTableRootAndClusters) {
  SetBoot(11, 512, 2);
  SetBoot(13, 4, 1);
  SetBoot(14, 6, 2);
  SetBoot(16, 2, 1);
  SetBoot(17, 512, 2);
  SetBoot(22, 20, 2);
  SetBoot(36, 100, 4);
  SetBoot(44, 7, 4);
  EXPECT_EQ(FatTablePosition(), 6 * 512);
  EXPECT_EQ(FatRootPosition(), (6 + 2 * 20) * 512);
  EXPECT_EQ(FatRootLength(), 512 * 32);
  EXPECT_EQ(FatClusterBytes(), 2048);
  EXPECT_EQ(FatRootCluster(), 7u);
  EXPECT_EQ(FatClusterPosition(2, true), (32 + 40 + 6) * 512);
  EXPECT_EQ(FatClusterPosition(5, true), (32 + 40 + 6 + 12) * 512);
  EXPECT_EQ(FatClusterPosition(2, false), (200 + 6) * 512);
  EXPECT_EQ(FatClusterPosition(3, false), (200 + 6 + 4) * 512);
  // The largest cluster number does not wrap.
  EXPECT_EQ(FatClusterPosition(0xFFFFFFFFull, false), (206 + (0xFFFFFFFFll - 2) * 4) * 512);
}

TEST_F(FatGeometry, TableEntriesOfEachWidth) {
  {
    CraftedFat volume(12, 1, 2048);
    auto table = volume.Span(volume.TablePosition(), 8);
    // Clusters 2 and 3 share the three bytes 23 61 45: 0x123 (even) and 0x456 (odd).
    WriteLe(table, 3, 0x23, 1);
    WriteLe(table, 4, 0x61, 1);
    WriteLe(table, 5, 0x45, 1);
    fat_test::AddDrive(volume);
    TBuffer reader('c', 64);
    ReadFatBoot(reader);
    EXPECT_EQ(FatEntry(reader, 2, 12), 0x123u);
    EXPECT_EQ(FatEntry(reader, 3, 12), 0x456u);
  }
  testing::ResetAll();
  {
    CraftedFat volume(16, 1, 8192);
    volume.SetFat(9, 0xBEEF);
    volume.SetFat(10, 0x1234);
    fat_test::AddDrive(volume);
    TBuffer reader('c', 64);
    ReadFatBoot(reader);
    EXPECT_EQ(FatEntry(reader, 9, 16), 0xBEEFu);
    EXPECT_EQ(FatEntry(reader, 10, 16), 0x1234u);
  }
  testing::ResetAll();
  {
    CraftedFat volume(32, 1, 4096);
    volume.SetFat(5, 0xF0000009); // the top 4 bits are not part of the value
    fat_test::AddDrive(volume);
    TBuffer reader('c', 64);
    ReadFatBoot(reader);
    EXPECT_EQ(FatEntry(reader, 5, 32), 9u);
    // An entry beyond the end of the volume cannot be read and counts as free.
    EXPECT_EQ(FatEntry(reader, 0x0FFFFFF0, 32), 0u);
  }
}

TEST_F(FatGeometry, FollowingDirectoryAndFreeClusters) {
  CraftedFat volume(16, 1, 8192);
  volume.Chain({2, 3});
  volume.SetFat(4, 7);
  volume.SetFat(5, 0xFFF7);
  volume.SetFat(6, 1);
  fat_test::AddDrive(volume);
  TBuffer table('c', 2);
  ReadFatBoot(table);
  EXPECT_EQ(NextDirCluster(table, 2, 16, false), 3u);
  EXPECT_EQ(NextDirCluster(table, 2, 16, true), 3u);
  EXPECT_EQ(NextDirCluster(table, 8, 16, false), 0u);     // live: a free entry reads 0
  EXPECT_EQ(NextDirCluster(table, 8, 16, true), 0xFFF8u); // deleted: its chain was freed
  EXPECT_EQ(NextFreeCluster(table, 2, 100, 16), 7u);      // 3, 4, 5, 6 are in use
  EXPECT_EQ(NextFreeCluster(table, 7, 100, 16), 8u);
  EXPECT_EQ(NextFreeCluster(table, 2, 7, 16), 0u); // the limit comes first
  EXPECT_EQ(NextFreeCluster(table, 99, 100, 16), 0u);
}

TEST_F(FatGeometry, DosDateTimeValidity) {
  const double new_year_2000 = 36526; // days from 1899-12-30 to 2000-01-01
  struct Case {
    std::uint16_t date, time;
    double expected;
  };
  const auto date = [](unsigned y, unsigned m, unsigned d) {
    return static_cast<std::uint16_t>((y - 1980) << 9 | m << 5 | d);
  };
  const Case cases[] = {
      {0, 0x7BDD, 0},                  // no date
      {0x2821, 0x7BDF, new_year_2000}, // 62 seconds: midnight
      {0x2821, 0x7BDD, new_year_2000 + (15 * 3600 + 30 * 60 + 58) / 86400.0},
      {0x2821, 0xC000, new_year_2000},            // hour 24: midnight
      {0x2821, 0x0780, new_year_2000},            // minute 60: midnight
      {date(2001, 2, 29), 0, 0},                  // not a leap year
      {date(2000, 2, 29), 0, new_year_2000 + 59}, // leap year
      {date(2050, 12, 31), 0, 55153},             // the last valid year
      {date(2051, 1, 1), 0, 0},                   // after 2050
      {date(2010, 13, 1), 0, 0},
      {date(2010, 0, 1), 0, 0},
      {date(2010, 1, 0), 0, 0},
      {date(2010, 4, 31), 0, 0},
      {date(1980, 1, 1), 0, 29221},
  };
  for (const Case &c : cases)
    EXPECT_DOUBLE_EQ(DosDateTime(c.date, c.time), c.expected)
        << std::hex << c.date << " " << c.time;
}

} // namespace
} // namespace vantrel
