// The deep scan's parts on hand-made input: the FAT directory-cluster recogniser case by case,
// the lost folder tree (loops, unknown parents, depth), the NTFS record check, and whole deep
// scans of crafted volumes with looping parents and chains, which must end and list each file
// once.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "engine/deep_fat.h"
#include "engine/deep_folders.h"
#include "engine/deep_ntfs.h"
#include "engine/deep_pass.h"
#include "engine/deep_scan.h"
#include "engine/exfat_entries.h"
#include "engine/exfat_layout.h"
#include "engine/le_reader.h"
#include "engine/ntfs_layout.h"
#include "engine/undelete_unit.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"
#include "tests/kit/fat_image.h"
#include "tests/kit/ntfs_image.h"
#include "tests/support/faulty_image.h"
#include "tests/support/recording_host.h"
#include "tests/support/test_volumes.h"

namespace vantrel {
namespace {

using fat_test::DirEntry;
using fat_test::LongEntries;
using fat_test::ShortEntry;

constexpr std::uint8_t kDir = 0x10;
// Standard FAT attribute bits: 0x10 marks a folder, 0x20 an ordinary file.
constexpr std::uint8_t kArchive = 0x20;
// One past the last cluster number the recogniser may accept: an entry naming cluster 1000 itself
// is already outside, as the ClusterPastTheVolume case shows.
constexpr std::uint32_t kClusterEnd = 1000;
// Room for exactly 16 directory entries of 32 bytes, which the tests of full and cut clusters rely
// on.
constexpr std::uint32_t kClusterBytes = 512;

// The FAT checksum that ties long-name entries to their short entry. The running sum is rotated
// right by one bit within 8 bits, then the next character is added modulo 256. For "LON" it goes
// 0x4C, then 0x26 + 0x4F = 0x75, then (0x80 + 0x3A) + 0x4E = 0x108, kept as 0x08. The name must be
// the padded form of eleven characters without a dot.
std::uint8_t Checksum(const std::string &name11) {
  std::uint8_t sum = 0;
  for (char c : name11)
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<std::uint8_t>(c));
  return sum;
}

// The long-name pieces of name carrying the checksum of the short name name11.
std::vector<DirEntry> LongPieces(const std::u16string &name, const std::string &name11,
                                 bool deleted = false) {
  auto pieces = LongEntries(name, deleted);
  // Byte 13 of each piece holds the checksum. It is replaced here, so a case can pass the short
  // name the pieces really belong to or a foreign one. For deleted pieces the sum is still that of
  // the name before its first letter was lost.
  for (DirEntry &piece : pieces)
    WriteLe(piece.span(), 13, Checksum(name11), 1);
  return pieces;
}

// Lays the entries one after another from the start of a zeroed cluster. What they don't fill
// stays zero, and a zero first byte is FAT's end mark, so up to 15 entries leave an end mark
// behind them. More than 16 would be copied past the buffer.
std::vector<std::byte> Cluster(const std::vector<DirEntry> &entries) {
  std::vector<std::byte> bytes(kClusterBytes);
  std::size_t at = 0;
  for (const DirEntry &entry : entries) {
    std::copy(entry.bytes.begin(), entry.bytes.end(), bytes.begin() + static_cast<long>(at));
    at += entry.bytes.size();
  }
  return bytes;
}

// The two entries that open the first cluster of a FAT subfolder: "." names the folder's own
// cluster and ".." its parent's, with 0 standing for the root.
std::vector<DirEntry> Head(std::uint32_t self, std::uint32_t parent) {
  return {ShortEntry(".", kDir, self, 0), ShortEntry("..", kDir, parent, 0)};
}

// The first list is taken by value and extended, so the caller's own list stays as it was.
std::vector<DirEntry> Join(std::vector<DirEntry> a, const std::vector<DirEntry> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One cluster and what the recogniser should make of it. When parses is false the test stops
// there, and head and slots are not compared.
struct ParseCase {
  const char *name;
  std::vector<DirEntry> entries;
  bool parses;
  bool head;
  std::vector<std::string> slots; // the names found, in order
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of the raw bytes of the struct.
void PrintTo(const ParseCase &c, std::ostream *out) { *out << c.name; }

class FatRecogniser : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FatRecogniser, TellsSoundDirectoryClustersFromOthers) {
  const ParseCase &c = GetParam();
  // The cluster is presented as number 7 in each case, so a "." entry is right only when it names
  // 7: Head(7, 0) passes and Head(8, 0) makes the whole cluster fail.
  const auto parsed = ParseFatDirectoryCluster(Cluster(c.entries), 7, kClusterEnd, kClusterBytes);
  // Must be fatal: the lines below dereference the result, and a case expected to parse has none
  // if the recogniser refused it.
  ASSERT_EQ(parsed.has_value(), c.parses);
  if (!parsed)
    return;
  EXPECT_EQ(parsed->head, c.head);
  std::vector<std::string> names;
  for (const DirectorySlot &slot : parsed->slots)
    names.push_back(slot.name);
  EXPECT_EQ(names, c.slots);
}

// Eight characters of name and three of extension with no dot, as stored on disk; the recogniser
// is expected to show it as "LONGNA~1.TXT".
const std::string kShort = "LONGNA~1TXT";

// A single bad live entry rejects the whole cluster, while a bad deleted one is only skipped. Size
// is checked together with the start: cluster 990 plus 20 clusters ends at 1010, past 1000. A long
// name with a foreign checksum costs only the long name, and the short one is used. In
// DeletedLongName the short entry's first byte is 0xE5, so a checksum over the stored bytes would
// not match, yet the long name must still be found.
INSTANTIATE_TEST_SUITE_P(
    Cases, FatRecogniser,
    ::testing::Values(
        ParseCase{"Head",
                  Join(Head(7, 0), {ShortEntry("A       TXT", kArchive, 9, 10)}),
                  true,
                  true,
                  {"A.TXT"}},
        ParseCase{"DotNamingAnotherCluster",
                  Join(Head(8, 0), {ShortEntry("A", kArchive, 9, 1)}),
                  false,
                  false,
                  {}},
        ParseCase{"DotWithoutDotDot",
                  {ShortEntry(".", kDir, 7, 0), ShortEntry("A", kArchive, 9, 1)},
                  false,
                  false,
                  {}},
        ParseCase{"Body",
                  {ShortEntry("A", kArchive, 9, 1), ShortEntry("SUB", kDir, 20, 0)},
                  true,
                  false,
                  {"A", "SUB"}},
        ParseCase{
            "LowerCaseShortName", {ShortEntry("abc     txt", kArchive, 9, 1)}, false, false, {}},
        ParseCase{"MonthThirteen",
                  {ShortEntry("A", kArchive, 9, 1, (20 << 9) | (13 << 5) | 1)},
                  false,
                  false,
                  {}},
        ParseCase{
            "ClusterPastTheVolume", {ShortEntry("A", kArchive, kClusterEnd, 1)}, false, false, {}},
        ParseCase{"SizePastTheVolume",
                  {ShortEntry("A", kArchive, 990, 20 * kClusterBytes)},
                  false,
                  false,
                  {}},
        ParseCase{"FolderWithASize", {ShortEntry("SUB", kDir, 20, 5)}, false, false, {}},
        ParseCase{"ReservedAttribute", {ShortEntry("A", 0x40, 9, 1)}, false, false, {}},
        ParseCase{"Zeros", {}, false, false, {}},
        ParseCase{
            "LongName",
            Join(LongPieces(u"a long name.txt", kShort), {ShortEntry(kShort, kArchive, 9, 1)}),
            true,
            false,
            {"a long name.txt"}},
        ParseCase{"LongNameOfAnotherEntry",
                  Join(LongPieces(u"a long name.txt", "OTHER   TXT"),
                       {ShortEntry(kShort, kArchive, 9, 1)}),
                  true,
                  false,
                  {"LONGNA~1.TXT"}},
        ParseCase{"DeletedLongName",
                  Join(LongPieces(u"a long name.txt", kShort, true),
                       {ShortEntry("\xE5" + kShort.substr(1), kArchive, 9, 1)}),
                  true,
                  false,
                  {"a long name.txt"}},
        ParseCase{"DeletedGarbageIsPassedOver",
                  {ShortEntry("\xE5zz\x01", 0x40, 5000, 1), ShortEntry("B", kArchive, 9, 1)},
                  true,
                  false,
                  {"B"}}),
    [](const auto &test) { return std::string(test.param.name); });

TEST(FatRecogniserEnd, AClusterWithoutEndMarkGoesOn) {
  std::vector<DirEntry> entries;
  // Sixteen entries, F0 to F15, fill all 512 bytes and leave no zero entry, so the folder may
  // continue in another cluster.
  for (std::size_t i = 0; i < kClusterBytes / 32; ++i)
    entries.push_back(ShortEntry(std::string("F").append(std::to_string(i)), kArchive, 9, 1));
  auto parsed = ParseFatDirectoryCluster(Cluster(entries), 7, kClusterEnd, kClusterBytes);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->full);
  // With fifteen entries the last 32 bytes are zero. That end mark means the folder stops here.
  entries.pop_back();
  parsed = ParseFatDirectoryCluster(Cluster(entries), 7, kClusterEnd, kClusterBytes);
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->full);
}

