// Found files stay bound to the volume they were found on when "Refresh" rebuilds the drive
// list with the drives in other places: a restore, a wipe and the preview read the file's own
// volume, and a file whose volume is gone is refused with a line that says so.
#include <QLineEdit>
#include <QTreeWidget>

#include "tests/ui/demo_fixture.h"
#include "ui/html_label.h"

namespace vantrel::ui_test {
namespace {

namespace fs = std::filesystem;

class DriveBindingTest : public DemoWindowTest {
protected:
  // Copies of the window fixture volume and of the demo volumes in work: the fixture first,
  // so that taking it away moves every demo volume up one place.
  std::vector<std::string> Images(const std::vector<std::string> &demos) {
    fixture_ = work_.path() / "fixture.img";
    fs::copy_file(FixtureImage(), fixture_);
    std::vector<std::string> images{fixture_.string()};
    for (const std::string &demo : demos)
      images.push_back(DemoCopy(demo, work_.path()));
    return images;
  }

  // The fixture volume's image goes away and the drive list is refreshed.
  void TakeFixtureAwayAndRefresh() {
    fs::rename(fixture_, work_.path() / "taken-away.img");
    QTest::mouseClick(window_->RefreshAdvRepeatButton, Qt::LeftButton);
  }

  int DriveNodes() const { return window_->DriveHTMLTreeview->topLevelItem(0)->childCount(); }

  static const DemoFile &Demo(const std::string &image, const std::string &name) {
    static const std::vector<DemoFile> contents = DemoContents();
    for (const DemoFile &file : contents)
      if (file.image == image && file.ListedName() == name)
        return file;
    throw std::runtime_error("not a demo file: " + name);
  }

  testing::TempDir work_;
  fs::path fixture_;
};

TEST_F(DriveBindingTest, RestoreAfterRefreshReadsEachFilesOwnVolume) {
  T_mainForm &form = OpenAndScan(Images({"fat16", "ntfs"}));
  ASSERT_EQ(DriveNodes(), 3);
  Check("Notes.txt");       // on the fixture volume
  Check("backup 2024.zip"); // on the demo FAT16 volume
  Check("note.txt");        // on the demo NTFS volume
  TakeFixtureAwayAndRefresh();
  ASSERT_EQ(DriveNodes(), 2);
  SavePicture(QStringLiteral("after-refresh.png"));

  const testing::TempDir destination;
  form.SaveAdvDirectoryEdit->setText(QString::fromStdString(destination.path().string()));
  const auto before = Log().size();
  QTest::mouseClick(form.UndeleteAdvToolButton, Qt::LeftButton);
  const QStringList lines = LogAfter(static_cast<int>(before));

  for (const auto &[image, name] : {std::pair{"fat16", "backup 2024.zip"}, {"ntfs", "note.txt"}})
    EXPECT_EQ(Sha256Of(destination.path() / name).toStdString(), Demo(image, name).sha256) << name;
  const std::string gone = (destination.path() / "Notes.txt").string();
  EXPECT_TRUE(lines.contains(QString::fromStdString(
      " Error: the file's drive is no longer listed, nothing restored: " + gone)))
      << lines.join('|').toStdString();
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_EQ(lines.back(), " Files restored, partly restored, not restored: 2, 0, 1");
}

TEST_F(DriveBindingTest, WipeAfterRefreshWritesOnlyToEachFilesOwnVolume) {
  T_mainForm &form = OpenAndScan(Images({"fat16"}));
  if (!form.admin_mode())
    form.toggle_admin_mode();
  Check("Notes.txt"); // on the fixture volume
  Check("_ODO.TXT");  // on the demo FAT16 volume
  const QString fixture_before = Sha256Of(fixture_);
  TakeFixtureAwayAndRefresh();
  const QString demo_before = Sha256Of(work_.path() / "copy-fat16.img");

  answer_ = true;
  const auto before = Log().size();
  QTest::mouseClick(form.WipeAdvToolButton, Qt::LeftButton);
  const QStringList lines = LogAfter(static_cast<int>(before));
  EXPECT_TRUE(
      lines.contains(" Error: the file's drive is no longer listed, nothing wiped: C:\\Notes.txt"))
      << lines.join('|').toStdString();
  EXPECT_TRUE(lines.contains(" Wiped successfully: _ODO.TXT")) << lines.join('|').toStdString();
  EXPECT_EQ(Sha256Of(work_.path() / "taken-away.img"), fixture_before);
  EXPECT_NE(Sha256Of(work_.path() / "copy-fat16.img"), demo_before);

  // The demo volume, scanned again, no longer holds the wiped file.
  form.MenuItem3->trigger();
  Scan();
  EXPECT_FALSE(Listed("_ODO.TXT"));
  EXPECT_TRUE(Listed("Meeting notes.txt"));
}

TEST_F(DriveBindingTest, PreviewAfterRefreshReadsThePictureFromItsOwnVolume) {
  T_mainForm &form = OpenAndScan(Images({"fat16"}));
  TakeFixtureAwayAndRefresh();
  SelectRow(RowOf("_MG_0042.JPG"));
  const HtmlLabel &label = *form.PreviewStatusHTMLabel;
  EXPECT_TRUE(label.html().isEmpty()) << label.html().toStdString();
  EXPECT_FALSE(label.pixmap().isNull());
  // A picture whose volume is gone is not read from any other.
  SelectRow(RowOf("Photo.jpg"));
  EXPECT_TRUE(label.pixmap().isNull());
  EXPECT_EQ(label.html(), QStringLiteral("<p align=\"center\">Preview is not available for this "
                                         "file. File is corrupted.</p>"));
}

} // namespace
} // namespace vantrel::ui_test
