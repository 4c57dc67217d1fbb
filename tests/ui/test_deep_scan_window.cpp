// The window's deep scan: the "Deep scan" check box beside the drive list, stored like the other
// settings, and the "Lost files" branch of the Folders tree that a deep scan of a quick-formatted
// FAT32 volume (tests/fixtures/make_lost_images.sh) fills.
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>

#include "i18n/lang_text.h"
#include "i18n/message_ids.h"
#include "tests/ui/window_fixture.h"

namespace vantrel::ui_test {
namespace {

class DeepScanWindowTest : public WindowTest {
protected:
  static std::string LostImage() {
    const std::string dir = std::string(VANTREL_UI_OUTPUT_DIR) + "/lost-fixtures";
    EXPECT_EQ(testing::RunCommand("flock '" + dir +
                                  ".lock' bash '" VANTREL_FIXTURE_DIR "/make_lost_images.sh' '" +
                                  dir + "' >/dev/null"),
              0);
    return dir + "/fat32.img";
  }

  // The folders below the drive node C:\ after a scan.
  QTreeWidgetItem *DriveNode(T_mainForm &form) {
    QTreeWidgetItem *root = form.FolderHTMLTreeView->topLevelItem(0);
    return root == nullptr ? nullptr : Child(root, QStringLiteral("C:\\"));
  }
};

TEST_F(DeepScanWindowTest, CheckBoxIsOffByDefaultAndItsStateIsStored) {
  T_mainForm &form = Open({FixtureImage()});
  EXPECT_FALSE(form.DeepScanCheckBox->isChecked());
  EXPECT_EQ(form.DeepScanCheckBox->text().toStdString(), LangText(msg::kDeepScan));
  form.DeepScanCheckBox->click();
  EXPECT_EQ(Setting(QStringLiteral("deep")).toInt(), 1);
  T_mainForm &again = Open({FixtureImage()});
  EXPECT_TRUE(again.DeepScanCheckBox->isChecked());
  again.DeepScanCheckBox->click();
  EXPECT_EQ(Setting(QStringLiteral("deep")).toInt(), 0);
}

TEST_F(DeepScanWindowTest, LostFilesHangBelowTheirOwnBranch) {
  const std::string image = LostImage();
  T_mainForm &form = Open({image});
  form.StartAdvToolButtonClick();
  QTreeWidgetItem *drive = DriveNode(form);
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(Child(drive, QString::fromStdString(LangText(msg::kLostFiles))), nullptr);
  EXPECT_EQ(FoundFiles.Count(), 0u);

  form.DeepScanCheckBox->click();
  form.StartAdvToolButtonClick();
  drive = DriveNode(form);
  ASSERT_NE(drive, nullptr);
  QTreeWidgetItem *lost = Child(drive, QString::fromStdString(LangText(msg::kLostFiles)));
  ASSERT_NE(lost, nullptr);
  // The top folder's name went with the formatted root; its subfolders keep theirs.
  QTreeWidgetItem *docs = nullptr;
  for (int i = 0; i < lost->childCount(); ++i)
    if (Child(lost->child(i), QStringLiteral("Old")) != nullptr)
      docs = lost->child(i);
  ASSERT_NE(docs, nullptr) << ChildTexts(lost).join('|').toStdString();
  EXPECT_TRUE(docs->text(0).startsWith(QString::fromStdString(LangText(msg::kLostFolder))));
  EXPECT_NE(Child(Child(docs, QStringLiteral("Old")), QStringLiteral("Deep")), nullptr);
  EXPECT_GT(FoundFiles.Count(), 40u);
  EXPECT_TRUE(Log().filter(QString::fromStdString(LangText(msg::kDeepScanEnd))).size() == 1)
      << Log().join('\n').toStdString();
}

// The deep pass's time left shows inside the progress bar, after its per cent, so the status
// panels keep their widths; it goes when the pass ends.
TEST_F(DeepScanWindowTest, TimeLeftShowsInTheProgressBar) {
  T_mainForm &form = Open({FixtureImage()});
  const int panel_width = form.StatusPanels[2]->width();
  form.set_progress(40, 100);
  form.set_time_left(125);
  EXPECT_EQ(form.ProgressBar->text(), QStringLiteral("40%  ") +
                                          QString::fromStdString(LangText(msg::kRemainingTime)) +
                                          QStringLiteral("2:05"));
  form.set_time_left(std::nullopt);
  EXPECT_EQ(form.ProgressBar->text(), QStringLiteral("40%"));
  EXPECT_EQ(form.StatusPanels[2]->width(), panel_width);
}

} // namespace
} // namespace vantrel::ui_test
