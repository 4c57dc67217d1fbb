// The scan command through the real window on a real FAT16 volume: log lines, the result
// list, the Folders and Types trees, the panels, check marks, and Stop.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <fstream>
#include <set>

#include "engine/conversions.h"
#include "i18n/message_ids.h"
#include "tests/ui/window_fixture.h"
#include "ui/html_label.h"
#include "ui/nav_bar.h"
#include "ui/result_model.h"

namespace vantrel::ui_test {
namespace {

// Each test opens the window on image files, clicks the scan button and compares what the window
// then shows with the known contents of the fixture volume. The scan runs inside the click, so
// results can be read as soon as Scan() returns, while a zero-delay timer armed beforehand runs in
// the middle of it. The fixture's helpers act through mouse and keyboard, then read back through
// the list model and the globals FoundFiles and ViewRows, which the window shares with the engine.
// ZeroImage supplies the opposite case, a 2 MiB volume on which no file system is found.
std::string ZeroImage(const testing::TempDir &dir) {
  const std::string path = (dir.path() / "zeros.img").string();
  std::ofstream(path, std::ios::binary) << std::string(2 * 1048576, '\0');
  return path;
}

class ScanTest : public WindowTest {
protected:
  // Clicks Start Scan; yields the log lines the scan wrote.
  QStringList Scan() {
    // The count is taken before the click so that lines from opening the window or from an earlier
    // scan are left out of the result.
    const auto before = Log().size();
    QTest::mouseClick(window_->StartAdvToolButton, Qt::LeftButton);
    return LogAfter(static_cast<int>(before));
  }

  QString Cell(int row, int column) const {
    return window_->ListModel->index(row, column).data().toString();
  }

  // The names of the rows shown, as a set.
  std::set<QString> ShownNames() const {
    // A set makes the comparison independent of row order, but it also hides duplicate rows, so
    // tests that care check rowCount() as well.
    std::set<QString> names;
    for (int row = 0; row < window_->ListModel->rowCount(); ++row)
      names.insert(Cell(row, 0));
    return names;
  }

  int RowOf(const QString &name) const {
    for (int row = 0; row < window_->ListModel->rowCount(); ++row)
      if (Cell(row, 0) == name)
        return row;
    // No such row. Callers that go on to use the row in several checks assert that it is at least
    // 0 first.
    return -1;
  }

  void ClickTreeNode(QTreeWidget *tree, QTreeWidgetItem *node) {
    // A failed ASSERT leaves this helper only; the calling test carries on and its later checks
    // fail too.
    ASSERT_NE(node, nullptr);
    // The click is aimed at viewport coordinates, so the node has to be scrolled into view first
    // or the click would miss it.
    tree->scrollToItem(node);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(node).center());
  }

  void ClickCell(int row, int column, Qt::KeyboardModifiers modifiers = {}) {
    QTableView *list = window_->AdvListView;
    const QModelIndex cell = window_->ListModel->index(row, column);
    list->scrollTo(cell);
    // The middle of a cell is enough to flip a mark: in column 0 the whole cell acts as the check
    // box, not just the drawn square.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, list->visualRect(cell).center());
  }

