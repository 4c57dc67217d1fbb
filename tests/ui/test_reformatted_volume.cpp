// A FAT32 volume made over an older ext2 one whose superblock survived: the window lists it as
// FAT32 and its log names the other file system, for a source given at start and for an image
// added later.
#include "i18n/message_ids.h"
#include "tests/ui/window_fixture.h"

namespace vantrel::ui_test {
namespace {

class ReformattedVolumeWindowTest : public WindowTest {
protected:
  // The image of tests/fixtures/make_reformatted_image.sh, in a fresh folder.
  std::string MakeImage() {
    const std::string image = (images_.path() / "reformatted.img").string();
    EXPECT_EQ(testing::RunCommand("bash '" VANTREL_FIXTURE_DIR "/make_reformatted_image.sh' '" +
                                  image + "' fat32 >/dev/null 2>&1"),
              0);
    return image;
  }

  QString OtherFileSystemLine(char letter, const std::string &image) const {
    return QString::fromStdString(LangText(msg::kOtherFileSystem) + letter + ": (" + image +
                                  ") ext2");
  }

  testing::TempDir images_;
};

TEST_F(ReformattedVolumeWindowTest, SourceGivenAtStart) {
  const std::string image = MakeImage();
  Open({image});
  ASSERT_EQ(Drives.size(), 1u);
  EXPECT_EQ(Drives[0].FileSystem, "FAT32");
  EXPECT_TRUE(Log().contains(OtherFileSystemLine('C', image))) << Log().join('\n').toStdString();
}

TEST_F(ReformattedVolumeWindowTest, ImageAddedLater) {
  const std::string image = MakeImage();
  T_mainForm &form = Open({FixtureImage()});
  EXPECT_TRUE(form.add_image(QString::fromStdString(image)));
  ASSERT_EQ(Drives.size(), 2u);
  EXPECT_EQ(Drives[1].FileSystem, "FAT32");
  EXPECT_TRUE(Log().contains(OtherFileSystemLine('D', image))) << Log().join('\n').toStdString();
}

} // namespace
} // namespace vantrel::ui_test
