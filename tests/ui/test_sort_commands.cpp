// Sorting through the window: the "Sort By" list and the column headers on a demo volume.
#include <QComboBox>
#include <QHeaderView>
#include <QTableView>

#include "tests/ui/demo_fixture.h"
#include "view/sort_unit.h"

namespace vantrel::ui_test {
namespace {

// Drives sorting from both controls, the combo box and the header, and checks the result against
// an independent statement of each key's order. ViewRows holds the shown rows as indexes into
// FoundFiles, so the helpers read the shown order through that pair instead of through the table
// widget. Each test scans a demo volume first, then sorts and compares orders, marks and the entry
// the combo box names.
class SortCommandTest : public DemoWindowTest {
protected:
  void ClickHeader(int column) {
    QHeaderView *header = window_->AdvListView->horizontalHeader();
    // The section position is relative to the header's viewport, so the click goes to the viewport
    // too, 5 pixels inside the left edge of the section.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
  }

  // True when every neighbouring pair of shown rows is in the key's order.
  static bool ViewOrderedBy(int key) {
    // Starts at 1 to have a row above; a view of no rows or one row therefore counts as ordered.
    for (std::size_t row = 1; row < ViewRows.size(); ++row) {
      const FoundFile &a = FoundFiles[static_cast<std::size_t>(ViewRows[row - 1])];
      const FoundFile &b = FoundFiles[static_cast<std::size_t>(ViewRows[row])];
      // Entry number, name and path go upwards, while status, size and dates go downwards. Equal
      // neighbours pass, so sizes 900, 400, 400 are in order but 400, 900 are not.
      const bool in_order = [&] {
        switch (key) {
        case kSortNone:
          return a.EntryNo <= b.EntryNo;
        case kSortName:
          return CompareUpperCase(a.Name, b.Name) <= 0;
        case kSortPath:
          return CompareUpperCase(a.Path, b.Path) <= 0;
        case kSortStatus:
          return a.Status >= b.Status;
        case kSortSize:
          return a.Size >= b.Size;
        case kSortCreated:
          return a.Created >= b.Created;
        default:
          return a.Modified >= b.Modified;
        }
      }();
      if (!in_order)
        return false;
    }
    return true;
  }

  static std::vector<std::string> ShownNames() {
    std::vector<std::string> names;
    for (std::int32_t index : ViewRows)
      names.push_back(FoundFiles[static_cast<std::size_t>(index)].Name);
    return names;
  }
};

TEST_F(SortCommandTest, EachEntryOfTheListSortsByItsKeyAndMarksTravel) {
  T_mainForm &form = OpenAndScan({DemoImage("ntfs")});
  const std::vector<std::string> discovery = ShownNames();
  Check("Annual Summary.doc");
  const std::int64_t total = CheckedTotal;
  for (const int key :
       {kSortName, kSortPath, kSortStatus, kSortSize, kSortCreated, kSortModified, kSortNone}) {
    SCOPED_TRACE(key);
    // The keys double as positions in the list, which is why a key can be passed as the index.
    form.SortByALComboBox->setCurrentIndex(key);
    EXPECT_TRUE(ViewOrderedBy(key));
    // Looked up by name again, so the check does not depend on the record keeping its index
    // through the sort.
    EXPECT_EQ(FoundFiles[IndexOf("Annual Summary.doc")].Checked, 1);
    EXPECT_EQ(CheckedTotal, total);
  }
  // Back to "None" after the others: the discovery order again.
  form.SortByALComboBox->setCurrentIndex(kSortPath);
  form.SortByALComboBox->setCurrentIndex(kSortNone);
  EXPECT_EQ(ShownNames(), discovery);
  EXPECT_EQ(form.ListModel->rowCount(), static_cast<int>(discovery.size()));
}

TEST_F(SortCommandTest, HeaderClicksSortAndNameTheKeyInTheList) {
  T_mainForm &form = OpenAndScan({DemoImage("ntfs")});
  ClickHeader(3); // "Size"
  EXPECT_EQ(form.SortByALComboBox->currentIndex(), kSortSize);
  EXPECT_TRUE(ViewOrderedBy(kSortSize));
  const std::vector<std::string> by_size = ShownNames();
  // Sizes go downwards, so the front row must be the largest file.
  EXPECT_EQ(FoundFiles[static_cast<std::size_t>(ViewRows.front())].Name, "Virtual disk.vhd");
  ClickHeader(3); // the same key again: the same order, never reversed
  EXPECT_EQ(ShownNames(), by_size);
  ClickHeader(5); // "Date Modified"
  EXPECT_EQ(form.SortByALComboBox->currentText(), "Date Modified");
  EXPECT_TRUE(ViewOrderedBy(kSortModified));
  const std::vector<std::string> by_modified = ShownNames();
  ClickHeader(6); // the blank column: nothing sorted, the list names no key
  EXPECT_EQ(form.SortByALComboBox->currentIndex(), -1);
  EXPECT_EQ(ShownNames(), by_modified);
}

TEST_F(SortCommandTest, NothingHappensWhileTheFilterHidesEveryFile) {
  T_mainForm &form = OpenAndScan({DemoImage("fat16")});
  ActiveFilter.NameOn = true; // empty text: nothing passes
  form.set_folder_filter(0, 'c', 0);
  ASSERT_EQ(form.ListModel->rowCount(), 0);
  // Names are taken from the catalogue, not from the view: with no rows shown, a check on the view
  // would pass whatever the sort did.
  std::vector<std::string> before;
  for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
    before.push_back(FoundFiles[i].Name);
  form.SortByALComboBox->setCurrentIndex(kSortName);
  ClickHeader(3);
  for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
    EXPECT_EQ(FoundFiles[i].Name, before[i]);
}

} // namespace
} // namespace vantrel::ui_test
