// The sector reader: geometry, the window's hit and load rules, range checks, failure states.
#include "engine/rda_buffering.h"

#include <gtest/gtest.h>

#include "engine/le_reader.h"
#include "platform/letter_table.h"
#include "tests/support/faulty_image.h"
#include "tests/support/recording_host.h"
#include "tests/support/test_volumes.h"

namespace vantrel {
namespace {

using testing::RecordingHost;

// A volume of sectors whose every byte tells its position: byte i holds (i / 512) & 0xFF,
// with an NTFS-like boot sector giving the sector count at offset 40.
std::shared_ptr<std::vector<std::byte>> NumberedVolume(std::uint64_t sectors,
                                                       std::uint8_t per_cluster) {
  auto image = std::make_shared<std::vector<std::byte>>(sectors * 512);
  for (std::size_t i = 0; i < image->size(); ++i)
    (*image)[i] = static_cast<std::byte>((i / 512) & 0xFF);
  std::span<std::byte> boot(image->data(), 512);
  WriteLe(boot, 13, per_cluster, 1);
  WriteLe(boot, 40, sectors, 8);
  return image;
}

class SectorReader : public ::testing::Test {
protected:
  void SetUp() override { testing::ResetAll(); }
  void TearDown() override { testing::ResetAll(); }
  RecordingHost host;
};

TEST_F(SectorReader, TakesGeometryFromBootSector) {
  testing::AddMemoryDrive(NumberedVolume(1000, 8), "NTFS");
  TBuffer reader('c', 64);
  EXPECT_EQ(reader.State, 0);
  EXPECT_EQ(reader.SectorsPerCluster, 8);
  EXPECT_EQ(reader.TotalClusters, 125);
  EXPECT_EQ(reader.WindowBytes, 64u * 512);
  EXPECT_EQ(reader.WindowStart, 0);
  EXPECT_EQ(reader.WindowEnd, 0);
  EXPECT_TRUE(host.log.empty());
}

TEST_F(SectorReader, ClustersAboveSixtyFourKibibytesTakeTheNegativeForm) {
  struct Case {
    std::uint8_t value;
    std::int64_t sectors_per_cluster;
  };
  const Case cases[] = {{0x80, 128}, {0xF8, 256}, {0xF4, 4096}};
  for (const Case &c : cases) {
    SCOPED_TRACE(int{c.value});
    testing::ResetAll();
    testing::AddMemoryDrive(NumberedVolume(8192, c.value), "NTFS");
    TBuffer reader('c', 64);
    EXPECT_EQ(reader.State, 0);
    EXPECT_EQ(reader.SectorsPerCluster, c.sectors_per_cluster);
    EXPECT_EQ(reader.TotalClusters, 8192 / c.sectors_per_cluster);
    EXPECT_EQ(reader.SectorLimit(), 8192);
    std::byte last[4];
    ASSERT_EQ(reader.ReadBytes(4, last, 8191 * 512), 4);
    EXPECT_EQ(last[0], std::byte{8191 & 0xFF});
  }
  EXPECT_TRUE(host.log.empty());
}

TEST_F(SectorReader, FloppyWithoutSectorCountUsesTrackGeometry) {
  auto image = std::make_shared<std::vector<std::byte>>(2880 * 512);
  std::span<std::byte> boot(image->data(), 512);
  WriteLe(boot, 13, 1, 1);
  WriteLe(boot, 21, 0xF0, 1);
  WriteLe(boot, 24, 18, 2);
  WriteLe(boot, 26, 2, 2);
  testing::AddMemoryDrive(image, "FAT12");
  TBuffer reader('c', 64);
  EXPECT_EQ(reader.State, 0);
  EXPECT_EQ(reader.SectorLimit(), 2880);
}

TEST_F(SectorReader, LimitCountsVolumeSectorsOfFourKibibytesInReaderSectors) {
  // 100 sectors of 4096 bytes: the reader may go up to 512-byte sector 800.
  auto image = NumberedVolume(800, 1);
  std::span<std::byte> boot(image->data(), 512);
  WriteLe(boot, 11, 4096, 2);
  WriteLe(boot, 40, 100, 8);
  testing::AddMemoryDrive(image, "NTFS");
  TBuffer reader('c', 64);
  EXPECT_EQ(reader.TotalClusters, 100);
  EXPECT_EQ(reader.SectorLimit(), 800);
  std::byte out[4];
  ASSERT_EQ(reader.ReadBytes(4, out, 700 * 512), 4);
  EXPECT_EQ(out[0], std::byte{700 & 0xFF});
  EXPECT_TRUE(host.log.empty());
}

TEST_F(SectorReader, ZeroSectorsPerClusterIsStateOne) {
  testing::AddMemoryDrive(std::make_shared<std::vector<std::byte>>(64 * 512), "FAT16");
  TBuffer reader('c', 64);
  EXPECT_EQ(reader.State, 1);
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.boxes[0].text, " Sector Per Cluster - Zero");
  EXPECT_EQ(host.boxes[0].kind, kError);
}

TEST_F(SectorReader, MissingSourceIsStateTwoWithBothBoxes) {
  testing::TempDir dir;
  VolumeLocation where;
  where.source = (dir.path() / "no-such.img").string();
  AddLetter(where, "FAT16", false);
  TBuffer reader('c', 64);
  EXPECT_EQ(reader.State, 2);
  ASSERT_EQ(host.boxes.size(), 2u);
  EXPECT_EQ(host.boxes[0].text, "Open disk error - " + std::to_string(ENOENT));
  EXPECT_EQ(host.boxes[1].text, " Unable to read drive. Administrator rights may be required.");
}

TEST_F(SectorReader, EmptyImageIsStateTwo) {
  testing::AddMemoryDrive(std::make_shared<std::vector<std::byte>>(), "NTFS");
  TBuffer reader('c', 64);
  EXPECT_EQ(reader.State, 2);
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.boxes[0].text, " Unable to read drive. Administrator rights may be required.");
}