// --- The exFAT recogniser --------------------------------------------------------------------

constexpr std::uint32_t kHeapEnd = 1000;

// An exFAT entry set: file entry, stream extension and name entries, its checksum right (then
// broken on request), in use or deleted.
std::vector<std::byte> ExfatSet(const std::u16string &name, std::uint32_t first,
                                std::uint64_t length, bool folder = false, bool deleted = false,
                                bool broken = false) {
  // A name entry holds 15 UTF-16 units, so the division rounds up: 9 units need one entry and 23
  // units need (23 + 14) / 15 = 2. The file and stream entries add two more, giving sets of three
  // and four entries.
  const std::size_t names = (name.size() + 14) / 15;
  const std::size_t count = 2 + names;
  std::vector<std::byte> set(count * 32);
  // Views entry i inside the set's own buffer, so writes through it change the set directly. The
  // vector must not be resized while these views are in use.
  const auto entry = [&](std::size_t i) { return std::span<std::byte>(set).subspan(i * 32, 32); };
  WriteLe(entry(0), 0, exfat::kTypeFile, 1);
  // The count leaves out the file entry itself: a set of four entries stores 3.
  WriteLe(entry(0), exfat::kFileSecondaryCount, count - 1, 1);
  WriteLe(entry(0), exfat::kFileAttributes, folder ? 0x10 : 0x20, 2);
  // A valid packed date, 1 January 2024: 44 years after 1980 in bits 25 up, month 1 at bit 21, day
  // 1 at bit 16.
  WriteLe(entry(0), exfat::kFileModified, (44u << 25 | 1u << 21 | 1u << 16), 4);
  WriteLe(entry(1), 0, exfat::kTypeStream, 1);
  // Both low bits set: the clusters are allocated and lie in one run, so no chain in the
  // allocation table is needed to follow them.
  WriteLe(entry(1), exfat::kStreamFlags, 0x03, 1);
  WriteLe(entry(1), exfat::kStreamNameLength, name.size(), 1);
  // Equal to the data length written below, so the whole content counts as initialised.
  WriteLe(entry(1), exfat::kStreamValidLength, length, 8);
  WriteLe(entry(1), exfat::kStreamFirstCluster, first, 4);
  WriteLe(entry(1), exfat::kStreamDataLength, length, 8);
  for (std::size_t i = 0; i < names; ++i) {
    WriteLe(entry(2 + i), 0, exfat::kTypeFileName, 1);
    // Stops at 15 units or at the name's end, whichever comes first; unused units of the last
    // entry stay zero.
    for (std::size_t u = 0; u < 15 && i * 15 + u < name.size(); ++u)
      WriteLe(entry(2 + i), 2 + 2 * u, name[i * 15 + u], 2);
  }
  // Has to come after all the fields above, because the checksum covers them. Flipping its lowest
  // bit makes it certain to differ from the right one.
  WriteLe(entry(0), exfat::kFileSetChecksum, EntrySetChecksum(set, count, true) ^ (broken ? 1 : 0),
          2);
  // Deleting clears the top bit of each entry's type, so a name entry goes from 0xC1 to 0x41. It
  // is done after the checksum, which therefore still describes the set as it was in use; a reader
  // must restore those bits before comparing.
  for (std::size_t i = 0; deleted && i < count; ++i)
    WriteLe(entry(i), 0, std::to_integer<unsigned>(set[i * 32]) & 0x7F, 1);
  return set;
}

