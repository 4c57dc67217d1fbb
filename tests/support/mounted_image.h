#pragma once
// An NTFS image mounted through ntfs-3g, straight from the file or through a loop device, for
// tests of destinations that lie on a volume's bytes; unmounted (and the loop device freed) at
// the end. Needs root and FUSE.
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/test_volumes.h"

namespace vantrel::testing {

class MountedImage {
public:
  // Mounts image on dir/mnt; dir also takes the name of the loop device.
  MountedImage(const std::string &image, const std::filesystem::path &dir, bool through_loop)
      : image_(image), mount_point_(dir / "mnt") {
    std::filesystem::create_directories(mount_point_);
    std::string source = image_;
    if (through_loop) {
      const std::filesystem::path name = dir / "loop-name";
      if (RunCommand("losetup -f --show '" + image_ + "' >'" + name.string() + "' 2>/dev/null") !=
          0)
        return;
      std::ifstream(name) >> loop_;
      source = loop_;
    }
    mounted_ =
        RunCommand("ntfs-3g '" + source + "' '" + mount_point_.string() + "' 2>/dev/null") == 0;
  }
  ~MountedImage() {
    if (mounted_)
      RunCommand("umount '" + mount_point_.string() + "'");
    if (!loop_.empty())
      RunCommand("losetup -d '" + loop_ + "'");
  }
  MountedImage(const MountedImage &) = delete;
  MountedImage &operator=(const MountedImage &) = delete;

  bool mounted() const { return mounted_; }
  const std::string &image() const { return image_; }
  const std::string &loop() const { return loop_; }
  const std::filesystem::path &mount_point() const { return mount_point_; }

private:
  std::string image_;
  std::filesystem::path mount_point_;
  std::string loop_;
  bool mounted_ = false;
};

} // namespace vantrel::testing