TEST_F(SectorReader, ReadsInsideOneWindowLoadOnce) {
  testing::AddMemoryDrive(NumberedVolume(1000, 8), "NTFS");
  TBuffer reader('c', 64);
  const auto loads = reader.LoadCount();
  std::byte out[32];
  ASSERT_EQ(reader.ReadBytes(32, out, 10 * 512), 32);
  EXPECT_EQ(out[0], std::byte{10});
  ASSERT_EQ(reader.ReadBytes(32, out, 40 * 512 + 7), 32);
  EXPECT_EQ(out[0], std::byte{40});
  EXPECT_EQ(reader.LoadCount(), loads + 1);
  EXPECT_EQ(reader.WindowStart, 10);
  EXPECT_EQ(reader.WindowEnd, 74);
}

TEST_F(SectorReader, ReadEndingOnLastWindowByteReloads) {
  testing::AddMemoryDrive(NumberedVolume(1000, 8), "NTFS");
  TBuffer reader('c', 64);
  std::byte out[4];
  ASSERT_EQ(reader.ReadBytes(4, out, 0), 4);
  const auto loads = reader.LoadCount();
  ASSERT_EQ(reader.ReadBytes(4, out, 64 * 512 - 4), 4);
  EXPECT_EQ(reader.LoadCount(), loads + 1);
  EXPECT_EQ(reader.WindowStart, 63);
  EXPECT_EQ(out[0], std::byte{63});
}

// A read past the volume through the window, or straight past it (a read longer than the
// window), logs the same two lines and yields nothing.
TEST_F(SectorReader, ReadBeyondLimitLogsAndYieldsZero) {
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "straight" : "through the window");
    testing::ResetAll();
    host.log.clear();
    testing::AddMemoryDrive(NumberedVolume(1000, 8), "NTFS");
    TBuffer reader('c', 64);
    std::vector<std::byte> out(direct ? 128 * 512 : 16);
    const std::int64_t position = 2000 * 512;
    EXPECT_EQ(direct
                  ? reader.ReadDirect(out, position)
                  : reader.ReadBytes(static_cast<std::uint32_t>(out.size()), out.data(), position),
              0);
    const std::string values = "||" + std::to_string(position) + "||125||8";
    EXPECT_TRUE(host.Logged("Sector count invalid" + std::to_string(1000 - 2000) + values));
    EXPECT_TRUE(host.Logged("Start Sector invalid2000" + values));
    EXPECT_FALSE(host.LoggedPrefix("End Sector invalid"));
    EXPECT_TRUE(host.boxes.empty());
  }
}

TEST_F(SectorReader, StraightReadAcrossTheLimitYieldsTheBytesBeforeItAndLogsNothing) {
  testing::AddMemoryDrive(NumberedVolume(1000, 8), "NTFS");
  TBuffer reader('c', 64);
  std::vector<std::byte> out(128 * 512);
  EXPECT_EQ(reader.ReadDirect(out, 950 * 512), 50 * 512);
  EXPECT_EQ(out[0], std::byte{950 % 256});
  EXPECT_EQ(out[49 * 512], std::byte{999 % 256});
  EXPECT_FALSE(host.LoggedPrefix("Sector count invalid"));
  EXPECT_FALSE(host.LoggedPrefix("Start Sector invalid"));
}

