// The file-type table and the grouping of found files by the extension of their names.
#include <gtest/gtest.h>

#include <string>

#include "engine/file_types.h"
#include "engine/records.h"
#include "tests/support/test_volumes.h"

namespace vantrel {
namespace {

// Checks the tables that sort found files by type: their layout after BuildFileTypeTable, the
// group TypeGroupOfName picks for a name, and the counts AssignTypeGroups leaves behind.
// TypeExtensions leads from an extension to a group number, and that number is also the group's
// index in TypeGroups. The tables and the catalogue FoundFiles are global, so a test that fills
// them resets them before and after.
TEST(FileTypesTest, TableHoldsTheGroupsAndExtensionsInTheirOrder) {
  BuildFileTypeTable();
  for (std::size_t g = 0; g < kTypeGroupCount; ++g) {
    EXPECT_EQ(TypeGroups[g].GroupId, g);
    EXPECT_EQ(TypeGroups[g].FileCount, 0);
  }
  EXPECT_EQ(TypeGroups[0].Description, "");
  EXPECT_EQ(TypeGroups[1].Description, "AutoCAD Drawing");
  EXPECT_EQ(TypeGroups[45].Description, "WordPrefect Documents and Graphics v8");
  EXPECT_EQ(TypeGroups[62].Description, "Generic Email");
  EXPECT_EQ(TypeGroups[65].Description, "Other Files");
  EXPECT_EQ(TypeGroups[67].Description, "Application");

  EXPECT_EQ(TypeExtensions[0].Extension, "");
  EXPECT_EQ(TypeExtensions[0].GroupId, 0);
  // ".WKS" stands in the table twice, at 34 for group 21 and at 57 for group 32, so the order of
  // entries decides which group a name gets.
  const std::pair<std::size_t, std::pair<const char *, int>> entries[] = {
      {1, {".DWG", 1}},    {9, {".JPG", 9}},    {10, {".JPEG", 9}},  {34, {".WKS", 21}},
      {57, {".WKS", 32}},  {81, {".GZIP", 48}}, {95, {".MP", 57}},   {113, {"", 65}},
      {114, {".PSD", 66}}, {115, {".EXE", 67}}, {116, {".COM", 67}},
  };
  for (const auto &[index, expected] : entries) {
    EXPECT_EQ(TypeExtensions[index].Extension, expected.first) << index;
    EXPECT_EQ(TypeExtensions[index].GroupId, expected.second) << index;
  }
  // Entries run by group number; group 62 has none.
  for (std::size_t i = 2; i < kTypeExtensionCount; ++i) {
    EXPECT_LE(TypeExtensions[i - 1].GroupId, TypeExtensions[i].GroupId) << i;
    EXPECT_NE(TypeExtensions[i].GroupId, 62) << i;
  }
}

TEST(FileTypesTest, NamesGoToTheGroupOfTheirLastExtension) {
  // Case is ignored and the whole last extension counts: "archive.tar.gz" goes by ".gz", while
  // "page.shtml" is not taken for ".htm". Names with no extension, a bare final dot or an unlisted
  // extension fall into group 65.
  const std::pair<const char *, int> cases[] = {
      {"photo.JPG", 9}, {"photo.jpeg", 9},  {"clip.jpeg2", 9}, {"archive.tar.gz", 48},
      {"README", 65},   {"data.xyz", 65},   {"notes.", 65},    {"budget.wks", 21},
      {"db.WDB", 32},   {"page.shtml", 65}, {"page.htm", 20},  {"setup.Exe", 67},
      {"old.$$$", 43},  {"song.mp", 57},    {".profile", 65},  {"Отчёт.txt", 42},
      {"x.ÄBC", 65},
  };
  for (const auto &[name, group] : cases)
    EXPECT_EQ(TypeGroupOfName(name), group) << name;
}

TEST(FileTypesTest, AssigningCountsEveryFileOnce) {
  testing::ResetAll();
  for (const char *name : {"a.txt", "b.TXT", "c.pdf", "d", "e.wks"})
    FoundFiles.Append().SetName(name);
  TypeGroups[42].FileCount = 99; // counts start again from zero
  // "e.wks" counts for group 21 alone, although group 32 lists ".WKS" too.
  AssignTypeGroups();
  EXPECT_EQ(TypeGroups[42].FileCount, 2);
  EXPECT_EQ(TypeGroups[38].FileCount, 1);
  EXPECT_EQ(TypeGroups[65].FileCount, 1);
  EXPECT_EQ(TypeGroups[21].FileCount, 1);
  EXPECT_EQ(TypeGroups[32].FileCount, 0);
  EXPECT_EQ(FoundFiles[1].TypeGroup, 42);
  EXPECT_EQ(FoundFiles[3].TypeGroup, 65);
  testing::ResetAll();
}

} // namespace
} // namespace vantrel