  // One character per row in view order: ViewRows maps each row to its index in FoundFiles. "x.."
  // means that the first of three shown rows is marked.
  static std::string Marks() {
    std::string marks;
    for (std::int32_t index : ViewRows)
      marks += FoundFiles[static_cast<std::size_t>(index)].Checked ? 'x' : '.';
    return marks;
  }
};

// The nine deleted files of the fixture volume: the first three names lie in the root, apart from
// Report.txt in Documents with Budget.wks, Paper.pdf and Contemplation.doc, and Alpha.txt and
// Beta.doc in Old Stuff.
const std::set<QString> kAllDeleted = {"Photo.jpg",         "Notes.txt",  "Beach.jpeg",
                                       "Report.txt",        "Budget.wks", "Paper.pdf",
                                       "Contemplation.doc", "Alpha.txt",  "Beta.doc"};

TEST_F(ScanTest, ScanOfAVolumeFillsTheListTheTreesAndThePanels) {
  T_mainForm &form = Open({FixtureImage()});
  // The whole list is compared, so an extra line or a changed order fails too. The list is built
  // once, after the drive has been read.
  EXPECT_EQ(Scan(),
            (QStringList{" Scan C:\\ ...", " End scan C:\\", " Building list. Please wait ... ",
                         " Files with potentially recoverable content: 9"}));
  EXPECT_EQ(form.ListModel->rowCount(), 9);
  EXPECT_EQ(ShownNames(), kAllDeleted);
  const int report = RowOf("Report.txt");
  // Rows are looked up by name because the test does not rely on the order in which the scan finds
  // files; the ASSERT keeps -1 out of the cell checks below.
  ASSERT_GE(report, 0);
  EXPECT_EQ(Cell(report, 1), "C:\\Documents\\");
  EXPECT_EQ(Cell(report, 2), "Very Good");
  EXPECT_EQ(Cell(report, 3), "3 Kb");
  EXPECT_EQ(Cell(report, 5), "2021-03-04 05:06");
  EXPECT_EQ(Cell(report, 6), "");
  // A size of 1000 is still shown in bytes, so the change to Kb comes above it.
  EXPECT_EQ(Cell(RowOf("Notes.txt"), 3), "1000 b");
  // The headings are compared by counting up from kColumnFilename, so the six column messages must
  // keep consecutive ids in column order. The seventh column is left out; its cells are blank.
  for (int column = 0; column < 6; ++column)
    EXPECT_EQ(form.ListModel->headerData(column, Qt::Horizontal, Qt::DisplayRole)
                  .toString()
                  .toStdString(),
              LangText(msg::kColumnFilename + column));

  QTreeWidgetItem *folders = form.FolderHTMLTreeView->topLevelItem(0);
  EXPECT_EQ(folders->text(0), "My Computer");
  EXPECT_TRUE(folders->isExpanded());
  ASSERT_EQ(ChildTexts(folders), QStringList{"C:\\"});
  const QStringList top = ChildTexts(folders->child(0));
  EXPECT_TRUE(top.contains("Documents") && top.contains("Old Stuff"))
      << top.join('|').toStdString();
  // The folder nodes must come in the user's locale order, so the expected order is made with the
  // same kind of comparison instead of being written out.
  QStringList sorted = top;
  std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) {
    return QString::localeAwareCompare(a, b) < 0;
  });
  EXPECT_EQ(top, sorted);

  QTreeWidgetItem *types = form.TypesTreeView->topLevelItem(0);
  EXPECT_EQ(types->text(0), "My Computer");
  // Types are grouped by description, not by extension: Photo.jpg and Beach.jpeg share one node.
  // The counts 2 + 1 + 2 + 1 + 3 add up to the nine files found.
  EXPECT_EQ(ChildTexts(types),
            (QStringList{"JPEG Standard Graphics (2)", "Lotus 123 (1)", "MS Word Documents (2)",
                         "PDF Document (1)", "Text Documents (3)"}));

  EXPECT_EQ(form.StatusPanels[2]->text(), "Files: 9");
  EXPECT_TRUE(form.AdvNavBarLeft->IsTabVisible(T_mainForm::kFoldersPanel));
  EXPECT_TRUE(form.AdvNavBarLeft->IsTabVisible(T_mainForm::kTypesPanel));
  // From here on the controls must be back in their idle state: commands on results enabled, Stop
  // disabled, and the language and drive panels usable again.
  EXPECT_TRUE(form.UndeleteAdvToolButton->isEnabled());
  EXPECT_TRUE(form.UndeleteSelected1->isEnabled());
  EXPECT_TRUE(form.SortByALComboBox->isEnabled());
  EXPECT_EQ(form.SortByALComboBox->currentText(), "None");
  EXPECT_EQ(form.StartAdvToolButton->text(), "Start Scan");
  EXPECT_FALSE(form.StopButton->isEnabled());
  EXPECT_TRUE(form.PanelCenterLang->isEnabled());
  EXPECT_TRUE(form.AdvNavBarPanelDrives->isEnabled());
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(ScanTest, TreeClicksNarrowTheViewToAFolderOrAType) {
  T_mainForm &form = Open({FixtureImage()});
  Scan();
  QTreeWidget *folders = form.FolderHTMLTreeView;
  // The page is brought to the front first, since the clicks below go to the tree's viewport and
  // need it laid out and visible.
  QTest::mouseClick(form.findChild<QToolButton *>("AdvNavBarPanelFilesTreeTab"), Qt::LeftButton);
  ASSERT_EQ(form.AdvNavBarLeft->ActivePanel(), T_mainForm::kFoldersPanel);
  QTreeWidgetItem *drive = folders->topLevelItem(0)->child(0);
  ClickTreeNode(folders, Child(drive, "Documents"));
  EXPECT_EQ(ShownNames(),
            (std::set<QString>{"Report.txt", "Budget.wks", "Paper.pdf", "Contemplation.doc"}));
  // The scope keeps the drive letter in lower case although the tree shows "C:\".
  EXPECT_EQ(ViewScope.ScopeDriveLetter, 'c');
  ClickTreeNode(folders, Child(drive, "Old Stuff"));
  EXPECT_EQ(ShownNames(), (std::set<QString>{"Alpha.txt", "Beta.doc"}));
  // A folder node lists only the files directly inside it: the drive node yields the three root
  // files, not all nine. Only the topmost node lifts the restriction.
  ClickTreeNode(folders, drive);
  EXPECT_EQ(ShownNames(), (std::set<QString>{"Photo.jpg", "Notes.txt", "Beach.jpeg"}));
  EXPECT_EQ(form.StatusPanels[2]->text(), "Files: 9"); // the panel counts the whole catalogue
  ClickTreeNode(folders, folders->topLevelItem(0));
  EXPECT_EQ(ShownNames(), kAllDeleted);

  QTest::mouseClick(form.findChild<QToolButton *>("AdvNavBarPanelFilesExtTab"), Qt::LeftButton);
  QTreeWidget *types = form.TypesTreeView;
  ClickTreeNode(types, Child(types->topLevelItem(0), "Text Documents (3)"));
  EXPECT_EQ(ShownNames(), (std::set<QString>{"Notes.txt", "Report.txt", "Alpha.txt"}));
  ClickTreeNode(types, Child(types->topLevelItem(0), "MS Word Documents (2)"));
  EXPECT_EQ(ShownNames(), (std::set<QString>{"Contemplation.doc", "Beta.doc"}));

  // Switching pages returns to all files with the folder root selected.
  QTest::mouseClick(form.findChild<QToolButton *>("AdvNavBarPanelDrivesTab"), Qt::LeftButton);
  // The last click had narrowed the view to two Word documents, so nine rows prove that the page
  // change reset it.
  EXPECT_EQ(form.ListModel->rowCount(), 9);
  EXPECT_EQ(folders->currentItem(), folders->topLevelItem(0));
}