// Strings whole sets and single entries together in the given order, with no padding between them.
std::vector<std::byte> Entries(std::initializer_list<std::vector<std::byte>> parts) {
  std::vector<std::byte> bytes;
  for (const auto &part : parts)
    bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

// An entry with only its type byte set and 31 zero bytes after it, for entries that stand outside
// a complete set.
std::vector<std::byte> Typed(std::uint8_t type) {
  std::vector<std::byte> entry(32);
  entry[0] = std::byte{type};
  return entry;
}

struct ExfatCase {
  const char *name;
  std::vector<std::byte> entries; // from the cluster's start; zeros after them
  bool parses;
  std::vector<std::string> slots;
  // Bytes at the cluster's start that belong to a set begun in the previous cluster: two name
  // entries give 64.
  std::size_t lead = 0;
  // Bytes at the cluster's end that begin a set continued in the next cluster: four entries give
  // 128.
  std::size_t tail = 0;
};

void PrintTo(const ExfatCase &c, std::ostream *out) { *out << c.name; }

class ExfatRecogniser : public ::testing::TestWithParam<ExfatCase> {};

TEST_P(ExfatRecogniser, TellsFolderClustersFromOthers) {
  const ExfatCase &c = GetParam();
  std::vector<std::byte> cluster(kClusterBytes);
  // The length is capped at the cluster size so that an oversized case cannot write past the
  // buffer. Shorter input leaves zeros behind it.
  std::copy(c.entries.begin(),
            c.entries.begin() +
                static_cast<long>(std::min<std::size_t>(c.entries.size(), kClusterBytes)),
            cluster.begin());
  const auto parsed = ParseExfatDirectoryCluster(cluster, kHeapEnd, kClusterBytes, {});
  // Checked before the result is used; a refused cluster has no slots, lead or tail to compare.
  ASSERT_EQ(parsed.has_value(), c.parses);
  if (!parsed)
    return;
  std::vector<std::string> names;
  for (const DirectorySlot &slot : parsed->slots)
    names.push_back(slot.name);
  EXPECT_EQ(names, c.slots);
  // An exFAT folder has no "." or ".." entries, so nothing in the cluster can mark it as a
  // folder's first one.
  EXPECT_FALSE(parsed->head);
  EXPECT_EQ(parsed->lead, c.lead);
  EXPECT_EQ(parsed->tail.size(), c.tail);
}

std::vector<std::byte> FullOfSets(std::size_t cut_entries) {
  // Sets of four entries up to the last ones, then a set that the end cuts after cut_entries.
  std::vector<std::byte> bytes;
  // Adds sets of four entries while one more still fits before the space kept for the cut set. For
  // cut_entries = 4 the limit is 512 - 128 = 384 bytes, so three sets are made, ending in a, b and
  // c. The differing last letter keeps the names apart.
  for (int i = 0; bytes.size() + 4 * 32 <= kClusterBytes - cut_entries * 32; ++i)
    bytes =
        Entries({bytes, ExfatSet(u"a file with a name.txt" + std::u16string(1, u'a' + i), 9, 10)});
  // 33 units need three name entries, so this set has five entries. With four of them copied,
  // exactly the last name entry is missing, and the set can't be completed from this cluster
  // alone.
  const auto cut = ExfatSet(u"cut across the end of the cluster", 40, 10);
  bytes.insert(bytes.end(), cut.begin(), cut.begin() + static_cast<long>(cut_entries * 32));
  return bytes;
}

// As with FAT, damage in a set in use rejects the cluster, while a damaged deleted set is passed
// over. A name entry in use is accepted only at the very start, where it can end a set of the
// previous cluster; after a complete set it rejects the cluster, whereas a deleted one (0x41)
// there is harmless. A folder's length must be whole clusters, so 700 bytes fails with clusters of
// 512.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExfatRecogniser,
    ::testing::Values(
        ExfatCase{
            "FileAndFolder",
            Entries({ExfatSet(u"notes.txt", 9, 100), ExfatSet(u"Sub", 20, kClusterBytes, true)}),
            true,
            {"notes.txt", "Sub"}},
        ExfatCase{"DeletedSetsToo",
                  Entries({ExfatSet(u"gone.txt", 9, 100, false, true), ExfatSet(u"b", 30, 1)}),
                  true,
                  {"gone.txt", "b"}},
        ExfatCase{"Zeros", {}, false, {}},
        ExfatCase{"FileData", std::vector<std::byte>(kClusterBytes, std::byte{0x85}), false, {}},
        ExfatCase{"InUseSetWithWrongChecksum",
                  Entries({ExfatSet(u"a", 9, 1), ExfatSet(u"b", 9, 1, false, false, true)}),
                  false,
                  {}},
        ExfatCase{"DeletedSetWithWrongChecksumIsPassedOver",
                  Entries({ExfatSet(u"a", 9, 1, false, true, true), ExfatSet(u"b", 9, 1)}),
                  true,
                  {"b"}},
        ExfatCase{"ClusterPastTheHeap", Entries({ExfatSet(u"a", kHeapEnd, 1)}), false, {}},
        ExfatCase{"SizePastTheHeap",
                  Entries({ExfatSet(u"a", 9, std::uint64_t{kHeapEnd} * kClusterBytes)}),
                  false,
                  {}},
        ExfatCase{"FolderOfPartClusters", Entries({ExfatSet(u"S", 9, 700, true)}), false, {}},
        ExfatCase{"LeftOverDeletedName",
                  Entries({ExfatSet(u"a", 9, 1), Typed(0x41), ExfatSet(u"b", 9, 1)}),
                  true,
                  {"a", "b"}},
        ExfatCase{"StrayNameInUse",
                  Entries({ExfatSet(u"a", 9, 1), Typed(0xC1), ExfatSet(u"b", 9, 1)}),
                  false,
                  {}},
        ExfatCase{"RootSystemEntries",
                  Entries({Typed(0x83), Typed(0x81), Typed(0x82), ExfatSet(u"a", 9, 1)}),
                  true,
                  {"a"}},
        ExfatCase{"NamesEndingASetOfThePreviousCluster",
                  Entries({Typed(0xC1), Typed(0xC1), ExfatSet(u"a", 9, 1)}),
                  true,
                  {"a"},
                  64},
        ExfatCase{"SetCutByTheEnd",
                  FullOfSets(4),
                  true,
                  {"a file with a name.txta", "a file with a name.txtb", "a file with a name.txtc"},
                  0,
                  128}),
    [](const auto &test) { return std::string(test.param.name); });

