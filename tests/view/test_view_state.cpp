// The view's data without widgets: the filter test, the rebuild of ViewRows, check marks with
// Shift ranges and their total, and the cell texts of the result list.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/records.h"
#include "i18n/lang_text.h"
#include "tests/support/test_volumes.h"
#include "view/view_state.h"

namespace vantrel {
namespace {

// The defaults describe a file in folder 5 of drive c. Cases fill fields from the front, and
// modified stands before created.
struct FileSpec {
  std::string name;
  std::string path = "C:\\";
  std::int64_t size = 100;
  std::int8_t status = 100;
  double modified = 44000;
  double created = 43000;
  char letter = 'c';
  std::int32_t parent = 5;
  std::uint16_t group = 42;
};

// The catalogue, the rows, the anchor and the total are global, so they are reset both before and
// after each test.
class ViewStateTest : public ::testing::Test {
protected:
  void SetUp() override {
    testing::ResetAll();
    ResetViewState();
    // The expected texts are written out in English, so the text base is fixed here.
    LanguageBase = 10000;
  }
  void TearDown() override {
    testing::ResetAll();
    ResetViewState();
  }

  // The new record is the last one in the catalogue, so with nothing removed the n-th call fills
  // index n - 1.
  static void Add(const FileSpec &spec) {
    FoundFile &file = FoundFiles.Append();
    file.SetName(spec.name);
    file.SetPath(spec.path);
    file.Size = spec.size;
    file.Status = spec.status;
    file.Modified = spec.modified;
    file.Created = spec.created;
    file.DriveLetter = spec.letter;
    file.ParentId = spec.parent;
    file.TypeGroup = spec.group;
  }

  // "f0", "f1", ...: the name of the i-th made-up file.
  static std::string NameOf(int i) {
    std::string name = "f";
    name += std::to_string(i);
    return name;
  }

  // n files of sizes 1, 2, 4, ... so that every total names its files.
  static void AddPowers(int n) {
    // A total then has just one reading: 5 can only be files 0 and 2. The shift limits n to 63.
    for (int i = 0; i < n; ++i)
      Add({NameOf(i), "C:\\", std::int64_t{1} << i});
    // Folder 0 and type 0 list the whole catalogue, so row i is file i in the tests that use this.
    BuildViewRows(0, 'c', 0);
  }

  // One character for each catalogue record, not for each row, so marks on files outside the
  // current view stay visible to the test.
  static std::string Marks() {
    std::string marks;
    for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
      marks += FoundFiles[i].Checked ? 'x' : '.';
    return marks;
  }