TEST_F(ScanTest, CheckBoxClicksShiftRangesAndTheTotalLabel) {
  T_mainForm &form = Open({FixtureImage()});
  Scan();
  HtmlLabel *total = form.TotalFilesizeHTMLStaticText;
  // Adds up the marked rows afresh from the catalogue, so the label is checked against the marks
  // themselves and not against the window's running total.
  const auto expected_total = [] {
    std::int64_t sum = 0;
    for (std::int32_t index : ViewRows)
      if (FoundFiles[static_cast<std::size_t>(index)].Checked)
        sum += FoundFiles[static_cast<std::size_t>(index)].Size;
    return QStringLiteral("Total file size:  <b>") + QString::fromStdString(FormatSize(sum)) +
           "</b>";
  };

  // Without an anchor the range starts at row 0. The click leaves the anchor at row 3, which the
  // next Shift click uses.
  ClickCell(3, 0, Qt::ShiftModifier); // no anchor yet: rows 0 to 3
  EXPECT_EQ(Marks(), "xxxx.....");
  EXPECT_TRUE(total->isVisible());
  EXPECT_EQ(total->html(), expected_total());
  ClickCell(6, 0, Qt::ShiftModifier); // row 6 flips, rows 3 to 5 follow it
  EXPECT_EQ(Marks(), "xxxxxxx..");
  ClickCell(8, 1, Qt::ShiftModifier); // Path column: the anchor moves, no mark changes
  EXPECT_EQ(Marks(), "xxxxxxx..");
  EXPECT_EQ(AnchorRow, 8);
  ClickCell(7, 6); // the blank seventh column changes nothing
  EXPECT_EQ(Marks(), "xxxxxxx..");
  // A plain click flips its own row only, although the anchor stands at row 8: row 5 goes from
  // marked to unmarked and its neighbours stay.
  ClickCell(5, 0);
  EXPECT_EQ(Marks(), "xxxxx.x..");
  EXPECT_EQ(total->html(), expected_total());

  // The clicked row is selected: the bottom panel shows the preview side.
  EXPECT_FALSE(form.AdvMemo->isVisible());
  EXPECT_TRUE(form.HTMLabelStatus->html().contains("<B>Preview</B>"));
  // Space acts on the selected row, still row 5 from the last click, and so puts back the mark
  // that the click removed.
  QTest::keyClick(form.AdvListView, Qt::Key_Space);
  EXPECT_EQ(Marks(), "xxxxxxx..");

  form.UnselectAll1->trigger();
  EXPECT_EQ(Marks(), ".........");
  EXPECT_FALSE(total->isVisible());
  form.SelectAll1->trigger();
  EXPECT_EQ(Marks(), "xxxxxxxxx");
  // All nine rows are marked before this, so reversing has to leave none, and the running total
  // must come back to exactly zero.
  form.ReverseSelection1->trigger();
  EXPECT_EQ(Marks(), ".........");
  EXPECT_EQ(CheckedTotal, 0);

  // Leaving the list shows the log again and clears the selection.
  form.DriveHTMLTreeview->setFocus(Qt::MouseFocusReason);
  EXPECT_TRUE(form.AdvMemo->isVisible());
  EXPECT_TRUE(form.HTMLabelStatus->html().contains("<B>Status</B>"));
  EXPECT_FALSE(form.AdvListView->selectionModel()->hasSelection());
  QTest::keyClick(form.AdvListView, Qt::Key_Space); // no row selected: no mark changes
  EXPECT_EQ(Marks(), ".........");
}

