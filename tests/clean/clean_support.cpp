/*
 * Prepares real NTFS volumes for the cleaning tests and inspects what a cleaning left in them.
 * Fixture images are built by a script, a copy is registered as a drive, and MountedImage mounts
 * that copy through shell commands, directly or over a loop device. Unmounting waits until the
 * driver has let go of the image, because the image's bytes are read and scanned afterwards. The
 * scan goes through the engine's global catalogue and drive list, so tests reset these before and
 * after and cannot share them in parallel within one process.
 */
#include "tests/clean/clean_support.h"

#include "engine/ntfs_unit.h"
#include "engine/records.h"
#include "tests/support/recording_host.h"
#include "tests/support/test_volumes.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

namespace vantrel::clean_test {

namespace {

// The first line a command writes, without its line end.
std::string CommandOutput(const std::string &command) {
  const std::string out = testing::CaptureOutput(command);
  // Without a line end the search gives npos and the whole output is returned; a command that
  // printed nothing gives an empty string.
  return out.substr(0, out.find_first_of("\r\n"));
}

std::string Quoted(const std::string &text) { return testing::Quoted(text); }

// True while some process holds file open (ntfs-3g keeps writing to its image for a moment
// after an unmount of a plain FUSE mount returns).
bool HeldOpen(const std::filesystem::path &file) {
  // The error codes turn a folder that cannot be opened, such as that of a process that has just
  // ended, into an empty loop instead of an exception.
  std::error_code error;
  for (const auto &process : std::filesystem::directory_iterator("/proc", error)) {
    std::error_code fd_error;
    for (const auto &fd : std::filesystem::directory_iterator(process.path() / "fd", fd_error)) {
      std::error_code link_error;
      // The links under /proc hold absolute paths, so file must be absolute too; the MountedImage
      // constructor converts its image path for this reason.
      if (std::filesystem::read_symlink(fd.path(), link_error) == file)
        return true;
    }
  }
  return false;
}

} // namespace

std::filesystem::path FixtureImages() {
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  const std::filesystem::path out = exe.parent_path() / "clean-fixtures";
  const std::string script = std::string(VANTREL_FIXTURE_DIR) + "/make_clean_images.sh";
  // The lock lets one process at a time run the script, so test programs started together do not
  // write the same images at once.
  const int status = testing::RunCommand("flock " + Quoted(out.string() + ".lock") + " bash " +
                                         Quoted(script) + " " + Quoted(out.string()));
  EXPECT_EQ(status, 0) << "make_clean_images.sh failed";
  return out;
}

std::string MountUnavailableReason() {
  if (::geteuid() != 0)
    return "mounting needs root";
  if (::access("/dev/fuse", R_OK | W_OK) != 0)
    return "/dev/fuse is missing";
  if (testing::RunCommand("command -v ntfs-3g >/dev/null 2>&1") != 0)
    return "ntfs-3g is missing";
  return {};
}

std::size_t CountInFile(const std::filesystem::path &file, std::string_view text) {
  std::ifstream in(file, std::ios::binary);
  // The extra parentheses around the first iterator stop the line from being read as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t count = 0;
  // The search resumes one byte after each hit, so overlapping hits count: "aa" in "aaa" is found
  // at 0 and at 1, giving 2.
  for (std::size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1))
    ++count;
  return count;
}

std::vector<std::string> FolderNames(const std::filesystem::path &folder) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::uint64_t FreeClusters(const std::string &root) {
  struct statvfs figures {};
  EXPECT_EQ(::statvfs(root.c_str(), &figures), 0) << root;
  return figures.f_bfree;
}

struct stat StatOf(const std::filesystem::path &path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

// Failures do not throw; they leave mounted_ false, which the caller has to check before using
// root().
MountedImage::MountedImage(const std::filesystem::path &image,
                           const std::filesystem::path &mount_point, Via via, std::uint64_t offset,
                           const std::string &driver)
    : image_(std::filesystem::absolute(image)), mount_point_(mount_point) {
  std::filesystem::create_directories(mount_point_);
  std::string source = image.string();
  if (via == Via::kLoopDevice) {
    loop_device_ = CommandOutput("losetup -f --show -o " + std::to_string(offset) + " " +
                                 Quoted(image.string()) + " 2>/dev/null");
    // No device name means that losetup failed, so there is nothing to mount and nothing to detach
    // later.
    if (loop_device_.empty())
      return;
    source = loop_device_;
  }
  mounted_ = testing::RunCommand(driver + " " + Quoted(source) + " " +
                                 Quoted(mount_point_.string()) + " >/dev/null 2>&1") == 0;
}

MountedImage::~MountedImage() { Unmount(); }

// Can be called repeatedly: the flag and the device name are cleared once dealt with, so the
// destructor has nothing left to do after an explicit call.
void MountedImage::Unmount() {
  if (mounted_) {
    const std::string command = "umount " + Quoted(mount_point_.string()) + " 2>/dev/null";
    int attempt = 0;
    // A busy mount is retried up to 100 times at 100 ms, about ten seconds, before the lazy
    // unmount below.
    for (; attempt < 100 && testing::RunCommand(command) != 0; ++attempt)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Never leave a mount behind for the temporary folder's removal to walk into.
    if (attempt == 100)
      testing::RunCommand("umount -l " + Quoted(mount_point_.string()) + " 2>/dev/null");
    const std::filesystem::path held =
        loop_device_.empty() ? image_ : std::filesystem::path(loop_device_);
    // Reading the image before the driver has closed it could miss its last writes. The wait gives
    // up after about ten seconds.
    for (int wait = 0; wait < 100 && HeldOpen(held); ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    mounted_ = false;
  }
  // Kept outside the block above because a loop device can be attached even though the mount on it
  // failed.
  if (!loop_device_.empty()) {
    testing::RunCommand("losetup -d " + Quoted(loop_device_) + " >/dev/null 2>&1");
    loop_device_.clear();
  }
}

std::set<std::string> ScannedNames(int drive) {
  testing::RecordingHost quiet;
  // The catalogue is global and a former scan's files would otherwise be counted among the names.
  ClearCatalogue();
  ScanDrive = drive;
  EXPECT_EQ(ScanNtfsVolume(), 1);
  std::set<std::string> names;
  for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
    names.insert(FoundFiles[i].Name);
  return names;
}

void NtfsVolumeTest::SetUp() {
  testing::ResetAll();
  // The skip returns from this function only, so a derived SetUp has to check IsSkipped() before
  // it goes on.
  if (const std::string why = MountUnavailableReason(); !why.empty())
    GTEST_SKIP() << why;
  image_ = dir_.path() / "clean-ntfs.img";
  // The test changes a copy, which leaves the shared fixture image fit for the next test.
  std::filesystem::copy_file(FixtureImages() / "clean-ntfs.img", image_);
  drive_ = testing::AddImageDrive(image_);
  ASSERT_GE(drive_, 0);
}

void NtfsVolumeTest::TearDown() {
  // The unmount comes first, while the drive is still registered and the temporary folder that
  // holds the image still exists.
  mount_.reset();
  testing::ResetAll();
}

void NtfsVolumeTest::Mount(MountedImage::Via via) {
  mount_ = std::make_unique<MountedImage>(image_, dir_.path() / "mnt", via);
  ASSERT_TRUE(mount_->mounted()) << "ntfs-3g could not mount " << image_;
}

char NtfsVolumeTest::letter() const { return Drives[static_cast<std::size_t>(drive_)].Letter; }

} // namespace vantrel::clean_test