  // Adds up the sizes afresh, as a check on CheckedTotal, which the click and menu functions keep
  // up to date.
  static std::int64_t SumOfChecked() {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
      if (FoundFiles[i].Checked)
        sum += FoundFiles[i].Size;
    return sum;
  }
};

struct FilterCase {
  const char *what;
  TCustomFilter filter;
  FileSpec file;
  bool passes;
};

// Each of these builders switches on its own condition and leaves the others at their defaults, so
// a failing case points at one rule.
TCustomFilter NameFilter(const char *part) {
  TCustomFilter filter;
  filter.NameOn = true;
  filter.NamePart = part;
  return filter;
}

// Kind 0 tests the modification date and kind 1 the creation date.
TCustomFilter DateFilter(std::uint8_t kind, double from, double to) {
  TCustomFilter filter;
  filter.DateOn = true;
  filter.DateKind = kind;
  filter.DateFrom = from;
  filter.DateTo = to;
  return filter;
}

// Kind 0 lets larger files through and kind 1 smaller ones; the limit itself fails both.
TCustomFilter SizeFilter(std::uint8_t kind, std::int64_t limit) {
  TCustomFilter filter;
  filter.SizeOn = true;
  filter.SizeKind = kind;
  filter.SizeLimit = limit;
  return filter;
}

TCustomFilter HideFilter(bool overwritten, bool temporary) {
  TCustomFilter filter;
  filter.HideOverwritten = overwritten;
  filter.HideTemporary = temporary;
  return filter;
}

// Dates count in days, so one second is 1/86400.
constexpr double kSecond = 1.0 / 86400;

TEST_F(ViewStateTest, PassesFilterAppliesEachConditionAsStated) {
  // Bounds are exclusive: 44000 fails for the range 44000 to 45000, while one second later passes.
  // A temporary file is known by TMP in its name or TEMP in its name or path, in any case; TMP in
  // the path alone does not count.
  const FilterCase cases[] = {
      {"no condition", TCustomFilter{}, {"a.txt"}, true},
      {"name part in any case", NameFilter("rEpO"), {"Report.doc"}, true},
      {"name part missing", NameFilter("budget"), {"Report.doc"}, false},
      {"empty name part hides everything", NameFilter(""), {"Report.doc"}, false},
      {"name part looks at the name only", NameFilter("docs"), {"a.txt", "C:\\Docs\\"}, false},
      {"modified at the lower bound",
       DateFilter(0, 44000, 45000),
       {"a", "C:\\", 1, 100, 44000},
       false},
      {"modified a second later",
       DateFilter(0, 44000, 45000),
       {"a", "C:\\", 1, 100, 44000 + kSecond},
       true},
      {"modified at the upper bound",
       DateFilter(0, 44000, 45000),
       {"a", "C:\\", 1, 100, 45000},
       false},
      {"kind 1 tests the creation date",
       DateFilter(1, 42000, 43500),
       {"a", "C:\\", 1, 100, 44000, 43000},
       true},
      {"kind 0 ignores the creation date",
       DateFilter(0, 42000, 43500),
       {"a", "C:\\", 1, 100, 44000, 43000},
       false},
      {"at least: exactly the limit", SizeFilter(0, 10240), {"a", "C:\\", 10240}, false},
      {"at least: one byte more", SizeFilter(0, 10240), {"a", "C:\\", 10241}, true},
      {"at most: exactly the limit", SizeFilter(1, 10240), {"a", "C:\\", 10240}, false},
      {"at most: one byte less", SizeFilter(1, 10240), {"a", "C:\\", 10239}, true},
      {"hide overwritten: status 0", HideFilter(true, false), {"a", "C:\\", 1, 0}, false},
      {"hide overwritten: status 1", HideFilter(true, false), {"a", "C:\\", 1, 1}, true},
      {"hide overwritten: status -1", HideFilter(true, false), {"a", "C:\\", 1, -1}, true},
      {"temporary: TMP in the name", HideFilter(false, true), {"~WRL0001.tmp"}, false},
      {"temporary: temp in the path",
       HideFilter(false, true),
       {"a.txt", "C:\\My tEmPlates\\"},
       false},
      {"temporary: TEMP inside a word", HideFilter(false, true), {"Contemplation.doc"}, false},
      {"temporary: TMP in the path only", HideFilter(false, true), {"a.txt", "C:\\TMP\\"}, true},
      {"temporary: plain file", HideFilter(false, true), {"letter.doc", "C:\\Docs\\"}, true},
  };
  for (const FilterCase &c : cases) {
    // The catalogue grows with each case, so the file under test is the last one. No rows are
    // built, because PassesFilter works on the record alone.
    Add(c.file);
    EXPECT_EQ(PassesFilter(FoundFiles[FoundFiles.Count() - 1], c.filter), c.passes) << c.what;
  }
}

// Each of the five switches must be enough by itself, so the two hide switches are tried
// separately.
TEST_F(ViewStateTest, FilterReportsWhetherAnyConditionIsOn) {
  EXPECT_FALSE(TCustomFilter{}.AnyOn());
  EXPECT_TRUE(NameFilter("x").AnyOn());
  EXPECT_TRUE(DateFilter(0, 0, 1).AnyOn());
  EXPECT_TRUE(SizeFilter(0, 1).AnyOn());
  EXPECT_TRUE(HideFilter(true, false).AnyOn());
  EXPECT_TRUE(HideFilter(false, true).AnyOn());
}

TEST_F(ViewStateTest, ScopeSelectsFolderOfOneDriveOrTypeOrAll) {
  // Folder id 30 is used on both c and d, which shows that an id means a folder only together with
  // its drive letter.
  Add({"c-root.txt", "C:\\", 1, 100, 44000, 0, 'c', 5, 42});
  Add({"c-docs.txt", "C:\\Docs\\", 1, 100, 44000, 0, 'c', 30, 42});
  Add({"c-docs.bmp", "C:\\Docs\\", 1, 100, 44000, 0, 'c', 30, 3});
  Add({"d-same-id.bmp", "D:\\X\\", 1, 100, 44000, 0, 'd', 30, 3});
  Add({"d-root.txt", "D:\\", 1, 100, 44000, 0, 'd', 5, 42});
  // The other records keep their indexes, so the rows expected below start at 1.
  FoundFiles.Remove(0); // a wiped record never shows

  // Rows 1 and 2 have types 42 and 3, yet both are listed; the type is still stored in ViewScope.
  BuildViewRows(30, 'c', 3); // the type is not looked at with a folder
  EXPECT_EQ(ViewRows, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(ViewScope.ScopeFolderId, 30);
  EXPECT_EQ(ViewScope.ScopeDriveLetter, 'c');
  EXPECT_EQ(ViewScope.ScopeTypeGroup, 3);

  BuildViewRows(30, 'd', 0);
  EXPECT_EQ(ViewRows, (std::vector<std::int32_t>{3}));
  // The only record in folder 5 of c was removed, and the one in folder 5 of d must not stand in
  // for it.
  BuildViewRows(5, 'c', 0);
  EXPECT_TRUE(ViewRows.empty());
  BuildViewRows(0, 'x', 3); // a type on every drive, whatever the folder
  EXPECT_EQ(ViewRows, (std::vector<std::int32_t>{2, 3}));
  BuildViewRows(0, 'x', 0);
  EXPECT_EQ(ViewRows, (std::vector<std::int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(NamedFileCount(), 4u);

  // A new filter shows in ViewRows after the next rebuild, where it is applied on top of the
  // scope.
  ActiveFilter = NameFilter(".bmp");
  BuildViewRows(0, 'x', 0);
  EXPECT_EQ(ViewRows, (std::vector<std::int32_t>{2, 3}));
}

TEST_F(ViewStateTest, FolderWithMoreThanOneGrowthStepIsListedCompletely) {
  for (int i = 0; i < 12345; ++i)
    Add({NameOf(i), "C:\\Big\\", 1, 100, 44000, 0, 'c', 77});
  Add({"other", "C:\\", 1, 100, 44000, 0, 'c', 5});
  BuildViewRows(77, 'c', 0);
  // The size is asserted first because front and back need a non-empty list.
  ASSERT_EQ(ViewRows.size(), 12345u);
  EXPECT_EQ(ViewRows.front(), 0);
  EXPECT_EQ(ViewRows.back(), 12344);
}

// A step of a check-box sequence: a click (row, column, shift) and what it leaves behind.
struct ClickStep {
  std::int32_t row;
  int column;
  bool shift;
  const char *marks;
  std::int32_t anchor;
};

struct ClickCase {
  const char *what;
  std::vector<ClickStep> steps;
};

TEST_F(ViewStateTest, CheckClicksAndShiftRangesFollowTheAnchor) {
  // A range runs from the anchor to the clicked row and takes that row's new mark. With 5
  // anchored, Shift-click on 2 marks rows 2 to 5; Shift-click on 4 then clears rows 2 to 4 and
  // leaves 5 marked. Without an anchor the range reaches to row 0.
  const ClickCase cases[] = {
      {"plain click toggles and anchors",
       {{2, 0, false, "..x.....", 2}, {2, 0, false, "........", 2}}},
      {"click outside the first column changes nothing",
       {{2, 1, false, "........", -1}, {4, 6, false, "........", -1}}},
      {"first Shift-click runs down to row 0",
       {{3, 0, true, "xxxx....", 3}, {6, 0, true, "xxxxxxx.", 6}}},
      {"Shift range takes the clicked row's new mark",
       {{5, 0, false, ".....x..", 5}, {2, 0, true, "..xxxx..", 2}, {4, 0, true, ".....x..", 4}}},
      {"Shift-click in another column only moves the anchor",
       {{1, 0, false, ".x......", 1}, {5, 1, true, ".x......", 5}, {7, 0, true, ".x...xxx", 7}}},
      {"Shift-click on the anchor row flips it alone",
       {{4, 0, false, "....x...", 4}, {4, 0, true, "........", 4}}},
      {"a row that does not exist changes nothing",
       {{8, 0, false, "........", -1}, {-1, 0, true, "........", -1}}},
  };
  for (const ClickCase &c : cases) {
    // The catalogue is emptied as well as the view state, so that the eight files get indexes 0 to
    // 7 again and no anchor is left from the last case.
    FoundFiles.Clear();
    ResetViewState();
    AddPowers(8);
    int step_number = 0;
    // Steps build on each other: each click starts from the marks and anchor of the one before.
    for (const ClickStep &step : c.steps) {
      ApplyCheckClick(step.row, step.column, step.shift);
      ++step_number;
      EXPECT_EQ(Marks(), step.marks) << c.what << ", step " << step_number;
      EXPECT_EQ(AnchorRow, step.anchor) << c.what << ", step " << step_number;
      // The running total is compared after each click, so a file counted twice or dropped shows
      // at the step that caused it.
      EXPECT_EQ(CheckedTotal, SumOfChecked()) << c.what << ", step " << step_number;
    }
  }
}

TEST_F(ViewStateTest, ShiftRangeIsCutToTheRowsOfANarrowerView) {
  AddPowers(8);
  ApplyCheckClick(7, 0, false); // anchor row 7
  for (int i = 0; i < 3; ++i)
    FoundFiles[static_cast<std::size_t>(i)].TypeGroup = 99;
  // The rebuild leaves the anchor at 7, although the new view ends at row 2.
  BuildViewRows(0, 'c', 99);   // a view of three rows
  ApplyCheckClick(1, 0, true); // from row 1 up to the stale anchor 7: rows 1 and 2 exist
  // File 7 keeps its mark while out of view, and so its 128 stays in the total.
  EXPECT_EQ(Marks(), ".xx....x");
  EXPECT_EQ(CheckedTotal, 2 + 4 + 128);
}

TEST_F(ViewStateTest, SpaceFlipsTheSelectedRowOnly) {
  AddPowers(4);
  ApplySpaceKey(2);
  EXPECT_EQ(Marks(), "..x.");
  // Rows -1 and 4 lie just outside the four rows and must change nothing.
  ApplySpaceKey(-1);
  ApplySpaceKey(4);
  EXPECT_EQ(Marks(), "..x.");
  ApplySpaceKey(2);
  EXPECT_EQ(Marks(), "....");
  EXPECT_EQ(CheckedTotal, 0);
}

TEST_F(ViewStateTest, PopupMarksTouchOnlyTheRowsInView) {
  for (int i = 0; i < 6; ++i)
    Add({NameOf(i), "C:\\", std::int64_t{1} << i, 100, 44000, 0, 'c', i < 3 ? 5 : 9});
  BuildViewRows(0, 'c', 0);
  // Marks file 0 in advance: if selecting all counted it again, the total would be 64 instead of
  // 63.
  ApplyCheckClick(0, 0, false);
  MarkViewRows(MarkAction::kSelect);
  EXPECT_EQ(Marks(), "xxxxxx");
  EXPECT_EQ(CheckedTotal, 63); // the first file counted once

  // The view now holds files 3 to 5, so unselecting takes 8 + 16 + 32 off 63 and leaves 7.
  BuildViewRows(9, 'c', 0);
  MarkViewRows(MarkAction::kUnselect);
  EXPECT_EQ(Marks(), "xxx...");
  EXPECT_EQ(CheckedTotal, 7); // files of other folders stay counted

  // Row 1 of this view is file 4. Reversing then marks files 3 and 5 and clears 4, for a total of
  // 7 + 8 + 32 = 47.
  ApplyCheckClick(1, 0, false);
  MarkViewRows(MarkAction::kReverse);
  EXPECT_EQ(Marks(), "xxxx.x");
  EXPECT_EQ(CheckedTotal, SumOfChecked());
}

TEST_F(ViewStateTest, TotalLabelShowsTheTotalInBoldAndClearsAtZero) {
  AddPowers(11);
  EXPECT_EQ(TotalLabelText(), "");
  // File 10 has 1024 bytes, the first size shown as 1 Kb.
  ApplyCheckClick(10, 0, false);
  EXPECT_EQ(TotalLabelText(), "Total file size:  <b>1 Kb</b>");
  ApplyCheckClick(10, 0, false);
  EXPECT_EQ(TotalLabelText(), "");
  // A negative total gives an empty label, and asking for the text also sets the total back to
  // zero.
  CheckedTotal = -5;
  EXPECT_EQ(TotalLabelText(), "");
  EXPECT_EQ(CheckedTotal, 0);
}

TEST_F(ViewStateTest, StatusTextsCoverTheCodesAndNothingElse) {
  // Both ends of each band are listed: 1 to 33, 34 to 66 and 67 to 99. 0, 100 and -1 to -3 have
  // texts of their own, and codes beyond them give an empty text.
  const std::pair<int, const char *> cases[] = {
      {0, "Overwritten"}, {1, "Bad"},   {33, "Bad"},        {34, "Middle"}, {66, "Middle"},
      {67, "Good"},       {99, "Good"}, {100, "Very Good"}, {-1, "Error"},  {-2, "Compressed"},
      {-3, "Encrypted"},  {101, ""},    {127, ""},          {-4, ""},       {-128, ""},
  };
  for (const auto &[status, text] : cases)
    EXPECT_EQ(StatusText(status), text) << status;
}

TEST_F(ViewStateTest, ListDatesAreWrittenYearFirstToTheMinute) {
  // Seconds are cut off, not rounded: 59 seconds past 18:00 still reads 18:00. Below zero the
  // fraction still counts forward from midnight, so -1.25 is 06:00 on the day before day 0. Days
  // outside years 1 to 9999 and values that are not finite give an empty text.
  const std::pair<double, const char *> cases[] = {
      {0, "1899-12-30 00:00"},
      {44000.5, "2020-06-18 12:00"},
      {45000.75, "2023-03-15 18:00"},
      {45000.75 + 59 * kSecond, "2023-03-15 18:00"},
      {-1.25, "1899-12-29 06:00"},
      {2958465.999, "9999-12-31 23:58"},
      {2958466, ""},
      {-700000, ""},
      {std::numeric_limits<double>::quiet_NaN(), ""},
      {std::numeric_limits<double>::infinity(), ""},
  };
  for (const auto &[value, text] : cases)
    EXPECT_EQ(FormatListDate(value), text) << value;
}

TEST_F(ViewStateTest, CellTextsFollowTheColumns) {
  Add({"photo.jpg", "C:\\Pics\\", 1023, 50, 44000.5, 45000.75});
  Add({"big.bin", "C:\\", 1024, -3, 0, 0});
  const FoundFile &photo = FoundFiles[0];
  // Column 4 is the creation date and column 5 the modification date, the reverse of their order
  // in FileSpec. Column 6 has no text.
  const std::vector<std::string> photo_cells = {
      "photo.jpg", "C:\\Pics\\", "Middle", "1023 b", "2023-03-15 18:00", "2020-06-18 12:00", ""};
  for (int column = 0; column < 7; ++column)
    EXPECT_EQ(CellText(photo, column), photo_cells[static_cast<std::size_t>(column)]) << column;
  EXPECT_EQ(CellText(FoundFiles[1], 3), "1 Kb");
  EXPECT_EQ(CellText(FoundFiles[1], 2), "Encrypted");
}

} // namespace
} // namespace vantrel
