#pragma once
// Volumes of the cleaning tests: copies of the fixture images mounted with ntfs-3g (straight
// from the image file or through a loop device) and unmounted again, and looks at images and
// folders.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_volumes.h"

namespace vantrel::clean_test {

// The folder of the images of tests/fixtures/make_clean_images.sh, built on first use.
std::filesystem::path FixtureImages();

// Why volumes cannot be mounted here (not root, no FUSE, no ntfs-3g); empty when they can.
std::string MountUnavailableReason();

// Occurrences of text in the file's bytes.
std::size_t CountInFile(const std::filesystem::path &file, std::string_view text);

// Names in a folder, sorted.
std::vector<std::string> FolderNames(const std::filesystem::path &folder);

// Free clusters of the file system mounted at root.
std::uint64_t FreeClusters(const std::string &root);

// stat of a path (not following a link); fails the test when it cannot be read.
struct stat StatOf(const std::filesystem::path &path);

// An image mounted with ntfs-3g (or another FUSE driver, such as exfat-fuse's mount.exfat-fuse,
// which needs a loop device) at a folder of its own; unmounted (and its loop device detached)
// when the object goes. The image must outlive the object.
class MountedImage {
public:
  enum class Via { kImageFile, kLoopDevice };
  // offset: where the volume starts inside the image (loop devices only).
  MountedImage(const std::filesystem::path &image, const std::filesystem::path &mount_point,
               Via via, std::uint64_t offset = 0, const std::string &driver = "ntfs-3g");
  ~MountedImage();
  MountedImage(const MountedImage &) = delete;
  MountedImage &operator=(const MountedImage &) = delete;

  bool mounted() const { return mounted_; }
  // The mount point, ending in "/".
  std::string root() const { return mount_point_.string() + "/"; }
  const std::string &loop_device() const { return loop_device_; }
  // Unmounts now (waiting while the driver still holds files closed a moment ago).
  void Unmount();

private:
  std::filesystem::path image_;
  std::filesystem::path mount_point_;
  std::string loop_device_;
  bool mounted_ = false;
};

// Names of the files a scan of the drive finds (the drive's image must not be mounted).
std::set<std::string> ScannedNames(int drive);

// A test on a fresh copy of the fixture NTFS volume, registered as a drive; Mount() mounts it.
// Skipped where volumes cannot be mounted.
class NtfsVolumeTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  // Mounts the copy (a failure ends the test).
  void Mount(MountedImage::Via via = MountedImage::Via::kImageFile);
  char letter() const;
  std::string root() const { return mount_->root(); }

  testing::TempDir dir_;
  std::filesystem::path image_;
  int drive_ = -1;
  std::unique_ptr<MountedImage> mount_;
};

} // namespace vantrel::clean_test