TEST_F(SectorReader, ShortLoadNearEndShrinksLaterWindows) {
  // The image holds 100 sectors while the boot sector claims 1000.
  auto image = NumberedVolume(1000, 1);
  image->resize(100 * 512);
  testing::AddMemoryDrive(image, "NTFS");
  TBuffer reader('c', 64);
  std::byte out[8];
  ASSERT_EQ(reader.ReadBytes(8, out, 80 * 512), 8);
  EXPECT_EQ(reader.WindowBytes, 20u * 512);
  EXPECT_EQ(reader.WindowEnd, 100);
  ASSERT_EQ(reader.ReadBytes(8, out, 0), 8);
  EXPECT_EQ(reader.WindowEnd, 20);                   // the next window holds only 20 sectors
  EXPECT_EQ(reader.ReadBytes(8, out, 150 * 512), 0); // nothing there: the load fails
  EXPECT_EQ(reader.WindowEnd, reader.WindowStart);
}

TEST_F(SectorReader, CopyIsCutToWhatTheWindowHolds) {
  auto image = NumberedVolume(1000, 1);
  image->resize(10 * 512);
  testing::AddMemoryDrive(image, "NTFS");
  TBuffer reader('c', 64);
  std::vector<std::byte> out(2048);
  EXPECT_EQ(reader.ReadBytes(2048, out.data(), 9 * 512), 512);
}

// Drive c: of 1,000 numbered sectors whose sector 30 never reads; the source it reads through,
// which counts the reads.
std::shared_ptr<testing::FaultyImage> DriveWithBadSector30() {
  auto image = NumberedVolume(1000, 1);
  auto reads = std::make_shared<testing::FaultyImage>(image);
  reads->FailSector(30);
  testing::AddMemoryDrive(image, "NTFS", reads);
  return reads;
}

// A bad sector fails the reads that touch it and no others, although it lies in the window
// that a read elsewhere would load.
TEST_F(SectorReader, ABadSectorFailsOnlyTheReadsThatTouchIt) {
  DriveWithBadSector30();
  TBuffer reader('c', 64);
  struct Case {
    std::int64_t position;
    std::uint32_t count;
    std::int64_t read; // bytes delivered, each the number of its sector
  };
  const Case cases[] = {
      {10 * 512, 32, 32},       // the window from 10 would hold 30
      {29 * 512 + 500, 12, 12}, // up to the bad sector
      {30 * 512 + 4, 4, 0},     // in it
      {29 * 512 + 500, 20, 12}, // across it: the bytes before it
      {31 * 512, 32, 32},       // after it
      {512, 2048, 2048},        // four sectors in a window that holds it
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.position);
    std::vector<std::byte> out(c.count);
    ASSERT_EQ(reader.ReadBytes(c.count, out.data(), c.position), c.read);
    for (std::int64_t i = 0; i < c.read; ++i)
      ASSERT_EQ(out[static_cast<std::size_t>(i)],
                static_cast<std::byte>(((c.position + i) / 512) & 0xFF));
  }
}

// Small reads one after another through windows that hold a bad sector (directory entries
// read one by one) read the bad sector twice in all, not once a read: a failing disk may take
// seconds over each attempt, and wears further with each.
TEST_F(SectorReader, ABadSectorIsReadTwiceHoweverManyReadsPassIt) {
  const auto reads = DriveWithBadSector30();
  TBuffer reader('c', 64);
  std::byte entry[32];
  // Forward through the window from 0, then back into it from a window that starts after it.
  for (const std::int64_t first : {0, 20, 31}) {
    for (std::int64_t at = first * 512; at < (first + 100) * 512; at += 32) {
      SCOPED_TRACE(at);
      const std::int64_t got = reader.ReadBytes(32, entry, at);
      ASSERT_EQ(got, at / 512 == 30 ? 0 : 32);
      if (got > 0) {
        ASSERT_EQ(entry[0], static_cast<std::byte>((at / 512) & 0xFF));
      }
    }
    reader.ReadBytes(32, entry, 500 * 512); // another window in between
  }
  EXPECT_EQ(reads->failed_reads, 2);
}

TEST_F(SectorReader, WriteGoesToTheVolumeAndLeavesTheWindow) {
  auto image = NumberedVolume(100, 1);
  testing::AddMemoryDrive(image, "NTFS");
  TBuffer reader('c', 64);
  std::byte out[1];
  ASSERT_EQ(reader.ReadBytes(1, out, 5 * 512), 1);
  std::vector<std::byte> sector(512, std::byte{0xAB});
  EXPECT_EQ(reader.WriteRawSectors(1, sector.data(), 5), 512);
  EXPECT_EQ((*image)[5 * 512], std::byte{0xAB});
  ASSERT_EQ(reader.ReadBytes(1, out, 5 * 512), 1);
  EXPECT_EQ(out[0], std::byte{5}); // the window still holds the older copy
  EXPECT_EQ(reader.WriteRawSectors(1, sector.data(), 100), 0); // past the end
}

} // namespace
} // namespace vantrel
