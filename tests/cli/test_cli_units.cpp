// The command line's own pieces: index lists, dates, and the JSON form of a found file.
#include <gtest/gtest.h>

#include "cli/report.h"
#include "cli/selection.h"
#include "tests/support/test_volumes.h"

namespace vantrel::cli {
namespace {

TEST(IndexList, ParsesListsAndRanges) {
  EXPECT_EQ(ParseIndexList("1,3,5-7"), (std::set<std::size_t>{1, 3, 5, 6, 7}));
  EXPECT_EQ(ParseIndexList("0"), (std::set<std::size_t>{0}));
  // The last text is a well-formed range that is refused for its size: each number of a range
  // becomes an entry in the set, and this one would need a hundred billion of them. Its end still
  // fits a 64-bit size_t, so an overflow check alone would let it through there.
  for (const char *bad : {"", "a", "1,,2", "5-3", "-1", "1-", "2 ", "0-99999999999"})
    EXPECT_FALSE(ParseIndexList(bad).has_value()) << bad;
}

// Day 0 is 1899-12-30 and the fraction is the time of day, so 1.5 is noon on the 31st. Exactly
// zero counts as no date and gives an empty text.
TEST(IsoDateTime, DaysSince1899) {
  EXPECT_EQ(IsoDateTime(0), "");
  EXPECT_EQ(IsoDateTime(1.5), "1899-12-31T12:00:00");
  EXPECT_EQ(IsoDateTime(45000.25), "2023-03-15T06:00:00");
  EXPECT_EQ(IsoDateTime(36526 + 1.0 / 86400), "2000-01-01T00:00:01");
  EXPECT_EQ(IsoDateTime(-1), "1899-12-29T00:00:00");
}

TEST(FileJson, HasExactlyTheDocumentedKeys) {
  testing::ResetAll();
  FoundFile file;
  file.DriveLetter = 'c';
  file.FileSystem = "FAT32";
  file.SetName("a.txt");
  file.SetPath("C:\\Docs\\");
  file.Size = 42;
  file.Status = 50;
  file.Modified = 45000.25;
  const auto json = FileJson(7, file);
  std::vector<std::string> keys;
  for (const auto &[key, value] : json.items())
    keys.push_back(key);
  const std::vector<std::string> expected = {
      "index",         "drive",         "source",       "file_system", "name",     "path",
      "size",          "status",        "status_text",  "created",     "modified", "entry_no",
      "start_cluster", "entry_cluster", "entry_offset", "type_group",  "origin"};
  // The expected order is not alphabetical, so this holds only while the JSON object keeps its
  // keys in insertion order.
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(json["origin"], "entry");
  EXPECT_EQ(json["drive"], "C");
  EXPECT_EQ(json["status_text"], "Middle");
  EXPECT_TRUE(json["created"].is_null());
  EXPECT_EQ(json["modified"], "2023-03-15T06:00:00");
  EXPECT_EQ(json["path"], "C:\\Docs\\");
}

TEST(Selection, CombinesIndexNameAndStatus) {
  testing::ResetAll();
  const std::pair<const char *, int> files[] = {
      {"a.JPG", 100}, {"b.txt", 100}, {"c.jpg", 20}, {"d.jpg", 90}};
  for (const auto &[name, status] : files) {
    FoundFile &file = FoundFiles.Append();
    file.SetName(name);
    file.Status = static_cast<std::int8_t>(status);
  }
  // Without this, d.jpg with status 90 would pass the name and status filters below.
  FoundFiles.Remove(3);
  Selection selection;
  EXPECT_EQ(SelectFiles(selection), (std::vector<std::size_t>{0, 1, 2}));
  // The pattern ignores case, so a.JPG matches too.
  selection.name_glob = "*.jpg";
  EXPECT_EQ(SelectFiles(selection), (std::vector<std::size_t>{0, 2}));
  selection.min_status = 50;
  EXPECT_EQ(SelectFiles(selection), (std::vector<std::size_t>{0}));
  selection = Selection{};
  // Index 3 was removed and 9 was never there; both are passed over without an error.
  selection.indexes = std::set<std::size_t>{1, 3, 9};
  EXPECT_EQ(SelectFiles(selection), (std::vector<std::size_t>{1}));
  testing::ResetAll();
}

} // namespace
} // namespace vantrel::cli
