// The NTFS wipe on hand-made volumes: exactly the record's sectors become zeros, only while
// the record there is still the deleted file's; refusals write nothing.
#include <gtest/gtest.h>

#include "engine/ntfs_mft.h"
#include "engine/ntfs_unit.h"
#include "engine/records.h"
#include "engine/undelete_unit.h"
#include "tests/kit/ntfs_image.h"
#include "tests/support/recording_host.h"
#include "tests/support/test_volumes.h"

namespace vantrel {
namespace {

using testing::NtfsImage;

class NtfsWipe : public ::testing::Test {
protected:
  void SetUp() override { testing::ResetAll(); }
  void TearDown() override { testing::ResetAll(); }

  // Records 16 to 19 share one cluster; 18 is the small file, 19 a large one.
  void SetUpVolume() {
    image.Put(16,
              image.NewRecord(0).FileName(5, u"neighbour a", 1).Resident(kAttrData, {}).Build());
    image.Put(17,
              image.NewRecord(1).FileName(5, u"neighbour b", 1).Resident(kAttrData, {}).Build());
    image.Put(18, image.NewRecord(0)
                      .FileName(5, u"secret.txt", 1)
                      .Resident(kAttrData, testing::Bytes("the secret"))
                      .Build());
    image.WriteClusters(100, std::vector<std::byte>(4096, std::byte{0x6B}));
    image.Put(19, image.NewRecord(0)
                      .FileName(5, u"large.bin", 1)
                      .NonResident(kAttrData, {{1, 100}}, 4096)
                      .Build());
    bytes = image.Finish();
    ScanDrive = testing::AddMemoryDrive(bytes, "NTFS");
    ASSERT_EQ(ScanNtfsVolume(), 1);
    ASSERT_EQ(FoundFiles.Count(), 3u);
  }

  const FoundFile &Named(const std::string &name) const {
    for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
      if (FoundFiles[i].Name == name)
        return FoundFiles[i];
    throw std::runtime_error("not found: " + name);
  }

  std::vector<std::string> RescanNames() {
    ClearCatalogue();
    EXPECT_EQ(ScanNtfsVolume(), 1);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
      names.push_back(FoundFiles[i].Name);
    return names;
  }

  testing::RecordingHost host;
  NtfsImage image{NtfsImage::Geometry{}};
  std::shared_ptr<std::vector<std::byte>> bytes;
};

TEST_F(NtfsWipe, ZeroesOnlyTheRecordsSectors) {
  SetUpVolume();
  const FoundFile file = Named("secret.txt");
  ASSERT_EQ(file.EntryOffset, 2048);
  const std::vector<std::byte> before = *bytes;
  const std::uint64_t at = image.RecordByte(18);
  EXPECT_EQ(WipeNtfsFile(file), 1);
  EXPECT_TRUE(host.Logged(" Wiped successfully: secret.txt ."));
  for (std::size_t i = 0; i < bytes->size(); ++i) {
    if (i >= at && i < at + 1024)
      ASSERT_EQ((*bytes)[i], std::byte{0}) << i;
    else
      ASSERT_EQ((*bytes)[i], before[i]) << i;
  }
  EXPECT_EQ(RescanNames(), (std::vector<std::string>{"neighbour a", "large.bin"}));
}

TEST_F(NtfsWipe, LargeFileKeepsItsDataClusters) {
  SetUpVolume();
  EXPECT_EQ(WipeFile(Named("large.bin")), 1);
  EXPECT_EQ((*bytes)[100 * 4096], std::byte{0x6B});
  EXPECT_EQ(RescanNames(), (std::vector<std::string>{"neighbour a", "secret.txt"}));
}

TEST_F(NtfsWipe, RefusesARecordThatIsNoLongerTheFiles) {
  struct Case {
    const char *what;
    void (*change)(NtfsImage &, std::vector<std::byte> &, FoundFile &);
    const char *reason;
  };
  const Case cases[] = {
      {"reused by a live file",
       [](NtfsImage &volume, std::vector<std::byte> &disk, FoundFile &) {
         const auto live = volume.NewRecord(1).FileName(5, u"secret.txt", 1).Build();
         std::copy(live.begin(), live.end(),
                   disk.begin() + static_cast<long>(volume.RecordByte(18)));
       },
       "in use again"},
      {"holds another deleted file",
       [](NtfsImage &volume, std::vector<std::byte> &disk, FoundFile &) {
         const auto other = volume.NewRecord(0).FileName(5, u"other.txt", 1).Build();
         std::copy(other.begin(), other.end(),
                   disk.begin() + static_cast<long>(volume.RecordByte(18)));
       },
       "name"},
      {"no longer a record",
       [](NtfsImage &volume, std::vector<std::byte> &disk, FoundFile &) {
         std::fill_n(disk.begin() + static_cast<long>(volume.RecordByte(18)), 1024, std::byte{0});
       },
       "no longer holds an MFT record"},
      {"damaged",
       [](NtfsImage &volume, std::vector<std::byte> &disk, FoundFile &) {
         WriteLe(disk, volume.RecordByte(18) + 6, 200, 2);
       },
       "damaged"},
      {"place unknown",
       [](NtfsImage &, std::vector<std::byte> &, FoundFile &file) { file.EntryCluster = 0; },
       "unknown"},
  };
  for (const Case &c : cases) {
    testing::ResetAll();
    host.log.clear();
    image = NtfsImage(NtfsImage::Geometry{});
    SetUpVolume();
    FoundFile file = Named("secret.txt");
    c.change(image, *bytes, file);
    const std::vector<std::byte> before = *bytes;
    EXPECT_EQ(WipeNtfsFile(file), 0) << c.what;
    EXPECT_EQ(*bytes, before) << c.what;
    ASSERT_EQ(host.log.size(), 1u) << c.what;
    EXPECT_TRUE(host.log[0].starts_with(" Error: secret.txt - ")) << host.log[0];
    EXPECT_NE(host.log[0].find(c.reason), std::string::npos) << host.log[0];
  }
}

TEST_F(NtfsWipe, StopStillWipesTheCurrentRecord) {
  SetUpVolume();
  StopRequested = true;
  EXPECT_EQ(WipeNtfsFile(Named("secret.txt")), 1);
  EXPECT_TRUE(host.Logged(" Process interrupted: secret.txt"));
  EXPECT_EQ((*bytes)[image.RecordByte(18)], std::byte{0});
}

TEST_F(NtfsWipe, UnreadableDriveWritesNothing) {
  SetUpVolume();
  const FoundFile file = Named("secret.txt");
  std::fill_n(bytes->begin(), 512, std::byte{0});
  const std::vector<std::byte> before = *bytes;
  host.log.clear();
  EXPECT_EQ(WipeNtfsFile(file), 0);
  EXPECT_EQ(*bytes, before);
  EXPECT_EQ(host.log, (std::vector<std::string>{" Sector Per Cluster - Zero"}));
}

} // namespace
} // namespace vantrel
