// Which restore destinations lie on a volume's bytes: a file system mounted straight from the
// image or through a loop device does; a folder beside the image, another image or a volume
// held in memory does not.
#include "platform/same_volume.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/mounted_image.h"
#include "tests/support/test_volumes.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::MountedImage;
using testing::RunCommand;
using testing::TempDir;

// A fresh 16 MiB NTFS image in dir.
std::string MakeNtfsImage(const fs::path &dir, const std::string &name) {
  const std::string image = (dir / name).string();
  EXPECT_EQ(RunCommand("truncate -s 16M '" + image + "' && mkntfs -F -Q -q '" + image +
                       "' >/dev/null 2>&1"),
            0);
  return image;
}

// The whole of an image file or device as a volume.
VolumeLocation At(const std::string &source) {
  VolumeLocation where;
  where.source = source;
  return where;
}

TEST(SameVolume, FoldersBesideAnImageOrWithoutAVolumeDoNotCount) {
  const TempDir dir;
  const std::string image = MakeNtfsImage(dir.path(), "ntfs.img");
  VolumeLocation memory;
  memory.memory = std::make_shared<std::vector<std::byte>>(1024);
  EXPECT_FALSE(FolderLiesOnVolume(dir.path().string(), At(image)));
  EXPECT_FALSE(FolderLiesOnVolume(dir.path().string(), memory));
  EXPECT_FALSE(FolderLiesOnVolume(dir.path().string(), At((dir.path() / "missing.img").string())));
  EXPECT_FALSE(FolderLiesOnVolume("", At(image)));
}

TEST(SameVolume, FolderOnAFileSystemStoredInTheVolumeCounts) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "mounting needs root";
  for (const bool through_loop : {false, true}) {
    SCOPED_TRACE(through_loop ? "through a loop device" : "straight from the file");
    const TempDir dir;
    const std::string other = MakeNtfsImage(dir.path(), "other.img");
    const MountedImage copy(MakeNtfsImage(dir.path(), "ntfs.img"), dir.path(), through_loop);
    if (!copy.mounted())
      GTEST_SKIP() << "ntfs-3g could not mount the image";
    const std::string inside = copy.mount_point().string();
    fs::create_directories(copy.mount_point() / "Documents");
    EXPECT_TRUE(FolderLiesOnVolume(inside, At(copy.image())));
    EXPECT_TRUE(FolderLiesOnVolume(inside + "/Documents", At(copy.image())));
    EXPECT_TRUE(FolderLiesOnVolume(inside + "/not/made/yet", At(copy.image())));
    if (through_loop) {
      EXPECT_TRUE(FolderLiesOnVolume(inside, At(copy.loop())));
    }
    // Another image is another volume, and the folder beside the image is not inside it.
    EXPECT_FALSE(FolderLiesOnVolume(inside, At(other)));
    EXPECT_FALSE(FolderLiesOnVolume(dir.path().string(), At(copy.image())));
  }
}

} // namespace
} // namespace vantrel
