// Sorting the catalogue: each key's field and direction, whole records moving, and the exact
// order of equal keys that the quicksort's partitioning gives.
#include <gtest/gtest.h>

#include <initializer_list>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/records.h"
#include "view/sort_unit.h"

namespace vantrel {
namespace {

struct Spec {
  std::string name;
  std::string path;
  std::int8_t status;
  std::int64_t size;
  double created;
  double modified;
};

void Fill(const std::vector<Spec> &specs) {
  FoundFiles.Clear();
  std::int32_t entry = 0;
  for (const Spec &spec : specs) {
    FoundFile &file = FoundFiles.Append();
    file.SetName(spec.name);
    file.SetPath(spec.path);
    file.Status = spec.status;
    file.Size = spec.size;
    file.Created = spec.created;
    file.Modified = spec.modified;
    file.EntryNo = entry++;
  }
}

std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
    names.push_back(FoundFiles[i].Name);
  return names;
}

class SortUnitTest : public ::testing::Test {
protected:
  void SetUp() override { ResetProcessState(); }
  void TearDown() override { ResetProcessState(); }
};

TEST_F(SortUnitTest, EachKeyOrdersByItsFieldInItsDirection) {
  const std::vector<Spec> files = {
      {"b.doc", "C:\\Zeta\\", 50, 300, 40000.5, 41000.0},
      {"_x.doc", "C:\\alpha\\", 100, 10, 40001.0, 40999.0},
      {"Z.doc", "C:\\Beta\\", -3, 5000, 39999.0, 41000.25},
      {"apple.txt", "C:\\beta\\x\\", 0, 1, 40002.0, 40000.0},
      {"APPLE.TXT", "C:\\", -1, 20, 40000.0, 41001.0},
  };
  struct Case {
    int key;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {kSortName, {"apple.txt", "APPLE.TXT", "b.doc", "Z.doc", "_x.doc"}},
      {kSortPath, {"APPLE.TXT", "_x.doc", "Z.doc", "apple.txt", "b.doc"}},
      {kSortStatus, {"_x.doc", "b.doc", "apple.txt", "APPLE.TXT", "Z.doc"}},
      {kSortSize, {"Z.doc", "b.doc", "APPLE.TXT", "_x.doc", "apple.txt"}},
      {kSortCreated, {"apple.txt", "_x.doc", "b.doc", "APPLE.TXT", "Z.doc"}},
      {kSortModified, {"APPLE.TXT", "Z.doc", "b.doc", "_x.doc", "apple.txt"}},
      {kSortNone, {"b.doc", "_x.doc", "Z.doc", "apple.txt", "APPLE.TXT"}},
  };
  for (const Case &c : cases) {
    Fill(files);
    // Start from an order unlike the discovery order, so key 0 has to restore it.
    SortCatalogue(FoundFiles, 4, kSortSize);
    SortCatalogue(FoundFiles, 4, c.key);
    const std::vector<std::string> names = Names();
    if (c.key == kSortName) {
      // apple.txt and APPLE.TXT compare equal: they stand together, in either order.
      EXPECT_EQ(std::vector<std::string>(names.begin() + 2, names.end()),
                std::vector<std::string>(c.order.begin() + 2, c.order.end()));
      EXPECT_EQ(CompareUpperCase(names[0], names[1]), 0);
    } else {
      EXPECT_EQ(names, c.order) << "key " << c.key;
    }
  }
}

TEST_F(SortUnitTest, WholeRecordsMoveWithTheirMarks) {
  Fill({{"a", "C:\\", 1, 30, 0, 0}, {"b", "C:\\", 2, 10, 0, 0}, {"c", "C:\\", 3, 20, 0, 0}});
  FoundFiles[1].Checked = 1;
  FoundFiles[1].EntryCluster = 77;
  FoundFiles[1].TypeGroup = 42;
  SortCatalogue(FoundFiles, 2, kSortSize);
  ASSERT_EQ(Names(), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_EQ(FoundFiles[2].Checked, 1);
  EXPECT_EQ(FoundFiles[2].EntryCluster, 77);
  EXPECT_EQ(FoundFiles[2].TypeGroup, 42);
  EXPECT_EQ(FoundFiles[2].EntryNo, 1);
  EXPECT_EQ(FoundFiles[0].Checked + FoundFiles[1].Checked, 0);
}

TEST_F(SortUnitTest, KeysOutsideTheListAndShortRangesSortNothing) {
  const std::vector<Spec> files = {
      {"c", "", 0, 1, 0, 0}, {"a", "", 0, 3, 0, 0}, {"b", "", 0, 2, 0, 0}};
  for (const int key : {-1, 7, 100}) {
    Fill(files);
    SortCatalogue(FoundFiles, 2, key);
    EXPECT_EQ(Names(), (std::vector<std::string>{"c", "a", "b"})) << key;
  }
  Fill(files);
  SortCatalogue(FoundFiles, 0, kSortName);
  EXPECT_EQ(Names(), (std::vector<std::string>{"c", "a", "b"}));
  SortCatalogue(FoundFiles, 1, kSortName); // only the first two records take part
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "c", "b"}));
}

