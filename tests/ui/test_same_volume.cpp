// The warning before restoring onto a scanned volume: which destinations lie on a volume's
// bytes (a file system mounted straight from the image, or through a loop device), which do
// not (beside the image), and the window's question with its two answers.
#include <unistd.h>

#include <QCheckBox>
#include <QLineEdit>

#include "tests/ui/demo_fixture.h"
#include "ui/same_volume.h"

namespace vantrel::ui_test {
namespace {

namespace fs = std::filesystem;

// A copy of the demo NTFS volume mounted through ntfs-3g, straight from the file or through a
// loop device; unmounted again at the end. Needs root and FUSE.
class MountedCopy {
public:
  MountedCopy(const fs::path &dir, bool through_loop) {
    image_ = DemoCopy("ntfs", dir);
    mount_point_ = dir / "mnt";
    fs::create_directories(mount_point_);
    std::string source = image_;
    if (through_loop) {
      const fs::path name = dir / "loop-name";
      if (testing::RunCommand("losetup -f --show '" + image_ + "' >'" + name.string() +
                              "' 2>/dev/null") != 0)
        return;
      std::ifstream(name) >> loop_;
      source = loop_;
    }
    mounted_ = testing::RunCommand("ntfs-3g '" + source + "' '" + mount_point_.string() +
                                   "' 2>/dev/null") == 0;
  }
  ~MountedCopy() {
    if (mounted_)
      testing::RunCommand("umount '" + mount_point_.string() + "'");
    if (!loop_.empty())
      testing::RunCommand("losetup -d '" + loop_ + "'");
  }
  MountedCopy(const MountedCopy &) = delete;
  MountedCopy &operator=(const MountedCopy &) = delete;

  bool mounted() const { return mounted_; }
  const std::string &image() const { return image_; }
  const std::string &loop() const { return loop_; }
  const fs::path &mount_point() const { return mount_point_; }

private:
  std::string image_;
  std::string loop_;
  fs::path mount_point_;
  bool mounted_ = false;
};

VolumeLocation At(const std::string &source, std::uint64_t offset = 0, std::uint64_t length = 0) {
  VolumeLocation where;
  where.source = source;
  where.offset = offset;
  where.length = length;
  return where;
}

TEST(SameVolume, FoldersBesideAnImageOrWithoutAVolumeDoNotCount) {
  const testing::TempDir dir;
  const std::string image = DemoCopy("ntfs", dir.path());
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
    const testing::TempDir dir;
    const MountedCopy copy(dir.path(), through_loop);
    if (!copy.mounted())
      GTEST_SKIP() << "ntfs-3g could not mount the copy";
    const std::string inside = copy.mount_point().string();
    EXPECT_TRUE(FolderLiesOnVolume(inside, At(copy.image())));
    EXPECT_TRUE(FolderLiesOnVolume(inside + "/Documents", At(copy.image())));
    EXPECT_TRUE(FolderLiesOnVolume(inside + "/not/made/yet", At(copy.image())));
    if (through_loop) {
      EXPECT_TRUE(FolderLiesOnVolume(inside, At(copy.loop())));
    }
    // Another image is another volume, and the folder beside the copy is not inside it.
    EXPECT_FALSE(FolderLiesOnVolume(inside, At(DemoImage("ntfs"))));
    EXPECT_FALSE(FolderLiesOnVolume(dir.path().string(), At(copy.image())));
  }
}

class SameVolumeWindowTest : public DemoWindowTest {};

TEST_F(SameVolumeWindowTest, RestoringOntoTheScannedVolumeAsksFirst) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "mounting needs root";
  const testing::TempDir dir;
  const MountedCopy copy(dir.path(), false);
  if (!copy.mounted())
    GTEST_SKIP() << "ntfs-3g could not mount the copy";
  T_mainForm &form = OpenAndScan({copy.image()});
  Check("todo.txt");
  const fs::path onto = copy.mount_point() / "restored";
  form.SaveAdvDirectoryEdit->setText(QString::fromStdString(onto.string()));
  form.KeepFolderHTMLCheckBox->setChecked(true);

  answer_ = false;
  const auto lines = Log().size();
  QTest::mouseClick(form.UndeleteAdvToolButton, Qt::LeftButton);
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_TRUE(questions_[0].contains("volume that holds files checked for undelete"));
  EXPECT_EQ(Log().size(), lines);
  EXPECT_FALSE(fs::exists(onto));
  EXPECT_EQ(FoundFiles[IndexOf("todo.txt")].Checked, 1);
  EXPECT_EQ(form.UndeleteAdvToolButton->text(), "Start Undelete");

  answer_ = true;
  QTest::mouseClick(form.UndeleteAdvToolButton, Qt::LeftButton);
  EXPECT_EQ(questions_.size(), 2u);
  EXPECT_TRUE(fs::exists(onto / "Documents" / "todo.txt"));
  EXPECT_EQ(FoundFiles[IndexOf("todo.txt")].Checked, 0);

  // A destination beside the image asks nothing.
  Check("note.txt");
  form.SaveAdvDirectoryEdit->setText(QString::fromStdString((dir.path() / "out").string()));
  QTest::mouseClick(form.UndeleteAdvToolButton, Qt::LeftButton);
  EXPECT_EQ(questions_.size(), 2u);
  EXPECT_TRUE(fs::exists(dir.path() / "out" / "Documents" / "Letters" / "note.txt"));
}

} // namespace
} // namespace vantrel::ui_test