// One start situation with the exact log it must give. pages_shown stands for everything that
// depends on files having been found: the Types and Folders pages, the type nodes and the file
// count.
struct LogCase {
  const char *what;
  bool fixture_first; // drive C is the fixture volume, else an empty one
  bool second_empty;  // a drive D without a file system, selected
  bool select_none;
  QStringList lines;
  bool pages_shown;
};

TEST_F(ScanTest, LogLinesOfFailingAndMissingDrives) {
  const LogCase cases[] = {
      {"a drive without a file system",
       false,
       false,
       false,
       {" Scan C:\\ ...", " ERROR: Drive Error", " Files with potentially recoverable content: 0",
        " No drives to scan"},
       false},
      {"no drive selected",
       true,
       false,
       true,
       {" Files with potentially recoverable content: 0", " No drives to scan"},
       false},
      {"the second of two drives fails",
       true,
       true,
       false,
       {" Scan C:\\ ...", " End scan C:\\", " Scan D:\\ ...", " ERROR: Drive Error",
        " Building list. Please wait ... ", " Files with potentially recoverable content: 9"},
       true},
  };
  // Every case opens the window anew, so marks and results do not carry over. A single failing
  // drive ends with the same closing line as no selection at all, while one good drive among two
  // is enough to build the list.
  for (const LogCase &c : cases) {
    std::vector<std::string> sources{c.fixture_first ? FixtureImage() : ZeroImage(settings_dir_)};
    if (c.second_empty)
      sources.push_back(ZeroImage(settings_dir_));
    T_mainForm &form = Open(sources);
    // A second drive is not selected on opening, so the popup entry that checks all drives is
    // needed to have it scanned.
    if (c.second_empty)
      form.MenuItem3->trigger();
    if (c.select_none)
      form.MenuItem4->trigger();
    EXPECT_EQ(Scan(), c.lines) << c.what;
    EXPECT_EQ(form.AdvNavBarLeft->IsTabVisible(T_mainForm::kTypesPanel), c.pages_shown) << c.what;
    EXPECT_EQ(form.AdvNavBarLeft->IsTabVisible(T_mainForm::kFoldersPanel), c.pages_shown) << c.what;
    // The root node of the Types tree exists even when nothing was found; only its children tell
    // whether there are results.
    EXPECT_EQ(form.TypesTreeView->topLevelItem(0)->childCount() > 0, c.pages_shown) << c.what;
    EXPECT_EQ(form.StatusPanels[2]->text(), c.pages_shown ? "Files: 9" : "Files: 0") << c.what;
    EXPECT_TRUE(boxes_.empty()) << c.what;
  }
}