TEST_F(SortUnitTest, UpperCaseComparisonChangesOnlyAsciiLetters) {
  struct Case {
    std::string a, b;
    int sign;
  };
  const Case cases[] = {{"abc", "ABC", 0}, {"abc", "ABD", -1}, {"Z.doc", "_x.doc", -1},
                        {"ab", "abc", -1}, {"", "a", -1},      {"\xc3\xa9", "\xc3\x89", 1},
                        {"{", "[", 1},     {"a", "A", 0}};
  for (const Case &c : cases) {
    const int result = CompareUpperCase(c.a, c.b);
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
    EXPECT_EQ((CompareUpperCase(c.b, c.a) > 0) - (CompareUpperCase(c.b, c.a) < 0), -c.sign);
  }
}

// The quicksort as it is written: pivot the middle record, scan from both ends, swap, recurse
// into the left part first. Equal keys must end exactly where this puts them.
template <typename Before>
void ReferenceSort(std::vector<FoundFile> &files, long low, long high, Before before) {
  const FoundFile pivot = files[static_cast<std::size_t>((low + high) / 2)];
  long i = low;
  long j = high;
  do {
    while (before(files[static_cast<std::size_t>(i)], pivot))
      ++i;
    while (before(pivot, files[static_cast<std::size_t>(j)]))
      --j;
    if (i <= j) {
      std::swap(files[static_cast<std::size_t>(i)], files[static_cast<std::size_t>(j)]);
      ++i;
      --j;
    }
  } while (i <= j);
  if (low < j)
    ReferenceSort(files, low, j, before);
  if (i < high)
    ReferenceSort(files, i, high, before);
}

using Before = bool (*)(const FoundFile &, const FoundFile &);

// The order of each key as the written quicksort compares records.
const Before kBefores[] = {
    [](const FoundFile &a, const FoundFile &b) { return a.EntryNo < b.EntryNo; },
    [](const FoundFile &a, const FoundFile &b) { return CompareUpperCase(a.Name, b.Name) < 0; },
    [](const FoundFile &a, const FoundFile &b) { return CompareUpperCase(a.Path, b.Path) < 0; },
    [](const FoundFile &a, const FoundFile &b) { return a.Status > b.Status; },
    [](const FoundFile &a, const FoundFile &b) { return a.Size > b.Size; },
    [](const FoundFile &a, const FoundFile &b) { return a.Created > b.Created; },
    [](const FoundFile &a, const FoundFile &b) { return a.Modified > b.Modified; },
};

// Copies the catalogue, then sorts by the keys one after another, so each sort starts from the
// last one's ties; after every key the catalogue must stand as the reference does.
void ExpectTheWrittenQuicksortsOrder(std::initializer_list<int> keys) {
  std::vector<FoundFile> reference;
  for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
    reference.push_back(FoundFiles[i]);
  for (const int key : keys) {
    ReferenceSort(reference, 0, static_cast<long>(reference.size()) - 1, kBefores[key]);
    SortCatalogue(FoundFiles, static_cast<std::int64_t>(FoundFiles.Count()) - 1, key);
    for (std::size_t i = 0; i < reference.size(); ++i)
      ASSERT_EQ(FoundFiles[i].EntryNo, reference[i].EntryNo) << "key " << key << " at " << i;
  }
}

