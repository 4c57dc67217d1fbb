// Devices a user may not read: the system still tells what they hold (the udev database,
// libblkid's cache), they are listed as locked, and vantrel-cli names them, says how to get
// the rights and exits 3, while images stay readable. The end-to-end case runs vantrel-cli as
// the user nobody on a loop device, so it needs root to set up.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/volume_probe.h"
#include "tests/support/test_volumes.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

TEST(RecordedFileSystem, ReadsTheUdevDatabase) {
  testing::TempDir udev;
  std::ofstream(udev.path() / "b8:17") << "S:disk/by-uuid/1234-ABCD\n"
                                       << "E:ID_FS_TYPE=vfat\n"
                                       << "E:ID_FS_VERSION=FAT32\n"
                                       << "E:ID_FS_USAGE=filesystem\n";
  std::ofstream(udev.path() / "b8:18") << "E:ID_FS_TYPE=ntfs\n";
  std::ofstream(udev.path() / "b8:16") << "E:ID_PART_TABLE_TYPE=gpt\n";
  const std::string folder = udev.path().string();
  EXPECT_EQ(RecordedFileSystem("/dev/vt-test-a", 8, 17, folder), "FAT32");
  EXPECT_EQ(RecordedFileSystem("/dev/vt-test-b", 8, 18, folder), "NTFS");
  // A whole disk with a partition table, and a device udev has no record of: nothing known.
  EXPECT_EQ(RecordedFileSystem("/dev/vt-test-c", 8, 16, folder), "");
  EXPECT_EQ(RecordedFileSystem("/dev/vt-test-d", 8, 99, folder), "");
}

// A loop device over a small FAT16 image with one deleted file, with its type in libblkid's
// cache as root's blkid leaves it; the cache is put back and the device detached at the end.
class LoopDevice {
public:
  explicit LoopDevice(const fs::path &image) {
    if (fs::exists(kCache))
      fs::copy_file(kCache, saved_, fs::copy_options::overwrite_existing);
    had_cache_ = fs::exists(saved_);
    loop_ = testing::CaptureOutput("losetup -f --show " + testing::Quoted(image.string()));
    while (!loop_.empty() && loop_.back() == '\n')
      loop_.pop_back();
    if (!loop_.empty())
      testing::RunCommand("blkid " + loop_ + " >/dev/null");
  }
  ~LoopDevice() {
    if (!loop_.empty())
      testing::RunCommand("losetup -d " + loop_);
    std::error_code error;
    if (had_cache_)
      fs::copy_file(saved_, kCache, fs::copy_options::overwrite_existing, error);
    else
      fs::remove(kCache, error);
  }
  LoopDevice(const LoopDevice &) = delete;
  LoopDevice &operator=(const LoopDevice &) = delete;
  const std::string &path() const { return loop_; }

private:
  static constexpr const char *kCache = "/run/blkid/blkid.tab";
  testing::TempDir keep_;
  fs::path saved_ = keep_.path() / "blkid.tab";
  bool had_cache_ = false;
  std::string loop_;
};

TEST(LockedDevices, UserSeesLockedDeviceAndReadsImages) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to attach a loop device and to run vantrel-cli as nobody";
  testing::TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const fs::path image = dir.path() / "fat16.img";
  const fs::path note = dir.path() / "note.txt";
  std::ofstream(note) << "a note that was deleted\n";
  const std::string img = testing::Quoted(image.string());
  ASSERT_EQ(testing::RunCommand("truncate -s 20M " + img + " && mkfs.fat -F 16 " + img +
                                " >/dev/null && mcopy -i " + img + " " +
                                testing::Quoted(note.string()) + " ::NOTE.TXT && mdel -i " + img +
                                " ::NOTE.TXT"),
            0);
  fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read);
  // The program is copied where nobody may run it (the build folder may be closed to others).
  const fs::path cli = dir.path() / "vantrel-cli";
  fs::copy_file(VANTREL_CLI_PATH, cli);
  LoopDevice loop(image);
  ASSERT_FALSE(loop.path().empty()) << "no free loop device";
  const std::string as_user = "setpriv --reuid=nobody --regid=nogroup --clear-groups " +
                              testing::Quoted(cli.string()) + " ";

  // The drive list of the system shows the device, locked, with its file system.
  const auto drives = testing::RunCapturing(as_user + "drives --format json 2>/dev/null");
  ASSERT_EQ(drives.status, 0) << drives.out;
  bool listed = false;
  for (const auto &drive : nlohmann::json::parse(drives.out)) {
    if (drive["source"] != loop.path())
      continue;
    listed = true;
    EXPECT_TRUE(drive["locked"].get<bool>());
    EXPECT_EQ(drive["file_system"], "FAT");
    EXPECT_EQ(drive["size"], 20 * 1024 * 1024);
  }
  EXPECT_TRUE(listed) << drives.out;

  // Scanning it names the device and the way to the rights, and exits 3.
  const auto scan = testing::RunCapturing(as_user + "scan " + loop.path() + " 2>&1");
  EXPECT_EQ(scan.status, 3) << scan.out;
  EXPECT_NE(scan.out.find("Administrator rights are needed to read this device: " + loop.path()),
            std::string::npos)
      << scan.out;
  EXPECT_NE(scan.out.find("Run the command as root"), std::string::npos) << scan.out;
  // A scan of the system's drives meets the same device.
  EXPECT_EQ(testing::RunCapturing(as_user + "scan >/dev/null 2>&1").status, 3);

  // The image itself stays readable, and its deleted file is found.
  const auto image_scan = testing::RunCapturing(as_user + "scan --format csv " + img);
  EXPECT_EQ(image_scan.status, 0);
  EXPECT_NE(image_scan.out.find("OTE.TXT"), std::string::npos) << image_scan.out;

  // Root reads the device itself.
  const auto root_scan =
      testing::RunCapturing(testing::Quoted(cli.string()) + " scan --format csv " + loop.path());
  EXPECT_EQ(root_scan.status, 0);
  EXPECT_NE(root_scan.out.find("OTE.TXT"), std::string::npos) << root_scan.out;
}

} // namespace
} // namespace vantrel
