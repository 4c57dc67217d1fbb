// The window and the sources beyond raw images: "Add image..." takes a container (an EWF file
// made by ewfacquire) and lists its volume, whose scan finds what the raw image holds; "Create
// image..." copies a drive into a raw image equal to the volume, logs its SHA-256 and leaves
// the map beside it; an image on the source itself is refused; a wipe on the container is
// refused with one line before anything is asked.
#include <QAction>

#include "engine/undelete_unit.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"
#include "platform/letter_table.h"
#include "tests/ui/demo_fixture.h"

namespace vantrel::ui_test {
namespace {

namespace fs = std::filesystem;

std::string Sha256Of(const std::string &file) {
  return testing::CaptureOutput("sha256sum " + testing::Quoted(file)).substr(0, 64);
}

class ImageSourcesTest : public DemoWindowTest {
protected:
  // The NTFS demo volume as an EWF file in work_.
  std::string MakeE01() {
    const std::string base = (work_.path() / "demo").string();
    EXPECT_EQ(testing::RunCommand("ewfacquire -u -q -c fast -t " + testing::Quoted(base) + " " +
                                  testing::Quoted(DemoImage("ntfs")) + " >/dev/null"),
              0);
    return base + ".E01";
  }

  testing::TempDir work_;
};

TEST_F(ImageSourcesTest, AddImageTakesAContainerAndItsScanFindsTheRawImagesFiles) {
  T_mainForm &form = Open({});
  const std::size_t drives = Drives.size();
  ASSERT_TRUE(form.add_image(QString::fromStdString(MakeE01())));
  ASSERT_EQ(Drives.size(), drives + 1);
  EXPECT_EQ(Drives.back().FileSystem, "NTFS");
  for (DriveInfo &drive : Drives)
    drive.Checked = &drive == &Drives.back();
  form.StartAdvToolButtonClick();
  std::size_t found = 0;
  for (const DemoFile &file : RecoverableDemoFiles("ntfs"))
    for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
      if (FoundFiles[i].Name == file.ListedName() && FoundFiles[i].Size == file.size)
        ++found;
  EXPECT_EQ(found, RecoverableDemoFiles("ntfs").size());
}

TEST_F(ImageSourcesTest, CreateImageCopiesTheDriveAndLogsItsSha256) {
  const std::string ntfs = DemoImage("ntfs");
  T_mainForm &form = Open({DemoImage("fat16"), ntfs});
  const std::string out = (work_.path() / "copy.img").string();
  window_->ask_save_file_name = [&](const QString &) { return QString::fromStdString(out); };
  // The drive under the cursor: D, the NTFS volume.
  QTreeWidgetItem *root = form.DriveHTMLTreeview->topLevelItem(0);
  form.DriveHTMLTreeview->setCurrentItem(root->child(1));
  const int lines = static_cast<int>(Log().size());
  form.CreateImage1->trigger();
  EXPECT_TRUE(testing::ReadFileBytes(out) == testing::ReadFileBytes(ntfs));
  const QStringList logged = LogAfter(lines);
  EXPECT_TRUE(logged.contains(QString::fromStdString(LangText(msg::kImageSha256) + Sha256Of(ntfs))))
      << logged.join('\n').toStdString();
  EXPECT_TRUE(logged.contains(QString::fromStdString(LangText(msg::kImageBadSectors) + "0")));
  EXPECT_TRUE(fs::exists(out + ".map"));
}

TEST_F(ImageSourcesTest, CreateImageOntoTheSourceItselfIsRefused) {
  const std::string copy = DemoCopy("ntfs", work_.path());
  const auto before = testing::ReadFileBytes(copy);
  T_mainForm &form = Open({copy});
  window_->ask_save_file_name = [&](const QString &) { return QString::fromStdString(copy); };
  form.DriveHTMLTreeview->setCurrentItem(form.DriveHTMLTreeview->topLevelItem(0)->child(0));
  form.CreateImage1->trigger();
  ASSERT_FALSE(boxes_.empty());
  EXPECT_EQ(boxes_.back().text.toStdString(), LangText(msg::kImageOnSource) + copy);
  EXPECT_TRUE(testing::ReadFileBytes(copy) == before);
}

TEST_F(ImageSourcesTest, WipeOnAContainerIsRefusedBeforeTheQuestion) {
  const std::string e01 = MakeE01();
  const auto before = testing::ReadFileBytes(e01);
  T_mainForm &form = OpenAndScan({e01});
  ASSERT_GT(FoundFiles.Count(), 0u);
  SetMark(FoundFiles[0], 1);
  form.toggle_admin_mode();
  bool asked = false;
  window_->ask_yes_no = [&](const QString &) {
    asked = true;
    return true;
  };
  form.WipeAdvToolButtonClick();
  EXPECT_FALSE(asked);
  ASSERT_FALSE(boxes_.empty());
  EXPECT_EQ(boxes_.back().text.toStdString(), LangText(msg::kReadOnlySource) + e01);
  EXPECT_TRUE(testing::ReadFileBytes(e01) == before);
  EXPECT_FALSE(FoundFiles[0].Name.empty());
}

} // namespace
} // namespace vantrel::ui_test