// --- The lost folder tree ---------------------------------------------------------------------

class LostTree : public ::testing::Test {
protected:
  void SetUp() override {
    // Clears the global drive list first, so the drive added below is Drives[0], the one whose
    // folder list the tests inspect.
    testing::ResetAll();
    DriveInfo drive;
    drive.Letter = 'c';
    drive.FileSystem = "FAT32";
    Drives.push_back(drive);
  }
  void TearDown() override { testing::ResetAll(); }
  // Built from the message text rather than a fixed string, so the expected paths follow the
  // language in use.
  std::string Lost() const { return "C:\\" + LangText(msg::kLostFiles) + "\\"; }
  LostFolderTree tree;
};

TEST_F(LostTree, NamesUnknownFoldersAndBreaksLoops) {
  tree.Add(10, "A", 11, true);
  tree.Add(11, "B", 10, true); // A and B name each other as parent
  tree.Add(12, "", 99, true);  // a parent nobody declared
  tree.Add(13, "C", 12, true);
  const auto a = tree.PlaceOf(Drives[0], 10);
  const auto b = tree.PlaceOf(Drives[0], 11);
  // The loop has to be cut at one of the two folders, and the test leaves open which: either A
  // lies in B or it is placed directly under the lost files.
  EXPECT_TRUE(a.path == Lost() + "B\\A\\" || a.path == Lost() + "A\\") << a.path;
  EXPECT_TRUE(b.path == Lost() + "A\\B\\" || b.path == Lost() + "B\\") << b.path;
  // Shows that exactly one link was cut. If A lies in B, "B\A\" is two characters longer than
  // "B\"; if both links were kept or both cut, the two paths would have equal length.
  EXPECT_NE(a.path.size(), b.path.size());
  // Folder 12 has no name, so its key becomes part of a made-up one. Its parent 99 was not added,
  // so it goes directly under the lost files, and C keeps its own name below it.
  EXPECT_EQ(tree.PlaceOf(Drives[0], 13).path, Lost() + LangText(msg::kLostFolder) + "12\\C\\");
  // Having no parent at all is valid input and yields the lost-files branch itself.
  EXPECT_EQ(tree.PlaceOf(Drives[0], std::nullopt).path, Lost());
  EXPECT_EQ(tree.PlaceOf(Drives[0], std::nullopt).id, kLostFilesFolderId);
  // Every folder a path passed is in the drive's list, the branch under the root.
  const FolderEntry *branch = Drives[0].Folders.Find(kLostFilesFolderId);
  ASSERT_NE(branch, nullptr);
  // 5 is the number of the root folder in the drive's list, so the branch hangs directly below the
  // root.
  EXPECT_EQ(branch->ParentId, 5);
  // The id returned with a path must lead to the entry of its innermost folder, here C.
  const FolderEntry *c = Drives[0].Folders.Find(tree.PlaceOf(Drives[0], 13).id);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Name, "C");
}

