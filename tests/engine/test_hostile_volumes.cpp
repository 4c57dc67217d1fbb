// Volumes made to hurt the engines: structures that loop, point into each other or claim far
// more than the volume holds. Every scan and restore must end after work in proportion to the
// volume (measured by the pumps the engines make once per entry, record or cluster), and
// inputs the fuzz targets found harmful stay harmless.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/drive_list.h"
#include "engine/fat_unit.h"
#include "engine/ntfs_mft.h"
#include "engine/ntfs_unit.h"
#include "engine/rda_buffering.h"
#include "engine/records.h"
#include "engine/undelete_unit.h"
#include "platform/letter_table.h"
#include "tests/engine/test_fat_support.h"
#include "tests/kit/ntfs_image.h"
#include "tests/support/recording_host.h"
#include "tests/support/test_volumes.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using fat_test::CraftedFat;
using fat_test::DirEntry;
using fat_test::NumberedName;
using fat_test::ShortEntry;
using testing::NtfsImage;
using testing::RunSpec;

constexpr std::uint8_t kDir = 0x10;
constexpr std::uint8_t kArchive = 0x20;
constexpr std::uint16_t kDeletedFile = 0x0000;
constexpr std::uint16_t kDeletedDir = 0x0002;
constexpr std::uint16_t kLiveDir = 0x0003;

class HostileVolumes : public ::testing::Test {
protected:
  void SetUp() override { testing::ResetAll(); }
  void TearDown() override { testing::ResetAll(); }

  std::int32_t ScanAt(int drive) {
    ScanDrive = drive;
    ClearCatalogue();
    return ScanVolume();
  }

  std::vector<const FoundFile *> Named(const std::string &name) const {
    std::vector<const FoundFile *> hits;
    for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
      if (FoundFiles[i].Name == name)
        hits.push_back(&FoundFiles[i]);
    return hits;
  }

  testing::RecordingHost host;
  testing::TempDir out;
};

// --- Drive list -------------------------------------------------------------------------------