// Both controls must stop a scan, as the start button turns into a stop button while one runs. The
// same image given twice yields drives C and D, so there is a second drive that must be left
// unread.
TEST_F(ScanTest, StopDuringTheFirstOfTwoDrivesEndsTheScan) {
  for (const char *control : {"StopButton", "StartAdvToolButton"}) {
    const std::string image = FixtureImage();
    T_mainForm &form = Open({image, image});
    form.MenuItem3->trigger();
    QString caption_while_scanning;
    // The timer is armed before Scan() because that call returns only after the scan. It fires
    // when the scan first lets events through, while drive C is being read.
    QTimer::singleShot(0, &form, [&] {
      caption_while_scanning = form.StartAdvToolButton->text();
      form.findChild<QToolButton *>(control)->click();
    });
    const QStringList lines = Scan();
    ASSERT_GE(lines.size(), 3) << control;
    EXPECT_EQ(caption_while_scanning, "Stop Scan") << control;
    EXPECT_EQ(lines[0], " Scan C:\\ ...") << control;
    EXPECT_EQ(lines[1], " Process interrupted") << control;
    EXPECT_FALSE(lines.contains(" Scan D:\\ ...")) << control;
    // How many files were found before the stop is not fixed, so only the start of the line is
    // checked; the row count is compared with the catalogue instead.
    EXPECT_TRUE(lines.back().startsWith(" Files with potentially recoverable content: "))
        << control;
    EXPECT_EQ(ChildTexts(form.FolderHTMLTreeView->topLevelItem(0)), QStringList{"C:\\"}) << control;
    EXPECT_EQ(form.ListModel->rowCount(), static_cast<int>(FoundFiles.Count())) << control;
    EXPECT_EQ(form.StartAdvToolButton->text(), "Start Scan") << control;
  }
}

TEST_F(ScanTest, NewScanDiscardsTheShownResultsBeforeReading) {
  T_mainForm &form = Open({FixtureImage()});
  Scan();
  ASSERT_EQ(form.ListModel->rowCount(), 9);
  // Marks a row and sets the anchor, so that the checks at the end can show that the new scan
  // cleared both.
  ApplyCheckClick(0, 0, false);
  int rows_at_first_step = -1;
  QStringList folders_at_first_step;
  bool pages_hidden = false;
  // Looks at the window from inside the second scan: the old rows and folders must be gone
  // already, not replaced only once the new list is ready.
  QTimer::singleShot(0, &form, [&] {
    rows_at_first_step = form.ListModel->rowCount();
    folders_at_first_step = ChildTexts(form.FolderHTMLTreeView->topLevelItem(0));
    pages_hidden = !form.AdvNavBarLeft->IsTabVisible(T_mainForm::kFoldersPanel);
  });
  Scan();
  EXPECT_EQ(rows_at_first_step, 0);
  EXPECT_EQ(folders_at_first_step, QStringList{"C:\\"});
  // The drive node had no folders during the scan, or could have had some; by now they must be
  // filled in from the new results.
  EXPECT_GT(form.FolderHTMLTreeView->topLevelItem(0)->child(0)->childCount(), 0);
  EXPECT_TRUE(pages_hidden);
  EXPECT_EQ(form.ListModel->rowCount(), 9);
  EXPECT_EQ(AnchorRow, -1);
  EXPECT_EQ(Marks(), ".........");
}

TEST_F(ScanTest, WindowAfterAScanGrabsToAPicture) {
  T_mainForm &form = Open({FixtureImage()});
  Scan();
  ClickCell(1, 0);
  ClickCell(4, 0);
  // Moves the focus off the list so that the picture shows the log in the bottom panel instead of
  // the file preview.
  form.DriveHTMLTreeview->setFocus(Qt::MouseFocusReason);
  const QPixmap picture = form.grab();
  EXPECT_EQ(picture.size(), form.size());
  const QString file = QStringLiteral(VANTREL_UI_OUTPUT_DIR) + "/main-window-after-scan.png";
  EXPECT_TRUE(picture.save(file));
}

} // namespace
} // namespace vantrel::ui_test
