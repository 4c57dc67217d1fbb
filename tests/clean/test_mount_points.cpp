// Mount points of drives: the mount table's lines, and the mount of a volume found through an
// image file, a loop device and a loop device at an offset into a larger image.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/letter_table.h"
#include "platform/mount_points.h"
#include "tests/clean/clean_support.h"
#include "ui/wipe_unit.h"

namespace vantrel::clean_test {
namespace {

// The optional fields before the lone dash vary in number: one, none and two in the lines here.
// The type and source can therefore only be found by counting from the dash, and a line without it
// is dropped.
TEST(ParseMountInfo, TakesRootMountPointTypeAndSourceOfEachLine) {
  // The table writes a space inside a path as a backslash and its octal code, 040 for 32, which
  // must be turned back in mount points and sources alike.
  const std::string text =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "46 27 0:41 / /mnt/my\\040disk rw,relatime - fuse /srv/images/a\\040b.img rw,allow_other\n"
      "47 27 7:0 /sub /mnt/bound rw master:3 unbindable - fuseblk /dev/loop0 rw\n"
      "48 27 0:5 / /proc rw - proc proc rw\n"
      "this line does not parse\n"
      "49 27 0:6 / /no/separator rw shared:2 ext4 /dev/sdb1 rw\n";
  const std::vector<MountEntry> table = ParseMountInfo(text);
  // Four of the six lines are usable. It has to be an ASSERT, as the loop below indexes the
  // expected rows by the table's size.
  ASSERT_EQ(table.size(), 4u);
  struct Expected {
    const char *root, *mount_point, *fs_type, *source;
  };
  const Expected expected[] = {{"/", "/", "ext4", "/dev/sda1"},
                               {"/", "/mnt/my disk", "fuse", "/srv/images/a b.img"},
                               {"/sub", "/mnt/bound", "fuseblk", "/dev/loop0"},
                               {"/", "/proc", "proc", "proc"}};
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table[i].root, expected[i].root);
    EXPECT_EQ(table[i].mount_point, expected[i].mount_point);
    EXPECT_EQ(table[i].fs_type, expected[i].fs_type);
    EXPECT_EQ(table[i].source, expected[i].source);
  }
}

TEST(FindMountPoint, IgnoresMountsOfAFolderAndSourcesThatAreNoFiles) {
  testing::TempDir dir;
  const auto image = dir.path() / "volume.img";
  std::ofstream(image) << "bytes";
  VolumeLocation where;
  where.source = image.string();
  // The entry that fits stands last, so taking the first one with the right source would fail.
  const std::vector<MountEntry> table = {{"/part", "/mnt/part", "fuse", image.string()},
                                         {"/", "/mnt/name", "fuse", "not-a-file"},
                                         {"/", "/mnt/whole", "fuse", image.string()}};
  EXPECT_EQ(FindMountPoint(where, table), "/mnt/whole");
  where.offset = 512;
  // The mount starts at byte 0 of the image, so a volume said to start at 512 is a different one.
  EXPECT_EQ(FindMountPoint(where, table), std::nullopt);
  EXPECT_EQ(FindMountPoint(VolumeLocation{}, table), std::nullopt);
}

class DriveRootTest : public NtfsVolumeTest {};

TEST_F(DriveRootTest, FindsTheMountOfTheImageFileAndOfItsLoopDevice) {
  for (const auto via : {MountedImage::Via::kImageFile, MountedImage::Via::kLoopDevice}) {
    SCOPED_TRACE(via == MountedImage::Via::kImageFile ? "image file" : "loop device");
    Mount(via);
    std::string reason;
    EXPECT_EQ(DriveRoot(letter(), reason), root());
    EXPECT_EQ(reason, "");
    // Unmounted before the next round, which would otherwise find the image mounted twice.
    mount_.reset();
  }
}

TEST_F(DriveRootTest, AnUnmountedOrUnknownDriveHasNoRootAndSaysWhy) {
  std::string reason;
  EXPECT_EQ(DriveRoot(letter(), reason), std::nullopt);
  EXPECT_NE(reason.find("is not mounted"), std::string::npos) << reason;
  EXPECT_NE(reason.find(image_.string()), std::string::npos) << reason;
  EXPECT_EQ(DriveRoot('y', reason), std::nullopt);
  // The letter is given in lower case but reported in upper case.
  EXPECT_NE(reason.find("Y:\\"), std::string::npos) << reason;
}

TEST_F(DriveRootTest, AVolumeInsideALargerImageIsFoundByItsOffset) {
  // The volume 1 MiB into a disk image, mounted through a loop device starting there.
  const auto disk = dir_.path() / "disk.img";
  // 1048576 bytes, the same as the 1M of truncate below; the two must change together.
  const std::uint64_t offset = 1 << 20;
  ASSERT_EQ(testing::RunCommand("truncate -s 1M '" + disk.string() + "' && cat '" +
                                image_.string() + "' >> '" + disk.string() + "'"),
            0);
  MountedImage mount(disk, dir_.path() / "disk-mnt", MountedImage::Via::kLoopDevice, offset);
  ASSERT_TRUE(mount.mounted());
  VolumeLocation where;
  where.source = disk.string();
  where.offset = offset;
  const auto table = ReadMountTable();
  EXPECT_EQ(FindMountPoint(where, table), (dir_.path() / "disk-mnt").string());
  where.offset = 0;
  // Same file, but nothing is mounted from its start.
  EXPECT_EQ(FindMountPoint(where, table), std::nullopt);
  // The loop device itself named as the drive's source leads to the same mount.
  where.source = mount.loop_device();
  // The offset is still 0 here: it counts from the start of the loop device, which itself begins 1
  // MiB into the disk image.
  EXPECT_EQ(FindMountPoint(where, table), (dir_.path() / "disk-mnt").string());
}

} // namespace
} // namespace vantrel::clean_test
