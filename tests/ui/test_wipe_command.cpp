// The wipe command through the window on copies of the demo volumes: the confirmation, the
// log, the view, the panels and the Types tree after it, a new scan that no longer finds the
// wiped files, a stop, and a run with nothing checked.
#include <QAction>
#include <QProgressBar>
#include <QTimer>
#include <QTreeWidget>

#include "engine/file_types.h"
#include "tests/ui/demo_fixture.h"
#include "ui/html_label.h"

namespace vantrel::ui_test {
namespace {

namespace fs = std::filesystem;

// Wipes checked files through the window and then verifies the image file, the catalogue, the
// view, the Types tree and the panels together. Tests that really wipe work on a copy in a
// temporary folder, since the command writes into the image it scanned. The wipe button is used in
// admin mode, so each test switches that on after opening the window and before calling Wipe.
// Counts and the image hash are taken before the command and compared after it, and a new scan
// then confirms that the files are gone from the volume itself.
class WipeTest : public DemoWindowTest {
protected:
  QStringList Wipe() {
    const auto before = Log().size();
    QTest::mouseClick(window_->WipeAdvToolButton, Qt::LeftButton);
    return LogAfter(static_cast<int>(before));
  }

  // The Types tree's node text of a group ("" when the group has no node).
  QString TypeNode(std::uint16_t group) const {
    QTreeWidgetItem *root = window_->TypesTreeView->topLevelItem(0);
    // The opening bracket belongs to the prefix, so a group called "Text" would not match a node
    // such as "Text files (3)".
    const QString prefix = QString::fromStdString(TypeGroups[group].Description) + " (";
    for (int i = 0; i < root->childCount(); ++i)
      if (root->child(i)->text(0).startsWith(prefix))
        return root->child(i)->text(0);
    return {};
  }
};

TEST_F(WipeTest, NoLeavesEverythingAndYesWipesTheCheckedFilesForGood) {
  struct Case {
    const char *image;
    const char *first;
    const char *second;
  };
  for (const Case c : {Case{"fat16", "Meeting notes.txt", "_ODO.TXT"},
                       Case{"ntfs", "Meeting notes.txt", "todo.txt"}}) {
    SCOPED_TRACE(c.image);
    const testing::TempDir work;
    const std::string image = DemoCopy(c.image, work.path());
    T_mainForm &form = OpenAndScan({image});
    if (!form.admin_mode()) // the mode stored by the last case comes back at start
      form.toggle_admin_mode();
    ASSERT_TRUE(form.WipeAdvToolButton->isVisible());
    const int rows = form.ListModel->rowCount();
    const std::size_t named = NamedFileCount();
    Check(c.first);
    Check(c.second);
    // Read while the record is still listed. The later check expects this group to shrink by 2, so
    // both files of a case must belong to the same group.
    const std::uint16_t group = FoundFiles[IndexOf(c.first)].TypeGroup;
    const int group_count = TypeGroups[group].FileCount;
    // The hash covers the whole image, so it shows that a refusal wrote nothing at all and that an
    // accepted wipe did change the volume.
    const QString image_before = Sha256Of(image);

    answer_ = false;
    EXPECT_TRUE(Wipe().isEmpty());
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_EQ(questions_[0], "Are you sure? Press YES to proceed with wipe.");
    EXPECT_EQ(Sha256Of(image), image_before);
    EXPECT_EQ(form.ListModel->rowCount(), rows);
    // The marks survive the refusal, which lets the second call wipe the same two files without
    // checking them again.
    EXPECT_EQ(FoundFiles[IndexOf(c.first)].Checked, 1);

    answer_ = true;
    const QStringList lines = Wipe();
    ASSERT_EQ(lines.size(), 4) << lines.join('|').toStdString();
    EXPECT_EQ(lines[0], " Start wipe");
    EXPECT_TRUE(lines[1].startsWith(" Wiped successfully: "));
    EXPECT_TRUE(lines[2].startsWith(" Wiped successfully: "));
    EXPECT_EQ(lines[3], " End Wipe");
    EXPECT_NE(Sha256Of(image), image_before);
    EXPECT_FALSE(Listed(c.first));
    EXPECT_FALSE(Listed(c.second));
    EXPECT_EQ(FoundFiles.RemovedCount(), 2u);
    EXPECT_EQ(form.ListModel->rowCount(), rows - 2);
    EXPECT_EQ(form.StatusPanels[2]->text(), "Files: " + QString::number(named - 2));
    EXPECT_EQ(TypeGroups[group].FileCount, group_count - 2);
    EXPECT_EQ(TypeNode(group), QString::fromStdString(TypeGroups[group].Description) + " (" +
                                   QString::number(group_count - 2) + ")");
    EXPECT_EQ(CheckedTotal, 0);
    EXPECT_FALSE(form.TotalFilesizeHTMLStaticText->isVisible());
    // The bar counts files here, not percent: two checked files give a maximum of 2.
    EXPECT_EQ(form.ProgressBar->maximum(), 2);
    EXPECT_EQ(form.ProgressBar->value(), 2);
    EXPECT_EQ(form.WipeAdvToolButton->text(), "Start Wipe");
    EXPECT_EQ(form.WipeSelected1->text(), "Wipe Selected");
    EXPECT_TRUE(form.UndeleteAdvToolButton->isEnabled());
    EXPECT_FALSE(form.StopButton->isEnabled());

    // A new scan of the volume no longer finds them; the other files are still there.
    Scan();
    EXPECT_FALSE(Listed(c.first));
    EXPECT_FALSE(Listed(c.second));
    EXPECT_EQ(NamedFileCount(), named - 2);
    EXPECT_TRUE(boxes_.empty());
  }
}

TEST_F(WipeTest, StopHandledAtTheStartOfATurnStillWipesThatFile) {
  const testing::TempDir work;
  T_mainForm &form = OpenAndScan({DemoCopy("ntfs", work.path())});
  // Each test has its own settings folder, so no mode stored by another test is loaded and a
  // single toggle is enough.
  form.toggle_admin_mode();
  const char *const names[] = {"todo.txt", "note.txt", "sketch.txt"};
  std::vector<std::size_t> order;
  for (const char *name : names) {
    Check(name);
    order.push_back(IndexOf(name));
  }
  // Sorted by index because the files are wiped in catalogue order, whatever order they were
  // checked in.
  std::sort(order.begin(), order.end());
  // Copied as text, because the record is removed from the list by the wipe while its name is
  // still needed for the checks.
  const std::string first = FoundFiles[order[0]].Name;
  const std::string last = FoundFiles[order[2]].Name;
  answer_ = true;
  // Queued now, handled by the pump at the start of the first file's turn.
  QTimer::singleShot(0, &form, [&form] { QTest::mouseClick(form.StopButton, Qt::LeftButton); });
  const QStringList lines = Wipe();
  ASSERT_EQ(lines.size(), 3) << lines.join('|').toStdString();
  EXPECT_EQ(lines[0], " Start wipe");
  // The file whose turn had begun is wiped all the same, but its line reports the interruption
  // instead of success.
  EXPECT_EQ(lines[1].toStdString(), " Process interrupted: " + first);
  EXPECT_EQ(lines[2], " Wipe process interrupted");
  // The stop moves the bar to its end, 3 of 3, although one file was wiped.
  EXPECT_EQ(form.ProgressBar->value(), form.ProgressBar->maximum());
  EXPECT_EQ(form.ProgressBar->maximum(), 3);
  EXPECT_FALSE(Listed(first));
  // Indexes taken before the wipe are used again here, so removing the first record must not shift
  // the ones after it.
  EXPECT_EQ(FoundFiles[order[1]].Checked, 1);
  EXPECT_EQ(FoundFiles[order[2]].Checked, 1);
  EXPECT_GE(RowOf(last), 0);
  EXPECT_TRUE(form.TotalFilesizeHTMLStaticText->isVisible());

  Scan();
  EXPECT_FALSE(Listed(first));
  EXPECT_TRUE(Listed(last));
}

TEST_F(WipeTest, NothingCheckedGivesTheErrorBoxAndTheSameView) {
  // The demo image is opened directly, without a copy, since a run with nothing checked has
  // nothing to write.
  T_mainForm &form = OpenAndScan({DemoImage("fat16")});
  form.toggle_admin_mode();
  const int rows = form.ListModel->rowCount();
  // Consent is given in advance, so a refused question cannot be the reason that nothing was
  // wiped.
  answer_ = true;
  EXPECT_EQ(Wipe(), QStringList{" No files to wipe"});
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, kError);
  EXPECT_EQ(boxes_[0].text, " No files to wipe");
  EXPECT_EQ(form.ListModel->rowCount(), rows);
  EXPECT_EQ(form.WipeSelected1->text(), "Wipe Selected");
}

} // namespace
} // namespace vantrel::ui_test
