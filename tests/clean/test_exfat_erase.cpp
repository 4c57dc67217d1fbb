// The free-space and cluster-tip erases on a copy of the exFAT test volume mounted with
// exfat-fuse: the routines need nothing of their own for exFAT (the attribute store falls back
// to the permission bits), and the deleted data is gone from the image afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "engine/records.h"
#include "engine/undelete_unit.h"
#include "tests/clean/clean_support.h"
#include "tests/support/recording_host.h"
#include "tests/support/test_volumes.h"
#include "ui/wipe_unit.h"

namespace vantrel::clean_test {
namespace {

namespace fs = std::filesystem;

// True when needle's bytes stand somewhere in haystack.
bool Contains(const std::vector<std::byte> &haystack, const std::vector<std::byte> &needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

class EraseOnExfat : public ::testing::Test {
protected:
  void SetUp() override {
    if (const std::string why = MountUnavailableReason(); !why.empty())
      GTEST_SKIP() << why;
    const fs::path fixture = dir_.path() / "fixture";
    ASSERT_EQ(testing::RunCommand("bash '" + std::string(VANTREL_FIXTURE_DIR) +
                                  "/make_exfat_image.sh' '" + fixture.string() + "' 4096"),
              0);
    image_ = fixture / "exfat.img";
    // A deleted file's data as The Sleuth Kit reads it: still on the image before the erase.
    const std::string address =
        testing::CaptureOutput("ifind -n 'DOCS/report.txt' " + image_.string());
    ASSERT_FALSE(address.empty());
    ASSERT_EQ(testing::RunCommand("icat " + image_.string() + " " +
                                  std::to_string(std::stoll(address)) + " > " +
                                  (dir_.path() / "report.txt").string()),
              0);
    deleted_ = testing::ReadFileBytes(dir_.path() / "report.txt");
    ASSERT_EQ(deleted_.size(), 3000u);
    ASSERT_TRUE(Contains(testing::ReadFileBytes(image_), deleted_));
    mount_ = std::make_unique<MountedImage>(image_, dir_.path() / "mnt",
                                            MountedImage::Via::kLoopDevice, 0, "mount.exfat-fuse");
    ASSERT_TRUE(mount_->mounted());
  }
  void TearDown() override {
    mount_.reset();
    testing::ResetAll();
  }

  testing::TempDir dir_;
  fs::path image_;
  std::vector<std::byte> deleted_;
  std::unique_ptr<MountedImage> mount_;
};

TEST_F(EraseOnExfat, FreeSpaceOverwritesDeletedDataAndLeavesNothingBehind) {
  const std::string root = mount_->root();
  const std::vector<std::string> names_before = FolderNames(root);
  const std::uint64_t free_before = FreeClusters(root);
  testing::RecordingHost host;
  EXPECT_TRUE(EraseFreeSpace(root));
  EXPECT_EQ(host.log, std::vector<std::string>{});
  EXPECT_EQ(FolderNames(root), names_before);
  EXPECT_EQ(FreeClusters(root), free_before);
  mount_->Unmount();
  EXPECT_FALSE(Contains(testing::ReadFileBytes(image_), deleted_));
  EXPECT_EQ(testing::RunCommand("fsck.exfat -n " + image_.string() + " > /dev/null 2>&1"), 0);
}

TEST_F(EraseOnExfat, ClusterTipsKeepFilesAsTheyWere) {
  const std::string root = mount_->root();
  const std::string names[] = {"live.txt", "DOCS/keep.txt", "taker.txt"};
  std::map<std::string, std::vector<std::byte>> content;
  std::int64_t total_bytes = 0;
  for (const std::string &name : names) {
    content[name] = testing::ReadFileBytes(root + name);
    total_bytes += static_cast<std::int64_t>(content[name].size());
  }
  testing::RecordingHost host;
  EraseClusterTips(root, 4096, total_bytes);
  EXPECT_EQ(host.log, std::vector<std::string>{});
  for (const std::string &name : names)
    EXPECT_EQ(testing::ReadFileBytes(root + name), content[name]) << name;
  mount_->Unmount();
  EXPECT_EQ(testing::RunCommand("fsck.exfat -n " + image_.string() + " > /dev/null 2>&1"), 0);
}

} // namespace
} // namespace vantrel::clean_test