TEST_F(LostTree, DeepPathsKeepTheirInnermostFolders) {
  // A chain of 30 folders, each inside the one before; D1 has no parent, so the chain ends there.
  for (std::uint64_t key = 1; key <= 30; ++key)
    tree.Add(key, std::string("D").append(std::to_string(key)),
             key == 1 ? std::nullopt : std::optional(key - 1), true);
  const std::string path = tree.PlaceOf(Drives[0], 30).path;
  EXPECT_TRUE(path.ends_with("\\D30\\"));
  // One backslash follows the drive's colon and one follows each folder, so this allows exactly
  // kMaxPathDepth folders. The outer ones are dropped and D30 stays last.
  EXPECT_EQ(std::count(path.begin(), path.end(), '\\'), kMaxPathDepth + 1) << path;
}

// --- Whole deep scans of crafted volumes ------------------------------------------------------

class CraftedDeepScan : public ::testing::Test {
protected:
  void SetUp() override { testing::ResetAll(); }
  // Runs even when a fatal assertion ends a test early, so an open restore run, the save folder or
  // the global lists can't reach the next test. Tests that began no restore run pass through here
  // too.
  void TearDown() override {
    EndRestoreRun();
    SaveFolder.clear();
    testing::ResetAll();
  }
  // Picks out the deep scan's finds and leaves out those of the normal scan. The pointers refer to
  // entries of FoundFiles and hold only as long as that list isn't changed.
  std::vector<const FoundFile *> Lost() const {
    std::vector<const FoundFile *> files;
    for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
      if (FoundFiles[i].Origin == FileOrigin::kLost)
        files.push_back(&FoundFiles[i]);
    return files;
  }
  // Records what the engine reports while a test runs, such as the times left and the text of the
  // file-count panel.
  testing::RecordingHost host;
};

