// The catalogue, folder lists and text capacities.
#include "engine/records.h"

#include <gtest/gtest.h>

#include "i18n/lang_text.h"
#include "i18n/languages.h"
#include "tests/support/test_volumes.h"

namespace vantrel {
namespace {

// Capacity counts whole blocks, not records: 0 before the first append, still 5000 when the 5000th
// record fills the block, 10000 once the 5001st needs another.
TEST(Catalogue, GrowsInBlocksOf5000AndKeepsRecords) {
  FoundFileCatalogue catalogue;
  EXPECT_EQ(catalogue.Capacity(), 0u);
  for (int i = 0; i < 5000; ++i)
    catalogue.Append().EntryNo = i;
  EXPECT_EQ(catalogue.Capacity(), 5000u);
  // Taken before the growth, so the later comparison can catch a move; a moved record would leave
  // dangling every reference that Append or the index operator had handed out.
  const FoundFile *first = &catalogue[0];
  catalogue.Append().EntryNo = 5000;
  EXPECT_EQ(catalogue.Capacity(), 10000u);
  EXPECT_EQ(catalogue.Count(), 5001u);
  EXPECT_EQ(first, &catalogue[0]); // growth moves nothing
  for (int i = 0; i <= 5000; ++i)
    ASSERT_EQ(catalogue[i].EntryNo, i);
}

// Enough records to fill more than one of the catalogue's large rooms (a room holds a few dozen
// blocks): every record keeps its place and its texts, whatever room it is in, and a cleared
// catalogue fills again, into the memory it kept and into new.
TEST(Catalogue, RecordsStayPutAcrossItsRooms) {
  FoundFileCatalogue catalogue;
  // 80 full blocks of 5000 and one record more, so the last append opens an 81st block.
  constexpr std::size_t kCount = 400'001;
  std::vector<const FoundFile *> places;
  for (int round = 0; round < 2; ++round) {
    // Addresses are compared within one round only; the refill need not put a record where it was
    // before.
    places.clear();
    for (std::size_t i = 0; i < kCount; ++i) {
      FoundFile &record = catalogue.Append();
      record.EntryNo = static_cast<std::int32_t>(i);
      // The index at the end makes each text unique, so a record holding another's name is
      // noticed.
      record.SetName("a name longer than any short string " + std::to_string(i));
      places.push_back(&record);
    }
    ASSERT_EQ(catalogue.Count(), kCount);
    for (std::size_t i = 0; i < kCount; ++i) {
      ASSERT_EQ(&catalogue[i], places[i]);
      ASSERT_EQ(catalogue[i].EntryNo, static_cast<std::int32_t>(i));
      ASSERT_EQ(catalogue[i].Name, "a name longer than any short string " + std::to_string(i));
      // Nothing here assigns Size, so the zero has to come from Append, also where the second
      // round reuses memory.
      ASSERT_EQ(catalogue[i].Size, 0);
    }
    catalogue.Clear();
    EXPECT_EQ(catalogue.Capacity(), 0u);
  }
  // With its kept memory given back, the catalogue takes new memory for its records.
  catalogue.Append().SetName("kept");
  catalogue.ClearAndRelease();
  EXPECT_EQ(catalogue.Count(), 0u);
  catalogue.Append().SetName("after");
  EXPECT_EQ(catalogue[0].Name, "after");
}

TEST(Catalogue, RemoveAndClear) {
  FoundFileCatalogue catalogue;
  FoundFile &record = catalogue.Append();
  record.SetName("a.txt");
  record.Checked = 1;
  catalogue.Append().SetName("b.txt");
  catalogue.Remove(0);
  // Removal blanks the record in its place. Had it closed the gap, index 0 would now hold b.txt,
  // and indexes kept elsewhere would point to the wrong files.
  EXPECT_TRUE(catalogue[0].Name.empty());
  EXPECT_EQ(catalogue[0].Checked, 0);
  EXPECT_EQ(catalogue.RemovedCount(), 1u);
  catalogue.Clear();
  EXPECT_EQ(catalogue.Count(), 0u);
  EXPECT_EQ(catalogue.RemovedCount(), 0u);
  EXPECT_EQ(catalogue.Capacity(), 0u);
}

TEST(Catalogue, ClearDiscardsEveryDrivesFolders) {
  // Drives and FoundFiles are shared by all tests of the program, hence the reset at both ends.
  testing::ResetAll();
  Drives.resize(2);
  Drives[0].Folders.Add(5, "FAT", 'c', 4, "C:", false);
  Drives[1].Folders.Add(7, "NTFS", 'd', 5, "Docs", true);
  FoundFiles.Append();
  ClearCatalogue();
  EXPECT_EQ(FoundFiles.Count(), 0u);
  EXPECT_EQ(Drives[0].FolderCount(), 0);
  EXPECT_EQ(Drives[1].FolderCount(), 0);
  testing::ResetAll();
}

TEST(Folders, FindUsesFirstEntryAndKeepsOrder) {
  FolderList folders;
  folders.Add(9, "NTFS-long", 'c', 5, "Second", false);
  folders.Add(5, "NTFS", 'c', 5, "Root", false);
  folders.Add(9, "NTFS", 'c', 5, "Duplicate", false);
  ASSERT_NE(folders.Find(9), nullptr);
  EXPECT_EQ(folders.Find(9)->Name, "Second");
  // The file system text is cut to five characters, as in records.
  EXPECT_EQ(folders.Find(9)->FileSystem, "NTFS-");
  EXPECT_EQ(folders.Find(42), nullptr);
  EXPECT_EQ(folders[1].Name, "Root");
  // The swap puts number 5 at position 0 and the first 9 at position 1. A lookup still using the
  // old positions would answer 5 with "Second".
  folders.Rearrange([](std::vector<FolderEntry> &entries) { std::swap(entries[0], entries[1]); });
  EXPECT_EQ(folders.Find(5)->Name, "Root");
  EXPECT_EQ(folders[0].Name, "Root");
}

TEST(Texts, CutToCapacityInCharacters) {
  EXPECT_EQ(CutText(std::string(300, 'x'), 255).size(), 255u);
  EXPECT_EQ(CutText("abc", 255), "abc");
  // Multi-byte characters count once and are never split.
  std::string cyrillic;
  for (int i = 0; i < 300; ++i)
    cyrillic += "ж";
  const std::string cut = CutText(cyrillic, 255);
  // Each letter takes two bytes in UTF-8, so 255 characters are 510 bytes; a cut at 255 bytes
  // would split the 128th letter.
  EXPECT_EQ(cut.size(), 255u * 2);
  FoundFile record;
  record.SetFileSystem("FAT32X");
  EXPECT_EQ(record.FileSystem, "FAT32");
}

TEST(Status, MessageOfEachCode) {
  // The pairs sit on the edges of the bands: 1 to 33, 34 to 66, 67 to 99, and 100 alone. Zero and
  // the negative codes each have their own message.
  const std::pair<int, std::string_view> cases[] = {
      {-3, "Encrypted"}, {-2, "Compressed"}, {-1, "Error"},     {0, "Overwritten"},
      {1, "Bad"},        {33, "Bad"},        {34, "Middle"},    {66, "Middle"},
      {67, "Good"},      {99, "Good"},       {100, "Very Good"}};
  for (const auto &[status, text] : cases)
    EXPECT_EQ(LangTextFrom(kEnglishBase, StatusMessageIndex(status)), text) << status;
}

} // namespace
} // namespace vantrel