// Boot sectors whose figures claim more than any volume has, as the fuzz targets found them:
// a FAT32 table of 431 GB made the drive list try to read all of it into memory
// (fuzz_fat_scan), and an NTFS volume of 1.7e19 bytes overflowed its byte count
// (fuzz_ntfs_scan).
TEST_F(HostileVolumes, DriveFiguresOfBootSectorsClaimingTooMuch) {
  struct Field {
    std::size_t offset;
    std::uint64_t value;
    unsigned width;
  };
  struct Case {
    const char *what;
    const char *file_system;
    std::vector<Field> fields;
    VolumeFigures expected;
  };
  const Case cases[] = {
      {"FAT32 table of 431 GB",
       "FAT32",
       {{11, 512, 2}, {13, 4, 1}, {14, 4, 2}, {32, 1174405120, 4}, {36, 842224705, 4}},
       // The table the image holds: 64 KiB from sector 4, all free, 32-bit entries from 2.
       {2048, std::int64_t{1174405116} / 4 * 2048,
        std::int64_t{(64 * 1024 - 4 * 512) / 4 - 2} * 2048}},
      {"NTFS volume of 1.7e19 bytes",
       "NTFS",
       {{3, 0x202020205346544E, 8}, {11, 65023, 2}, {13, 115, 1}, {40, 0xF000006B7500, 8}},
       {0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    testing::ResetAll();
    auto image = std::make_shared<std::vector<std::byte>>(64 * 1024);
    for (const Field &field : c.fields)
      WriteLe(*image, field.offset, field.value, field.width);
    VolumeLocation where;
    where.memory = image;
    const char letter = AddLetter(where, c.file_system, false);
    const VolumeFigures figures = ReadVolumeFigures(*FindLetter(letter));
    EXPECT_EQ(figures.cluster_size, c.expected.cluster_size);
    EXPECT_EQ(figures.total_bytes, c.expected.total_bytes);
    EXPECT_EQ(figures.free_bytes, c.expected.free_bytes);
  }
}

// Found by fuzz_ntfs_scan: a boot sector with 2048-byte sectors and a sector count of
// 0x7575757575757575 made the sector limit (counted in the reader's 512-byte sectors) overflow.
TEST_F(HostileVolumes, SectorLimitOfAHugeCountOfLargeSectorsStaysPositive) {
  auto image = std::make_shared<std::vector<std::byte>>(8 * 1024);
  WriteLe(*image, 11, 2048, 2);
  WriteLe(*image, 13, 8, 1);
  WriteLe(*image, 40, 0x7575757575757575, 8);
  WriteLe(*image, 4096, 0x1234, 2);
  VolumeLocation where;
  where.memory = image;
  TBuffer reader(AddLetter(where, "NTFS", false), 64);
  ASSERT_EQ(reader.State, 0);
  EXPECT_GT(reader.SectorLimit(), 0);
  std::array<std::byte, 2> bytes{};
  EXPECT_EQ(reader.ReadBytes(2, bytes.data(), 4096), 2);
  EXPECT_EQ(bytes[0], std::byte{0x34});
}

// --- FAT --------------------------------------------------------------------------------------

// A folder's chain of many clusters, and a subfolder entry for every cluster of it after the
// first: each subfolder's walk starts inside the chain and would read the rest of it again,
// work that grows with the square of the chain.
TEST_F(HostileVolumes, FatFoldersStartingInsideAnotherChainReadEachClusterOnce) {
  constexpr std::uint32_t kFirst = 3;
  constexpr std::uint32_t kClusters = 300;
  constexpr std::uint32_t kSlots = 16; // 512-byte clusters
  CraftedFat volume(16, 1, 8192);
  volume.Put(volume.RootPosition(), {ShortEntry("CHAIN", kDir, kFirst, 0)});
  std::vector<std::uint32_t> chain;
  for (std::uint32_t c = kFirst; c < kFirst + kClusters; ++c)
    chain.push_back(c);
  for (std::size_t i = 0; i < chain.size(); ++i)
    volume.SetFat(chain[i], i + 1 < chain.size() ? chain[i + 1] : volume.EndOfChain());
  // Every slot of the chain is used, so no walk meets an end-of-directory entry.
  std::vector<DirEntry> entries = {ShortEntry(".", kDir, kFirst, 0), ShortEntry("..", kDir, 0, 0)};
  for (std::uint32_t c = kFirst + 1; c < kFirst + kClusters; ++c)
    entries.push_back(ShortEntry(NumberedName('S', c), kDir, c, 0));
  while (entries.size() < kClusters * kSlots - 1)
    entries.push_back(ShortEntry(NumberedName('F', entries.size()), kArchive, 4000, 10));
  entries.push_back(ShortEntry("\xE5LAST   TXT", kArchive, 4000, 10));
  volume.Put(volume.ClusterPosition(kFirst), entries);
  ASSERT_EQ(ScanAt(fat_test::AddDrive(volume)), 1);
  // The deleted file at the chain's end is found once, not once per folder reaching it.
  EXPECT_EQ(Named("_LAST.TXT").size(), 1u);
  EXPECT_LE(host.pumps, 2 * static_cast<int>(kClusters * kSlots));
}

// --- NTFS -------------------------------------------------------------------------------------

class HostileNtfs : public HostileVolumes {
protected:
  std::int32_t Scan() {
    drive_ = testing::AddMemoryDrive(image.Finish(), "NTFS");
    return ScanAt(drive_);
  }

  int drive_ = -1;
  NtfsImage image{NtfsImage::Geometry{}};
};

// Folders that are their own parent, two folders that are each other's parent, and a file
// that is its own parent: paths stop at twenty folders and the scan reads each record once.
TEST_F(HostileNtfs, SelfParentFoldersEndAtTwentyLevels) {
  image.Put(20, image.NewRecord(kLiveDir).FileName(20, u"self", 1).Build());
  image.Put(21, image.NewRecord(kDeletedFile).FileName(20, u"in self.txt", 1).Build());
  image.Put(22, image.NewRecord(kDeletedDir).FileName(23, u"ping", 1).Build());
  image.Put(23, image.NewRecord(kDeletedDir).FileName(22, u"pong", 1).Build());
  image.Put(24, image.NewRecord(kDeletedFile).FileName(22, u"in ping.txt", 1).Build());
  image.Put(25, image.NewRecord(kDeletedFile).FileName(25, u"own parent.txt", 1).Build());
  ASSERT_EQ(Scan(), 1);
  ASSERT_EQ(FoundFiles.Count(), 3u);
  std::string selves = "C:\\";
  std::string ping_pong = "C:\\";
  for (int level = 0; level < 20; ++level) {
    selves += "self\\";
    ping_pong =
        ping_pong.substr(0, 3) + (level % 2 == 0 ? "ping\\" : "pong\\") + ping_pong.substr(3);
  }
  EXPECT_EQ(Named("in self.txt").at(0)->Path, selves);
  EXPECT_EQ(Named("in ping.txt").at(0)->Path, ping_pong);
  EXPECT_EQ(Named("own parent.txt").at(0)->Path, "C:\\Deleted 25\\");
  EXPECT_EQ(Drives[static_cast<std::size_t>(drive_)].Folders.size(), 4u);
  EXPECT_LE(host.pumps, 64);
}

// Record 0 claims an MFT of a terabyte and the boot sector a volume of 2^40 sectors, on an
// image of 1 MiB: only the records the image holds are visited.
TEST_F(HostileNtfs, MftLargerThanTheVolumeVisitsOnlyRecordsTheImageHolds) {
  NtfsImage::Geometry geometry;
  geometry.mft_records = 64;
  NtfsImage big(geometry);
  big.Put(30, big.NewRecord(kDeletedFile).FileName(5, u"real.txt", 1).Build());
  std::vector<std::byte> record0 =
      big.NewRecord(0x0001)
          .FileName(5, u"$MFT", 3)
          .NonResidentRaw(kAttrData, testing::EncodeRuns({{16, 16}, {std::uint64_t{1} << 28, 32}}),
                          0, (std::int64_t{1} << 40) - 1, std::uint64_t{1} << 40)
          .Resident(kAttrBitmap, std::vector<std::byte>(256, std::byte{0}))
          .Build();
  big.OverrideRecord0(record0);
  auto bytes = big.Finish();
  WriteLe(*bytes, 40, std::uint64_t{1} << 40, 8);
  drive_ = testing::AddMemoryDrive(bytes, "NTFS");
  ASSERT_EQ(ScanAt(drive_), 1);
  EXPECT_EQ(Named("real.txt").size(), 1u);
  // 256 clusters of 4 KiB hold 1024 records at most.
  EXPECT_LE(host.pumps, 1024);
}

// Found by fuzz_restore: a run of 2^40 clusters on a volume whose boot sector claims them,
// held by an image of 1 MiB. The status counts only clusters the image holds, and the
// restore stops where the image ends instead of walking a terabyte cluster by cluster.
TEST_F(HostileNtfs, RunsClaimingTerabytesStopAtTheVolumesEnd) {
  image.MarkUsed(100, 4);
  image.Put(30, image.NewRecord(kDeletedFile)
                    .FileName(5, u"terabyte.bin", 1)
                    .NonResident(kAttrData, {{std::uint64_t{1} << 40, 100}}, 5000)
                    .Build());
  image.Put(31, image.NewRecord(kDeletedFile)
                    .FileName(5, u"huge size.bin", 1)
                    .NonResident(kAttrData, {{4, 100}, {std::uint64_t{1} << 40, 200}},
                                 std::uint64_t{1} << 62)
                    .Build());
  auto bytes = image.Finish();
  WriteLe(*bytes, 40, std::uint64_t{1} << 50, 8);
  drive_ = testing::AddMemoryDrive(bytes, "NTFS");
  ASSERT_EQ(ScanAt(drive_), 1);
  const auto terabyte = Named("terabyte.bin");
  ASSERT_EQ(terabyte.size(), 1u);
  // Clusters 100 to 103 are in use, 104 to 255 free: 152 of 156.
  EXPECT_EQ(terabyte[0]->Status, 97);
  const auto huge = Named("huge size.bin");
  ASSERT_EQ(huge.size(), 1u);
  EXPECT_EQ(huge[0]->Size, std::int64_t{1} << 62);
  SaveFolder = out.path().string();
  BeginRestoreRun();
  host.pumps = 0;
  RestoreFile(*terabyte[0], false);
  EXPECT_EQ(fs::file_size(out.path() / "terabyte.bin"), 5000u);
  RestoreFile(*huge[0], false);
  // Four clusters and the image's 52 clusters after cluster 200, then the runs leave it.
  EXPECT_EQ(fs::file_size(out.path() / "huge size.bin"), (4u + 56u) * 4096u);
  EXPECT_LE(host.pumps, 2 * 256);
}

// Files as large as 64 bits allow, made of one sparse run longer than any volume: the scan
// keeps their size, and restoring them adds up more bytes than an int64 holds, which the
// progress counter must take without overflowing.
TEST_F(HostileNtfs, SizesNearTwoToTheSixtyThird) {
  const std::vector<std::byte> endless = testing::EncodeRuns({{std::uint64_t{1} << 55, -1}});
  image.Put(30, image.NewRecord(kDeletedFile)
                    .FileName(5, u"largest signed.bin", 1)
                    .NonResidentRaw(kAttrData, endless, 0, (std::int64_t{1} << 55) - 1,
                                    std::numeric_limits<std::int64_t>::max())
                    .Build());
  image.Put(31, image.NewRecord(kDeletedFile)
                    .FileName(5, u"all ones.bin", 1)
                    .NonResidentRaw(kAttrData, endless, 0, (std::int64_t{1} << 55) - 1,
                                    std::numeric_limits<std::uint64_t>::max())
                    .Build());
  ASSERT_EQ(Scan(), 1);
  ASSERT_EQ(FoundFiles.Count(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(FoundFiles[i].Size, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(FoundFiles[i].Status, 0); // no cluster on disk
  }
  SaveFolder = out.path().string();
  BeginRestoreRun();
  host.pumps = 0;
  for (std::size_t i = 0; i < 2; ++i)
    RestoreFile(FoundFiles[i], false);
  EXPECT_EQ(BytesDone, std::numeric_limits<std::int64_t>::max());
  EXPECT_LE(host.pumps, 8);
}

} // namespace
} // namespace vantrel