TEST_F(CraftedDeepScan, FatFoldersThatNameEachOtherAndLoopingChainsEnd) {
  fat_test::CraftedFat volume(32, 1, 4096);
  // Two folders whose ".." name each other, each holding the other and a file.
  volume.Put(volume.ClusterPosition(10),
             Join(Head(10, 11),
                  {ShortEntry("B", kDir, 11, 0), ShortEntry("A       TXT", kArchive, 40, 700)}));
  volume.Put(volume.ClusterPosition(11),
             Join(Head(11, 10),
                  {ShortEntry("A", kDir, 10, 0), ShortEntry("B       TXT", kArchive, 50, 10)}));
  // A full folder cluster whose table entry names itself, and a file whose chain loops.
  std::vector<DirEntry> full = Head(20, 0);
  // The head takes two of the 16 places, so the files are F2 to F15, fourteen in all. They share
  // cluster and size and differ only in name, so none may be dropped as a duplicate of another.
  while (full.size() < 512 / 32)
    full.push_back(ShortEntry("F" + std::to_string(full.size()), kArchive, 60, 1));
  volume.Put(volume.ClusterPosition(20), full);
  // The cluster has no end mark, so the scan looks for a continuation, and the table leads back to
  // the same cluster. Without a check for loops it would read this cluster for ever.
  volume.SetFat(20, 20);
  // A.TXT has 700 bytes and needs two clusters, but its chain runs 40, 41, 40 and so on without an
  // end.
  volume.SetFat(40, 41);
  volume.SetFat(41, 40);
  // Fills both clusters of the chain, so the restored bytes can be recognised.
  volume.Fill(volume.ClusterPosition(40), 1024, 0x41);
  ScanDrive = testing::AddMemoryDrive(volume.image(), volume.FileSystemName());
  ASSERT_EQ(ScanVolume(), 1);
  ASSERT_EQ(DeepScanVolume(), 1);

  const auto lost = Lost();
  std::set<std::string> names;
  for (const FoundFile *file : lost) {
    // Path and name together must be unique: the two folders list each other, so each can be
    // reached more than once.
    EXPECT_TRUE(names.insert(file->Path + file->Name).second) << file->Path << file->Name;
    // The limit on folder depth must hold for paths through the loop as well.
    EXPECT_LE(std::count(file->Path.begin(), file->Path.end(), '\\'), kMaxPathDepth + 1);
  }
  // F2 to F15 of the full folder: one file per first cluster, size and name.
  EXPECT_EQ(lost.size(), 2u + 14u);
  const auto a =
      std::find_if(lost.begin(), lost.end(), [](const FoundFile *f) { return f->Name == "A.TXT"; });
  // Fatal, because the iterator is dereferenced from here on.
  ASSERT_NE(a, lost.end());
  // The looping chain is no chain of the file's size: its clusters are counted as they lie, and
  // they are in use.
  EXPECT_EQ((*a)->Status, 0);
  testing::TempDir out;
  SaveFolder = out.path().string();
  BeginRestoreRun();
  // Asked for before the restore, while nothing has been written there yet.
  const std::string path = DestinationPath(**a, false, false);
  // The clusters are in use, so the result counts as partial even though the bytes below match:
  // 512 from cluster 40 and 188 from cluster 41.
  EXPECT_EQ(RestoreFile(**a, false), RestoreOutcome::kPartlyRestored);
  EXPECT_EQ(testing::ReadFileBytes(path), std::vector<std::byte>(700, std::byte{0x41}));
}

