// What the window shows stays true when the catalogue or the view is rebuilt: the total of the
// checked sizes after a new scan, and the selected row (a row number) across a sort, with the
// preview, Space and the "Preview" header following it.
#include <QPlainTextEdit>
#include <QTableView>

#include "engine/conversions.h"
#include "tests/ui/demo_fixture.h"
#include "ui/html_label.h"
#include "ui/preview_unit.h"

namespace vantrel::ui_test {
namespace {

class RebuiltViewTest : public DemoWindowTest {
protected:
  void ClickStatusHeader(int x) {
    QTest::mouseClick(window_->HTMLabelStatus, Qt::LeftButton, {},
                      QPoint(x, window_->HTMLabelStatus->height() / 2));
  }

  static int CheckedCount() {
    int checked = 0;
    for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
      checked += FoundFiles[i].Checked;
    return checked;
  }
};

TEST_F(RebuiltViewTest, ANewScanStartsTheTotalAtZero) {
  T_mainForm &form = OpenAndScan({DemoImage("fat16")});
  ClickCell(0, 0);
  ClickCell(1, 0);
  ASSERT_EQ(CheckedCount(), 2);
  ASSERT_EQ(CheckedTotal, FileAtRow(0).Size + FileAtRow(1).Size);
  ASSERT_TRUE(form.TotalFilesizeHTMLStaticText->isVisible());

  Scan(); // the checked files go with the old catalogue, and so does their total
  EXPECT_EQ(CheckedCount(), 0);
  EXPECT_EQ(CheckedTotal, 0);
  EXPECT_FALSE(form.TotalFilesizeHTMLStaticText->isVisible());
  SavePicture(QStringLiteral("scan-check-rescan.png"));

  // Later totals count only what is checked now.
  ClickCell(2, 0);
  const std::int64_t size = FileAtRow(2).Size;
  EXPECT_EQ(CheckedTotal, size);
  EXPECT_EQ(form.TotalFilesizeHTMLStaticText->html().toStdString(),
            "Total file size:  <b>" + FormatSize(size) + "</b>");
  form.UnselectAll1->trigger();
  EXPECT_EQ(CheckedTotal, 0);
  EXPECT_FALSE(form.TotalFilesizeHTMLStaticText->isVisible());
}

TEST_F(RebuiltViewTest, TheSelectedRowStaysSelectedAcrossASort) {
  T_mainForm &form = OpenAndScan({DemoImage("fat16")});
  ClickCell(2, 1); // the Path column: the row is selected, no mark changes
  ASSERT_EQ(SelectedRow(), 2);
  ASSERT_FALSE(form.AdvMemo->isVisible());
  const std::string before = FileAtRow(2).Name;

  ClickColumnHeader(3); // "Size": the catalogue is reordered and the view rebuilt
  ASSERT_NE(FileAtRow(2).Name, before) << "the sort should bring another file to row 2";
  EXPECT_EQ(SelectedRow(), 2);
  // The preview follows the file the row shows now.
  const FoundFile &shown = FileAtRow(2);
  EXPECT_FALSE(form.AdvMemo->isVisible());
  EXPECT_EQ(form.PreviewStatusHTMLabel->html().toStdString(), PreviewNoticeHtml(shown));

  // Space marks the selected row's file.
  QTest::keyClick(form.AdvListView, Qt::Key_Space);
  EXPECT_EQ(FileAtRow(2).Checked, 1);
  EXPECT_EQ(CheckedTotal, FileAtRow(2).Size);

  // "Status", then "Preview": the selected row's file, no box asking for one.
  ClickStatusHeader(T_mainForm::kPreviewTabLeft - 1);
  EXPECT_TRUE(form.AdvMemo->isVisible());
  ClickStatusHeader(T_mainForm::kPreviewTabLeft + 10);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_FALSE(form.AdvMemo->isVisible());
  EXPECT_EQ(form.PreviewStatusHTMLabel->html().toStdString(), PreviewNoticeHtml(FileAtRow(2)));
}

TEST_F(RebuiltViewTest, SpaceWithoutASelectedRowOnlyRepaints) {
  T_mainForm &form = OpenAndScan({DemoImage("fat16")});
  ClickCell(1, 1);
  // Leaving the list clears the selection; the list's current row stays where it was.
  form.DriveHTMLTreeview->setFocus(Qt::MouseFocusReason);
  ASSERT_EQ(SelectedRow(), -1);
  ASSERT_TRUE(form.AdvMemo->isVisible());
  form.AdvListView->setFocus(Qt::TabFocusReason);

  QTest::keyClick(form.AdvListView, Qt::Key_Space);
  EXPECT_EQ(SelectedRow(), -1);
  EXPECT_EQ(CheckedCount(), 0);
  EXPECT_EQ(CheckedTotal, 0);
  EXPECT_TRUE(form.AdvMemo->isVisible()); // still the log: no row was selected by the key
}

} // namespace
} // namespace vantrel::ui_test