TEST_F(SortUnitTest, EqualKeysEndWhereTheWrittenQuicksortPutsThem) {
  std::mt19937 random(11);
  const char *const names[] = {"a.txt", "B.txt", "b.TXT", "c", "A.TXT"};
  FoundFiles.Clear();
  for (int i = 0; i < 3000; ++i) {
    FoundFile &file = FoundFiles.Append();
    file.EntryNo = i;
    file.SetName(names[random() % 5]);
    file.SetPath(i % 3 == 0 ? "C:\\x\\" : "C:\\X\\");
    file.Status = static_cast<std::int8_t>(random() % 4 * 33);
    file.Size = static_cast<std::int64_t>(random() % 6);
    file.Created = 40000 + static_cast<double>(random() % 3);
    file.Modified = 40000 + static_cast<double>(random() % 3) / 2;
  }
  ExpectTheWrittenQuicksortsOrder({1, 4, 3, 2, 6, 5, 1, 0, 5});
}

TEST_F(SortUnitTest, LongTextsAndOddValuesEndWhereTheWrittenQuicksortPutsThem) {
  // Texts that agree in their first sixteen bytes and differ (or differ only in case) later,
  // prefixes of each other, bytes above 127 and a zero byte; sizes at the ends of their range,
  // dates that are not numbers and zeros of both signs.
  std::mt19937 random(5);
  const std::string stems[] = {"C:\\Documents and Settings\\",
                               "c:\\documents AND settings\\",
                               "C:\\Documents and Settings",
                               "C:\\Documents and Settings\\x\\",
                               std::string("C:\\Documents\0and", 16),
                               "C:\\Dokumente\xc3\xa4\\",
                               ""};
  const double dates[] = {std::numeric_limits<double>::quiet_NaN(), 0.0, -0.0, 40000.5,
                          std::numeric_limits<double>::infinity()};
  const std::int64_t sizes[] = {std::numeric_limits<std::int64_t>::min(), -1, 0,
                                std::numeric_limits<std::int64_t>::max()};
  FoundFiles.Clear();
  for (int i = 0; i < 4000; ++i) {
    FoundFile &file = FoundFiles.Append();
    file.EntryNo = static_cast<std::int32_t>(random() % 50) - 25;
    file.SetPath(stems[random() % std::size(stems)]);
    file.SetName(stems[random() % std::size(stems)] + (random() % 2 ? "file" : "FILE") +
                 std::to_string(random() % 30));
    file.Status = static_cast<std::int8_t>(static_cast<int>(random() % 256) - 128);
    file.Size = sizes[random() % std::size(sizes)];
    file.Created = dates[random() % std::size(dates)];
    file.Modified = dates[random() % std::size(dates)];
  }
  ExpectTheWrittenQuicksortsOrder({2, 1, 6, 4, 0, 5, 3, 2, 1});
}

TEST_F(SortUnitTest, LargeSortedReversedAndEqualInputsSortAcrossStorageBlocks) {
  // Sorted, reversed and all-equal inputs over many of the catalogue's storage blocks.
  for (int pattern = 0; pattern < 3; ++pattern) {
    FoundFiles.Clear();
    const int count = 200000;
    for (int i = 0; i < count; ++i) {
      FoundFile &file = FoundFiles.Append();
      file.EntryNo = i;
      file.Size = pattern == 0 ? i : (pattern == 1 ? count - i : 7);
    }
    SortCatalogue(FoundFiles, count - 1, kSortSize);
    for (int i = 1; i < count; ++i)
      ASSERT_GE(FoundFiles[static_cast<std::size_t>(i - 1)].Size,
                FoundFiles[static_cast<std::size_t>(i)].Size);
    SortCatalogue(FoundFiles, count - 1, kSortNone);
    for (int i = 0; i < count; ++i)
      ASSERT_EQ(FoundFiles[static_cast<std::size_t>(i)].EntryNo, i);
  }
}

} // namespace
} // namespace vantrel