// The pass tells the time it still needs beside the progress bar, and no more once it ends; the
// file-count panel shows the count alone, as during the scan.
TEST_F(CraftedDeepScan, PassTellsTheTimeLeftBesideTheProgressBar) {
  fat_test::CraftedFat volume(32, 1, 4096);
  ScanDrive = testing::AddMemoryDrive(volume.image(), volume.FileSystemName());
  struct Counter : PieceVisitor {
    void Visit(std::uint64_t, std::span<const std::byte> bytes) override { seen += bytes.size(); }
    std::uint64_t seen = 0;
  } counter;
  // The pass gets plain pointers and the visitor stays a local of the test, so it must outlive the
  // call.
  PieceVisitor *visitors[] = {&counter};
  const std::uint64_t size = volume.image()->size();
  // Reads from byte 0 to the volume's end in units of 512 bytes and pieces of 4096.
  const PassResult pass = ReadVolumeOnce(Drives[0].Letter, 0, size, 512, visitors, 4096);
  ASSERT_TRUE(pass.opened);
  EXPECT_EQ(counter.seen, size);
  // At least one report for each 4096-byte piece. Being fatal, it also guards the call to back()
  // below against an empty list.
  ASSERT_GE(host.times_left.size(), size / 4096);
  // One estimate is enough, since single reports may come without a time.
  EXPECT_TRUE(std::any_of(host.times_left.begin(), host.times_left.end(),
                          [](const auto &left) { return left.has_value(); }));
  // The last report carries no time, which takes the display away once the pass is over.
  EXPECT_FALSE(host.times_left.back().has_value());
  // The pass alone lists no files, so the count stays 0, and no time is mixed into this text.
  EXPECT_EQ(host.file_count_panel, LangText(msg::kFileCount) + "0");
}

// A bad sector costs the pass the unit it lies in, not the whole piece read around it.
TEST_F(CraftedDeepScan, PassReadsAroundABadSector) {
  fat_test::CraftedFat volume(32, 1, 4096);
  // Wraps the same image and fails chosen sectors. The drive is given it as its reader, beside the
  // intact image.
  auto reads = std::make_shared<testing::FaultyImage>(volume.image());
  reads->FailSector(21);
  ScanDrive = testing::AddMemoryDrive(volume.image(), volume.FileSystemName(), reads);
  struct Units : PieceVisitor {
    void Visit(std::uint64_t position, std::span<const std::byte> bytes) override {
      // A call may bring several units at once, so each is noted by its own number. This relies on
      // pieces starting at a multiple of 1024.
      for (std::uint64_t at = 0; at < bytes.size(); at += 1024)
        seen.push_back((position + at) / 1024);
    }
    std::vector<std::uint64_t> seen;
  } units;
  PieceVisitor *visitors[] = {&units};
  const std::uint64_t size = volume.image()->size();
  // The piece from 8192 to 16383 holds units 8 to 15. The bad sector may cost unit 10 alone; the
  // other seven must still be delivered.
  const PassResult pass = ReadVolumeOnce(Drives[0].Letter, 0, size, 1024, visitors, 8192);
  ASSERT_TRUE(pass.opened);
  std::vector<std::uint64_t> expected;
  for (std::uint64_t unit = 0; unit < size / 1024; ++unit)
    if (unit != 10) // sector 21 lies in the unit of bytes 10240 to 11263
      expected.push_back(unit);
  // Comparing the lists in order also shows that no unit comes twice or out of sequence when the
  // pass reads around the error.
  EXPECT_EQ(units.seen, expected);
  // The loss is a whole unit of 1024 bytes, although only one sector of 512 failed.
  EXPECT_EQ(pass.bytes_read, size - 1024);
}

