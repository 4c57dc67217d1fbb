// The warning before restoring onto a scanned volume: the window's question with its two
// answers, and no question for a destination beside the image.
#include <unistd.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QToolButton>

#include "i18n/message_ids.h"
#include "tests/support/mounted_image.h"
#include "tests/ui/demo_fixture.h"

namespace vantrel::ui_test {
namespace {

namespace fs = std::filesystem;

// Mounts a copy of a demo NTFS image and scans the image file, then restores into a folder under
// the mount point, so that source and destination are one volume reached by two paths. The window
// is pressed four times in one session: refused, accepted, aimed outside the mount, and refused
// again in Hungarian. The order matters, because each step relies on the number of questions
// recorded so far and on the check marks the previous press left.
class SameVolumeWindowTest : public DemoWindowTest {};

TEST_F(SameVolumeWindowTest, RestoringOntoTheScannedVolumeAsksFirst) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "mounting needs root";
  // Declared before the mount, so it is destroyed after it and the folder outlives the object that
  // was given its path.
  const testing::TempDir dir;
  const testing::MountedImage copy(DemoCopy("ntfs", dir.path()), dir.path(), false);
  if (!copy.mounted())
    GTEST_SKIP() << "ntfs-3g could not mount the copy";
  T_mainForm &form = OpenAndScan({copy.image()});
  Check("todo.txt");
  const fs::path onto = copy.mount_point() / "restored";
  form.SaveAdvDirectoryEdit->setText(QString::fromStdString(onto.string()));
  form.KeepFolderHTMLCheckBox->setChecked(true);

  answer_ = false;
  // Counted before the click, because a refused restore must not even write its start line.
  const auto lines = Log().size();
  QTest::mouseClick(form.UndeleteAdvToolButton, Qt::LeftButton);
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_TRUE(questions_[0].contains("volume that holds files checked for undelete"));
  EXPECT_EQ(Log().size(), lines);
  EXPECT_FALSE(fs::exists(onto));
  // The refusal keeps the mark, so the next press restores the same file without checking it
  // again.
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

  // The question is asked in the current language, one paragraph per message.
  form.findChild<QToolButton *>(QStringLiteral("HungarianAdvToolButton"))->click();
  const std::int32_t hungarian = LanguageBase;
  const auto in = [&](int index) { return QString::fromStdString(LangTextFrom(hungarian, index)); };
  // The accepted restore cleared this mark, so the file is checked again to bring the question
  // back.
  Check("todo.txt");
  form.SaveAdvDirectoryEdit->setText(QString::fromStdString(onto.string()));
  answer_ = false;
  QTest::mouseClick(form.UndeleteAdvToolButton, Qt::LeftButton);
  ASSERT_EQ(questions_.size(), 3u);
  EXPECT_EQ(questions_[2], in(msg::kSameVolumeWarning) + "\n\n" + in(msg::kSameVolumeRisk) +
                               "\n\n" + in(msg::kSameVolumeQuestion));
  EXPECT_FALSE(questions_[2].contains("volume that holds files checked for undelete"));
}

} // namespace
} // namespace vantrel::ui_test