TEST_F(CraftedDeepScan, NtfsRecordsOutsideTheMftAreCheckedAndPlaced) {
  testing::NtfsImage image({});
  // Builds one file record. Flag 0x0001 means in use and 0x0002 a folder, so 0x0003 is a live
  // folder and 0x0000 a deleted file. The number is written into the finished record because these
  // records lie outside the MFT, where their position can't tell it.
  const auto record = [&](std::uint32_t number, std::uint16_t flags, std::uint32_t parent,
                          std::u16string_view name, const char *data = nullptr) {
    auto builder = image.NewRecord(flags).StandardInformation(0, 0).FileName(parent, name, 1);
    if (data != nullptr)
      builder.Resident(ntfs::kAttrData, testing::Bytes(data));
    auto bytes = builder.Build();
    WriteLe(bytes, ntfs::kRecordNumber, number, 4);
    return bytes;
  };
  // Cluster 100 onwards: records as an old MFT leaves them, four to a cluster.
  std::vector<std::byte> old;
  const auto add = [&](std::vector<std::byte> bytes) {
    old.insert(old.end(), bytes.begin(), bytes.end());
  };
  add(record(100, 0x0003, 5, u"Old"));
  add(record(101, 0x0001, 100, u"kept.txt", "kept"));
  add(record(102, 0x0000, 200, u"orphan.txt", "orphan"));
  // Bytes 510 and 511 end the record's first sector, where NTFS keeps a check value repeated from
  // the header. Once changed they no longer agree, and the record has to be refused.
  auto torn = record(103, 0x0001, 100, u"torn.txt", "torn");
  WriteLe(torn, 510, 0x1234, 2); // a block written after the others
  add(torn);
  // The two folders name each other as parent, and the file in record 302 lies in the first of
  // them.
  add(record(300, 0x0003, 301, u"Loop1"));
  add(record(301, 0x0003, 300, u"Loop2"));
  add(record(302, 0x0001, 300, u"looped.txt", "looped"));
  add(record(101, 0x0001, 100, u"kept.txt", "kept")); // the same record again
  auto extension = record(104, 0x0001, 100, u"part.txt", "part");
  // A base reference makes this an extension of record 101, not a file of its own, so its name
  // must not be listed.
  WriteLe(extension, ntfs::kRecordBase, 101, 8);
  add(extension);
  // Lost files whose parent is a folder of the live MFT: its number and sequence (1, as the
  // records above name it) or a sequence the folder no longer has.
  add(record(105, 0x0001, 40, u"under-live.txt", "live"));
  add(record(106, 0x0001, 41, u"stale-parent.txt", "stale"));
  // Places a folder of the root in the MFT under its own number. The sequence is what tells the
  // present holder of that record from an earlier one.
  const auto live_folder = [&](std::uint32_t number, std::u16string_view name,
                               std::uint16_t sequence) {
    auto bytes = image.NewRecord(0x0003).StandardInformation(0, 0).FileName(5, name, 1).Build();
    WriteLe(bytes, ntfs::kRecordSequence, sequence, 2);
    image.Put(number, bytes);
  };
  live_folder(40, u"Live", 1);
  // stale-parent.txt names record 41 with sequence 1, but the folder there now has 3. The file
  // must not be put into "Reused", which only took over the record.
  live_folder(41, u"Reused", 3);
  image.WriteClusters(100, old);
  ScanDrive = testing::AddMemoryDrive(image.Finish(), "NTFS");
  ASSERT_EQ(ScanVolume(), 1);
  ASSERT_EQ(DeepScanVolume(), 1);

  std::map<std::string, std::string> found; // name → path
  // The insertion fails for a name already present, so this also proves that the repeated record
  // of kept.txt is listed once.
  for (const FoundFile *file : Lost())
    EXPECT_TRUE(found.emplace(file->Name, file->Path).second) << file->Name;
  const std::string lost = "C:\\" + LangText(msg::kLostFiles) + "\\";
  EXPECT_EQ(found["kept.txt"], lost + "Old\\");
  // No record 200 exists, so the parent's number stands in for its name.
  EXPECT_EQ(found["orphan.txt"], lost + LangText(msg::kLostFolder) + "200\\");
  // Only the end of the path is fixed, because the loop may be cut at either folder.
  EXPECT_TRUE(found["looped.txt"].ends_with("\\Loop1\\")) << found["looped.txt"];
  // Uses count rather than the brackets, which would insert an empty entry for a missing name and
  // upset the size checked below.
  EXPECT_EQ(found.count("torn.txt"), 0u);
  EXPECT_EQ(found.count("part.txt"), 0u);
  EXPECT_EQ(found["under-live.txt"], "C:\\Live\\");
  EXPECT_EQ(found["stale-parent.txt"], lost + LangText(msg::kLostFolder) + "41\\");
  // The five are kept, orphan, looped, under-live and stale-parent; anything more would be a
  // record that should have been refused.
  EXPECT_EQ(found.size(), 5u);

  testing::TempDir out;
  SaveFolder = out.path().string();
  BeginRestoreRun();
  for (const FoundFile *file : Lost()) {
    // One restore is enough here: the content is resident, so it comes from the record itself and
    // needs no clusters.
    if (file->Name != "kept.txt")
      continue;
    const std::string path = DestinationPath(*file, false, false);
    EXPECT_EQ(RestoreFile(*file, false), RestoreOutcome::kRestored);
    EXPECT_EQ(testing::ReadFileBytes(path), testing::Bytes("kept"));
  }
}

} // namespace
} // namespace vantrel
