// The FAT directory scan: real images checked against The Sleuth Kit, and hand-made volumes
// for long names across clusters, deleted folders, name rules, loops, truncation and bad boots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "engine/fat_unit.h"
#include "engine/undelete_unit.h"
#include "tests/engine/test_fat_support.h"
#include "tests/support/recording_host.h"
#include "tests/support/sleuth_kit.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using fat_test::CraftedFat;
using fat_test::DirEntry;
using fat_test::Found;
using fat_test::LongEntries;
using fat_test::NumberedName;
using fat_test::ShortEntry;

constexpr std::uint8_t kDir = 0x10;
constexpr std::uint8_t kArchive = 0x20;

int ScanDriveAt(int index) {
  ScanDrive = index;
  ClearCatalogue();
  return ScanVolume();
}

std::vector<DirEntry> Concat(std::vector<DirEntry> a, const std::vector<DirEntry> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The "." and ".." entries that open a subdirectory.
std::vector<DirEntry> DotEntries(std::uint32_t self, std::uint32_t parent) {
  return {ShortEntry(".", kDir, self, 0), ShortEntry("..", kDir, parent, 0)};
}

class FatScan : public ::testing::Test {
protected:
  void SetUp() override { testing::ResetAll(); }
  void TearDown() override { testing::ResetAll(); }
  testing::RecordingHost host;
};

// ---- Real images ----------------------------------------------------------------------------

// Deleted regular files that fls lists with a name and a non-zero size. Orphans have no folder
// to compare with; the images here have none.
std::vector<testing::FlsEntry> DeletedByTheSleuthKit(const fs::path &image) {
  std::vector<testing::FlsEntry> files;
  for (const testing::FlsEntry &entry : testing::DeletedByFls(image))
    if (entry.IsFile() && entry.size > 0 && !entry.path.starts_with("$OrphanFiles"))
      files.push_back(entry);
  return files;
}

std::string Upper(std::string text) {
  for (char &c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::vector<const FoundFile *> FoundIgnoringCase(const std::string &name, const std::string &path) {
  std::vector<const FoundFile *> hits;
  for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
    if (Upper(FoundFiles[i].Name) == Upper(name) && Upper(FoundFiles[i].Path) == Upper(path))
      hits.push_back(&FoundFiles[i]);
  return hits;
}

class FatImages : public FatScan {
protected:
  static void SetUpTestSuite() { images_ = new fs::path(fat_test::FixtureImages()); }
  static void TearDownTestSuite() { delete images_; }
  static fs::path Image(const std::string &name) { return *images_ / (name + ".img"); }
  // A private copy of an image (tests that write or cut it).
  fs::path CopyOf(const std::string &name) {
    const fs::path copy = scratch_.path() / (name + ".img");
    fs::copy_file(Image(name), copy, fs::copy_options::overwrite_existing);
    return copy;
  }
  static fs::path *images_;
  testing::TempDir scratch_;
};
fs::path *FatImages::images_ = nullptr;

TEST_F(FatImages, FindsWhatTheSleuthKitFinds) {
  for (const char *name : {"fat12", "fat16", "fat32"}) {
    SCOPED_TRACE(name);
    testing::ResetAll();
    const int drive = testing::AddImageDrive(Image(name));
    ASSERT_GE(drive, 0);
    ASSERT_EQ(ScanDriveAt(drive), 1);
    const auto oracle = DeletedByTheSleuthKit(Image(name));
    ASSERT_GT(oracle.size(), 50u);
    EXPECT_EQ(FoundFiles.Count(), oracle.size());
    for (const testing::FlsEntry &entry : oracle) {
      const std::string path = entry.ScanFolder();
      const std::string file_name = entry.Name();
      // fls applies the lower-case flags of 8.3 names ("_otes.txt"); the scan shows the short
      // name as stored, in upper case ("_OTES.TXT"). Long names are compared exactly.
      auto hits = Found(file_name, path);
      if (hits.empty())
        hits = FoundIgnoringCase(file_name, path);
      ASSERT_EQ(hits.size(), 1u) << path << file_name;
      EXPECT_EQ(hits[0]->Size, entry.size) << path << file_name;
    }
  }
}

TEST_F(FatImages, RecordsCarryPlaceDatesStatusAndFolders) {
  for (const char *name : {"fat12", "fat16", "fat32"}) {
    SCOPED_TRACE(name);
    testing::ResetAll();
    const int drive = testing::AddImageDrive(Image(name));
    ASSERT_EQ(ScanDriveAt(drive), 1);
    const bool fat32 = std::string(name) == "fat32";
    auto hits = Found("Old Report 2019.txt", "C:\\DOCS\\");
    ASSERT_EQ(hits.size(), 1u);
    const FoundFile &report = *hits[0];
    EXPECT_EQ(report.FileSystem, fat32 ? "FAT32" : "FAT");
    EXPECT_EQ(report.DriveLetter, 'c');
    EXPECT_EQ(report.DriveIndex, drive);
    EXPECT_EQ(report.Size, 2500);
    EXPECT_EQ(report.Status, 100);
    EXPECT_DOUBLE_EQ(report.Modified, 40179.5); // 2010-01-01 12:00:00 as mcopy -m kept it
    EXPECT_EQ(report.Checked, 0);
    EXPECT_EQ(report.TypeGroup, 0);
    EXPECT_EQ(&report, &FoundFiles[static_cast<std::size_t>(report.EntryNo)]);
    // The place is that of the first long-name piece: deleted, attribute 0x0F, and the short
    // entry after the two pieces holds the first cluster and the size.
    ASSERT_GE(report.EntryCluster, 2);
    const auto bytes = testing::ReadFileBytes(Image(name));
    const DriveInfo &info = Drives[static_cast<std::size_t>(drive)];
    std::uint64_t cluster_bytes = static_cast<std::uint64_t>(info.ClusterSize);
    const LeReader boot(bytes.data(), 512);
    const std::uint64_t data_start =
        (*boot.U16(14) + *boot.U8(16) * std::uint64_t{fat32 ? *boot.U32(36) : *boot.U16(22)}) *
            512 +
        *boot.U16(17) * 32ull;
    const std::uint64_t at = data_start +
                             (static_cast<std::uint64_t>(report.EntryCluster) - 2) * cluster_bytes +
                             static_cast<std::uint64_t>(report.EntryOffset);
    const LeReader first(bytes.data() + at, 96);
    EXPECT_EQ(*first.U8(0), 0xE5);
    EXPECT_EQ(*first.U8(11), 0x0F);
    EXPECT_EQ(*first.U8(32 + 11), 0x0F);
    EXPECT_EQ(*first.U32(64 + 28), 2500u);
    EXPECT_EQ(std::uint64_t{*first.U16(64 + 26)} | std::uint64_t{*first.U16(64 + 20)} << 16,
              static_cast<std::uint64_t>(report.StartCluster));

    EXPECT_EQ(Found("_WRL0001.TMP", "C:\\DOCS\\").size(), 1u);
    EXPECT_EQ(Found("_OTES.TXT", "C:\\DOCS\\SUB\\DEEP\\").size(), 1u);
    EXPECT_EQ(Found("Кириллица файл.txt", "C:\\UNI\\").size(), 1u);
    EXPECT_EQ(Found("_LDFILE.DAT", "C:\\_LDDIR\\").size(), 1u);
    EXPECT_EQ(Found("_.BIN", "C:\\Trash Folder\\_NNER\\").size(), 1u);
    EXPECT_TRUE(Found("_MPTY.TXT", "C:\\").empty());        // deleted but empty
    EXPECT_TRUE(Found("report.txt", "C:\\DOCS\\").empty()); // live

    // The drive's folders: one per folder a path passed, the deleted ones marked.
    const FolderList &folders = info.Folders;
    const FolderEntry *trash = nullptr;
    for (const FolderEntry &folder : folders) {
      EXPECT_EQ(folders.Find(folder.Id), &folder);
      if (folder.Name == "Trash Folder")
        trash = &folder;
    }
    ASSERT_NE(trash, nullptr);
    EXPECT_TRUE(trash->Deleted);
    EXPECT_EQ(trash->ParentId, 5);
    EXPECT_EQ(trash->DriveLetter, 'c');
    const FolderEntry *docs = folders.Find(report.ParentId);
    ASSERT_NE(docs, nullptr);
    EXPECT_EQ(docs->Name, "DOCS");
    EXPECT_FALSE(docs->Deleted);
    // The directory table: the root first, every record at index Id − 5.
    const auto &table = FatDirectoryTable();
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table[0].Name, "C:");
    EXPECT_EQ(table[0].ParentId, 4);
    for (std::size_t i = 0; i < table.size(); ++i)
      EXPECT_EQ(table[i].Id, static_cast<int>(5 + i));
  }
}

// 😀 is a surrogate pair: in "abcd😀.txt" and "fold😀" its halves sit in two pieces of one
// long-name slot, in "Across slots😀.txt" in two slots.
TEST_F(FatImages, NamesBeyondTheBasicPlaneKeepTheirSurrogatePairs) {
  for (const char *name : {"fat12", "fat16", "fat32"}) {
    SCOPED_TRACE(name);
    testing::ResetAll();
    const int drive = testing::AddImageDrive(Image(name));
    ASSERT_EQ(ScanDriveAt(drive), 1);
    const std::pair<const char *, const char *> files[] = {
        {"abcd😀.txt", "C:\\ASTRAL\\"},
        {"Across slots😀.txt", "C:\\ASTRAL\\"},
        {"Inside the emoji folder.txt", "C:\\ASTRAL\\fold😀\\"},
    };
    for (const auto &[file, path] : files)
      EXPECT_EQ(Found(file, path).size(), 1u) << path << file;
    const auto inside = Found("Inside the emoji folder.txt", "C:\\ASTRAL\\fold😀\\");
    ASSERT_EQ(inside.size(), 1u);
    const FolderEntry *folder =
        Drives[static_cast<std::size_t>(drive)].Folders.Find(inside[0]->ParentId);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->Name, "fold😀");
    EXPECT_TRUE(folder->Deleted);
  }
}

TEST_F(FatImages, FullRootRegionEndsAfterItsLastSlot) {
  const int drive = testing::AddImageDrive(Image("fat12"));
  ASSERT_EQ(ScanDriveAt(drive), 1);
  std::ifstream expect(*images_ / "fat12.expect");
  std::string last_line, line;
  while (std::getline(expect, line))
    last_line = line;
  const std::string stored = last_line.substr(last_line.find("|/") + 2, 8); // "F215.TXT"
  auto hits = Found('_' + stored.substr(1), "C:\\");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]->EntryCluster, 0);
  EXPECT_EQ(hits[0]->EntryOffset, (224 - 1) * 32);
  EXPECT_EQ(host.file_count_panel, "Files: " + std::to_string(FoundFiles.Count()));
  ASSERT_FALSE(host.progress.empty());
  EXPECT_EQ(host.progress.front(), 0);
  EXPECT_EQ(host.progress.back(), 100);
  // More than 200 live files in the root move the bar on the way.
  EXPECT_TRUE(std::any_of(host.progress.begin(), host.progress.end() - 1,
                          [](int p) { return p > 0 && p <= 100; }));
}

TEST_F(FatImages, StopEndsTheScanBetweenEntries) {
  const int drive = testing::AddImageDrive(Image("fat16"));
  host.on_pump = [](int pumps) {
    if (pumps == 40)
      StopRequested = true;
  };
  EXPECT_EQ(ScanDriveAt(drive), 1);
  EXPECT_EQ(host.pumps, 40); // the entry read after the stop is the last one
  const std::size_t stopped = FoundFiles.Count();
  StopRequested = false;
  host.on_pump = nullptr;
  ASSERT_EQ(ScanDriveAt(drive), 1);
  EXPECT_LT(stopped, FoundFiles.Count());
}

TEST_F(FatImages, TruncatedImagesEndTheScan) {
  ASSERT_EQ(ScanDriveAt(testing::AddImageDrive(Image("fat16"))), 1);
  const std::size_t whole = FoundFiles.Count();
  const fs::path copy = CopyOf("fat16");
  const auto full = fs::file_size(copy);
  // Half the volume; inside the data of the first folders; inside the root region.
  for (const std::uintmax_t size : {full / 2, std::uintmax_t{70000}, std::uintmax_t{41472 + 700}}) {
    SCOPED_TRACE(size);
    testing::ResetAll();
    fs::resize_file(copy, size);
    const int drive = testing::AddImageDrive(copy);
    ASSERT_GE(drive, 0);
    EXPECT_EQ(ScanDriveAt(drive), 1);
    EXPECT_LE(FoundFiles.Count(), whole);
    if (size == full / 2) {
      EXPECT_GT(FoundFiles.Count(), 0u);
    }
  }
}

// Damaged copies of the FAT12 image (random bytes in the boot sector, tables, root and first
// folders; some cut short): every operation ends, and the sanitizer build checks every read.
TEST_F(FatImages, RandomlyDamagedImagesEndEveryOperation) {
  const auto original = testing::ReadFileBytes(Image("fat12"));
  testing::TempDir out;
  for (unsigned seed = 1; seed <= 25; ++seed) {
    SCOPED_TRACE(seed);
    testing::ResetAll();
    std::mt19937 random(seed);
    auto image = std::make_shared<std::vector<std::byte>>(original);
    for (unsigned flips = 1 + random() % 200; flips > 0; --flips)
      (*image)[random() % 40000] = static_cast<std::byte>(random());
    if (seed % 5 == 0)
      image->resize(512 + random() % image->size());
    const bool clusters_given = (*image)[13] != std::byte{0};
    const int drive = testing::AddMemoryDrive(image, "FAT12");
    EXPECT_EQ(ScanDriveAt(drive), clusters_given ? 1 : 0);
    SaveFolder = out.path().string();
    BeginRestoreRun();
    BytesTotal = 1;
    for (std::size_t i = 0; i < std::min<std::size_t>(FoundFiles.Count(), 10); ++i) {
      EXPECT_TRUE(host.LastLineTells(RestoreFile(FoundFiles[i], true)));
      EXPECT_EQ(WipeFile(FoundFiles[i]), 1);
    }
  }
  SaveFolder.clear();
}

// ---- Hand-made volumes ----------------------------------------------------------------------

TEST_F(FatScan, LongNameAcrossClustersKeepsItsFirstPlace) {
  CraftedFat volume(16, 1, 8192);
  volume.Put(volume.RootPosition(), {ShortEntry("DIR", kDir, 3, 0)});
  volume.Chain({3, 4});
  const auto pieces = LongEntries(u"a long name that crosses.txt", true); // three pieces
  ASSERT_EQ(pieces.size(), 3u);
  std::vector<DirEntry> dir = DotEntries(3, 0);
  for (int i = 0; i < 13; ++i)
    dir.push_back(ShortEntry("LIVE" + std::to_string(i), kArchive, 50, 1));
  // Slots 15 of cluster 3, then 0 and 1 of cluster 4: the pieces; slot 2: the short entry.
  dir = Concat(dir, pieces);
  dir.push_back(ShortEntry("\xE5LONGNA~1TXT", kArchive, 20, 1500));
  volume.Put(volume.ClusterPosition(3), std::vector<DirEntry>(dir.begin(), dir.begin() + 16));
  volume.Put(volume.ClusterPosition(4), std::vector<DirEntry>(dir.begin() + 16, dir.end()));
  ScanDriveAt(fat_test::AddDrive(volume));
  const auto hits = Found("a long name that crosses.txt", "C:\\DIR\\");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]->EntryCluster, 3);
  EXPECT_EQ(hits[0]->EntryOffset, 15 * 32);
  EXPECT_EQ(hits[0]->StartCluster, 20);
  EXPECT_EQ(hits[0]->Size, 1500);
  EXPECT_EQ(hits[0]->Status, 100); // 3 clusters needed, all free
  EXPECT_EQ(FoundFiles.Count(), 1u);
}

TEST_F(FatScan, DeletedFoldersAreWalkedWhileTheirFirstClusterHoldsDot) {
  CraftedFat volume(16, 1, 8192);
  volume.SetFat(60, 0xFFFF); // in use: the walk's live-file clusters
  volume.Put(volume.RootPosition(),
             {ShortEntry("\xE5OLD", kDir, 3, 0), ShortEntry("\xE5REUSED", kDir, 5, 0),
              ShortEntry("LIVEDIR", kDir, 7, 0)});
  volume.Chain({7});
  // _OLD: a deleted folder with a live-looking file, a deleted file and a nested live folder;
  // its chain is freed, so cluster 4 (which would follow) is not read.
  volume.Put(volume.ClusterPosition(3),
             Concat(DotEntries(3, 0), {ShortEntry("KEPT    TXT", kArchive, 60, 10),
                                       ShortEntry("\xE5GONE   TXT", kArchive, 61, 20),
                                       ShortEntry("INNER", kDir, 6, 0)}));
  volume.Put(volume.ClusterPosition(6),
             Concat(DotEntries(6, 3), {ShortEntry("DEEP    TXT", kArchive, 62, 30)}));
  volume.Put(volume.ClusterPosition(4), {ShortEntry("NOTREAD TXT", kArchive, 63, 40)});
  // _REUSED: its first cluster now holds something else.
  volume.Put(volume.ClusterPosition(5), {ShortEntry("OTHER   TXT", kArchive, 64, 50)});
  volume.Put(volume.ClusterPosition(7),
             Concat(DotEntries(7, 0), {ShortEntry("LIVE    TXT", kArchive, 60, 70)}));
  const int drive = fat_test::AddDrive(volume);
  Drives[static_cast<std::size_t>(drive)].FreeBytes = 0;
  ScanDriveAt(drive);

  const auto kept = Found("KEPT.TXT", "C:\\_OLD\\");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]->Status, 0); // its first cluster is in use
  EXPECT_EQ(Found("_GONE.TXT", "C:\\_OLD\\").size(), 1u);
  EXPECT_EQ(Found("DEEP.TXT", "C:\\_OLD\\INNER\\").size(), 1u);
  EXPECT_EQ(FoundFiles.Count(), 3u); // not NOTREAD, OTHER (reused folder) or LIVE (live)
  const auto &table = FatDirectoryTable();
  ASSERT_EQ(table.size(), 5u); // root, _OLD, INNER, _REUSED (registered, not walked), LIVEDIR
  EXPECT_EQ(table[1].Name, "_OLD");
  EXPECT_TRUE(table[1].Deleted);
  EXPECT_TRUE(table[2].Deleted); // below a deleted folder
  EXPECT_EQ(table[3].Name, "_REUSED");
  EXPECT_FALSE(table[4].Deleted);
  const FolderEntry *inner = Drives[static_cast<std::size_t>(drive)].Folders.Find(table[2].Id);
  ASSERT_NE(inner, nullptr);
  EXPECT_TRUE(inner->Deleted);
}

TEST_F(FatScan, LiveFilesOfLiveFoldersMoveTheProgressBar) {
  CraftedFat volume(16, 1, 8192);
  volume.Put(volume.RootPosition(),
             {ShortEntry("LIVE", kDir, 3, 0), ShortEntry("\xE5GONE", kDir, 20, 0)});
  // 150 live files of 1000 bytes in LIVE; 150 more in the deleted folder _GONE, which are
  // catalogued and do not count.
  for (const std::uint32_t start : {3u, 20u}) {
    std::vector<DirEntry> entries = DotEntries(start, 0);
    for (int i = 0; i < 150; ++i)
      entries.push_back(ShortEntry(NumberedName('F', i), kArchive, 100, 1000));
    std::vector<std::uint32_t> chain;
    for (std::uint32_t c = start; c < start + 10; ++c)
      chain.push_back(c);
    for (std::size_t i = 0; i < chain.size(); ++i)
      volume.SetFat(chain[i], start == 20 ? 0 : i + 1 < chain.size() ? chain[i + 1] : 0xFFFF);
    for (std::size_t i = 0; i < entries.size(); ++i)
      volume.Put(volume.ClusterPosition(chain[i / 16]) + 32 * (i % 16), {entries[i]});
  }
  volume.Chain({20, 21, 22, 23, 24, 25, 26, 27, 28, 29}); // the deleted folder's old chain
  for (std::uint32_t c = 20; c < 30; ++c)
    volume.SetFat(c, 0);
  const int drive = fat_test::AddDrive(volume);
  Drives[static_cast<std::size_t>(drive)].TotalBytes = 4096 * 512;
  Drives[static_cast<std::size_t>(drive)].FreeBytes = 4096 * 512 - 400000;
  ScanDriveAt(drive);
  // Only the first cluster of _GONE is read (its chain is free): 14 files after "." and "..".
  EXPECT_EQ(FoundFiles.Count(), 14u);
  // 100 live files of 1000 bytes of 400000 used bytes: 25 per cent.
  EXPECT_EQ(host.progress, (std::vector<int>{0, 25, 100}));
}

// A live folder that grew into the first cluster of a folder deleted before: whichever of the
// two the walk meets first, the live folder is read to its end and the deleted one registered.
TEST_F(FatScan, LiveFolderGrownIntoADeletedFoldersClusterIsReadWhole) {
  for (const bool deleted_first : {true, false}) {
    SCOPED_TRACE(deleted_first);
    testing::ResetAll();
    CraftedFat volume(16, 1, 8192);
    const DirEntry gone = ShortEntry("\xE5OLD", kDir, 10, 0);
    const DirEntry live = ShortEntry("LIVE", kDir, 3, 0);
    volume.Put(volume.RootPosition(),
               deleted_first ? std::vector{gone, live} : std::vector{live, gone});
    volume.Chain({3, 10, 11});
    std::vector<DirEntry> entries = DotEntries(3, 0);
    while (entries.size() < 40)
      entries.push_back(ShortEntry("\xE5"
                                   "F" +
                                       std::to_string(entries.size()),
                                   kArchive, 90, 1));
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::uint32_t cluster = i < 16 ? 3 : i < 32 ? 10 : 11;
      volume.Put(volume.ClusterPosition(cluster) + 32 * (i % 16), {entries[i]});
    }
    ScanDriveAt(fat_test::AddDrive(volume));
    EXPECT_EQ(FoundFiles.Count(), 38u);
    EXPECT_EQ(Found("_F39", "C:\\LIVE\\").size(), 1u);
    ASSERT_EQ(FatDirectoryTable().size(), 3u);
    EXPECT_EQ(FatDirectoryTable()[deleted_first ? 1 : 2].Name, "_OLD");
  }
}

TEST_F(FatScan, NameAndAttributeRules) {
  CraftedFat volume(12, 1, 2048);
  std::u16string with_surrogate = u"bad";
  with_surrogate += static_cast<char16_t>(0xD800);
  with_surrogate += u"name.txt";
  std::vector<DirEntry> root = {
      ShortEntry("VOLUME  LBL", 0x08, 0, 0),
      ShortEntry("\xE5LABEL  DEL", 0x08, 30, 100), // volume label: never catalogued
      ShortEntry("\xE5RESERV TXT", 0x40 | kArchive, 30, 100),
      ShortEntry("\xE5"
                 "DEVICE TXT",
                 0x80, 30, 100),
      ShortEntry("\xE5ZERO   TXT", kArchive, 30, 0), // empty
      ShortEntry("\xE5", kArchive, 30, 100),         // one character keeps its mark (850: "Õ")
      ShortEntry("\xE5"
                 "B   \x14",
                 kArchive, 30, 100), // the 0x14 rule applies to the name
      ShortEntry("\x14"
                 "CONTROL",
                 kArchive, 30, 100),
      ShortEntry("\xE5WHAT*  TXT", kArchive, 30, 100),
      ShortEntry("\xE5"
                 "CAF\x90   TXT",
                 kArchive, 30, 100), // code page 850: "É"
  };
  root = Concat(root, LongEntries(with_surrogate, true));
  root.push_back(ShortEntry("\xE5"
                            "ADNAM~1TXT",
                            kArchive, 30, 100));
  root = Concat(root, LongEntries(u"\u65e5\u672c.txt", true)); // starts with the byte 0xE6
  root.push_back(ShortEntry("\xE5~1     TXT", kArchive, 31, 100));
  root = Concat(root, LongEntries(u"\u5f71.txt", true)); // UTF-8 starts with the byte 0xE5
  root.push_back(ShortEntry("\xE5~2     TXT", kArchive, 32, 100));
  root.push_back(ShortEntry("\xE5LAST   TXT", kArchive, 33, 100));
  volume.Put(volume.RootPosition(), root);
  ScanDriveAt(fat_test::AddDrive(volume));
  std::vector<std::string> names;
  for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
    names.push_back(FoundFiles[i].Name);
  const std::vector<std::string> expected = {
      "Õ", "_B", "_CAFÉ.TXT", "\u65e5\u672c.txt", "\u5f71.txt", "_LAST.TXT"};
  EXPECT_EQ(names, expected);
}

// The name's units are joined over all its slots before they are converted: a pair split by a
// slot boundary stays one character, a half without its partner is a "?" wherever it stands.
TEST_F(FatScan, SurrogatesArePairedAcrossSlots) {
  CraftedFat volume(12, 1, 2048);
  const std::u16string high(1, static_cast<char16_t>(0xD83D));
  const std::u16string low(1, static_cast<char16_t>(0xDE00));
  const std::u16string names[] = {
      u"Across slots" + high + low + u".txt", // the pair's halves in slots 1 and 2
      u"Across slots" + high + u"x.txt",      // a high half followed by a letter
      u"abcd" + low + u".txt",                // a low half alone
      u"tail" + high,                         // a high half at the end: a trailing "?"
  };
  std::vector<DirEntry> root;
  std::uint32_t cluster = 30;
  for (const std::u16string &name : names) {
    root = Concat(root, LongEntries(name, true));
    root.push_back(
        ShortEntry("\xE5~" + std::to_string(cluster) + "    TXT", kArchive, cluster, 100));
    ++cluster;
  }
  root.push_back(ShortEntry("\xE5LAST   TXT", kArchive, cluster, 100));
  volume.Put(volume.RootPosition(), root);
  ScanDriveAt(fat_test::AddDrive(volume));
  std::vector<std::string> found;
  for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
    found.push_back(FoundFiles[i].Name);
  EXPECT_EQ(found, (std::vector<std::string>{"Across slots😀.txt", "tail", "_LAST.TXT"}));
}

TEST_F(FatScan, NameOfOnlyPaddingEndsTheDirectory) {
  CraftedFat volume(12, 1, 2048);
  std::vector<DirEntry> root;
  DirEntry padding = LongEntries(u"x", true)[0];
  for (std::size_t offset : {1u, 3u, 5u, 7u, 9u, 14u, 16u, 18u, 20u, 22u, 24u, 28u, 30u})
    WriteLe(padding.span(), offset, 0xFFFF, 2);
  root.push_back(ShortEntry("\xE5"
                            "FIRST  TXT",
                            kArchive, 30, 100));
  root.push_back(padding);
  root.push_back(ShortEntry("\xE5"
                            "HIDDEN TXT",
                            kArchive, 31, 100)); // consumed by the piece
  root.push_back(ShortEntry("\xE5"
                            "AFTER  TXT",
                            kArchive, 32, 100));
  volume.Put(volume.RootPosition(), root);
  ScanDriveAt(fat_test::AddDrive(volume));
  ASSERT_EQ(FoundFiles.Count(), 1u);
  EXPECT_EQ(FoundFiles[0].Name, "_FIRST.TXT");
}

TEST_F(FatScan, LoopingChainsAndFoldersPointingAtEachOtherEnd) {
  for (const unsigned width : {16u, 32u}) {
    SCOPED_TRACE(width);
    testing::ResetAll();
    CraftedFat volume(width, 1, 8192);
    const std::uint64_t root = width == 32 ? volume.ClusterPosition(2) : volume.RootPosition();
    const std::uint32_t root_cluster = width == 32 ? 2 : 0;
    volume.Put(root, {ShortEntry("LOOP", kDir, 3, 0), ShortEntry("A", kDir, 10, 0)});
    // LOOP's chain runs 3 → 4 → 3; each cluster ends with a full slot so the walk goes on.
    volume.SetFat(3, 4);
    volume.SetFat(4, 3);
    std::vector<DirEntry> first = DotEntries(3, root_cluster);
    while (first.size() < 15)
      first.push_back(ShortEntry("PAD" + std::to_string(first.size()), kArchive, 90, 1));
    first.push_back(ShortEntry("\xE5"
                               "ONE    TXT",
                               kArchive, 40, 100));
    std::vector<DirEntry> second;
    while (second.size() < 15)
      second.push_back(ShortEntry("PAD" + std::to_string(second.size() + 20), kArchive, 90, 1));
    second.push_back(ShortEntry("\xE5TWO    TXT", kArchive, 41, 100));
    volume.Put(volume.ClusterPosition(3), first);
    volume.Put(volume.ClusterPosition(4), second);
    // A holds B, B holds A again and the root; both are walked once.
    volume.Chain({10});
    volume.Chain({11});
    volume.Put(
        volume.ClusterPosition(10),
        Concat(DotEntries(10, root_cluster),
               {ShortEntry("B", kDir, 11, 0), ShortEntry("\xE5IN A   TXT", kArchive, 42, 100)}));
    volume.Put(volume.ClusterPosition(11),
               Concat(DotEntries(11, 10),
                      {ShortEntry("BACK", kDir, 10, 0), ShortEntry("TOP", kDir, root_cluster, 0),
                       ShortEntry("\xE5IN B   TXT", kArchive, 43, 100)}));
    ScanDriveAt(fat_test::AddDrive(volume));
    EXPECT_EQ(Found("_ONE.TXT", "C:\\LOOP\\").size(), 1u);
    EXPECT_EQ(Found("_TWO.TXT", "C:\\LOOP\\").size(), 1u);
    EXPECT_EQ(Found("_IN A.TXT", "C:\\A\\").size(), 1u);
    EXPECT_EQ(Found("_IN B.TXT", "C:\\A\\B\\").size(), 1u);
    EXPECT_EQ(FoundFiles.Count(), 4u);
    EXPECT_EQ(FatDirectoryTable().size(), 4u); // root, LOOP, A, B
  }
}

TEST_F(FatScan, DeepNestingKeepsTheInnermostTwentyFolders) {
  CraftedFat volume(16, 1, 8192);
  constexpr std::uint32_t kDepth = 3000; // far deeper than any real volume
  volume.Put(volume.RootPosition(), {ShortEntry("D3", kDir, 3, 0)});
  for (std::uint32_t cluster = 3; cluster < 3 + kDepth; ++cluster) {
    volume.Chain({cluster});
    std::vector<DirEntry> entries = DotEntries(cluster, cluster - 1);
    if (cluster + 1 < 3 + kDepth)
      entries.push_back(ShortEntry(NumberedName('D', cluster + 1), kDir, cluster + 1, 0));
    else
      entries.push_back(ShortEntry("\xE5"
                                   "BOTTOM TXT",
                                   kArchive, 5000, 10));
    // After the folder below: found once the walk comes back up to this folder.
    std::string file = std::string("\xE5").append(NumberedName('F', cluster));
    file.resize(8, ' ');
    entries.push_back(ShortEntry(file + "TXT", kArchive, 5000, 10));
    volume.Put(volume.ClusterPosition(cluster), entries);
  }
  ScanDriveAt(fat_test::AddDrive(volume));
  ASSERT_EQ(FoundFiles.Count(), kDepth + 1);
  std::string expected = "C:\\";
  for (std::uint32_t d = 3 + kDepth - 20; d < 3 + kDepth; ++d)
    expected += NumberedName('D', d) + "\\";
  EXPECT_EQ(FoundFiles[0].Path, expected.substr(0, 255));
  EXPECT_EQ(FoundFiles[0].Name, "_BOTTOM.TXT");
  // Every folder's file after the folder below it, innermost first.
  for (std::uint32_t cluster = 3; cluster < 3 + kDepth; ++cluster)
    EXPECT_EQ(FoundFiles[3 + kDepth - cluster].Name,
              std::string("_").append(NumberedName('F', cluster)).append(".TXT"));
}

TEST_F(FatScan, BadBootSectors) {
  {
    CraftedFat volume(16, 1, 8192);
    WriteLe(volume.Span(0, 512), 13, 0, 1); // 0 sectors per cluster
    EXPECT_EQ(ScanDriveAt(fat_test::AddDrive(volume)), 0);
    EXPECT_TRUE(host.Logged(" Sector Per Cluster - Zero"));
    EXPECT_EQ(FoundFiles.Count(), 0u);
  }
  testing::ResetAll();
  {
    CraftedFat volume(16, 1, 8192);
    volume.Put(volume.RootPosition(), {ShortEntry("\xE5"
                                                  "FILE   TXT",
                                                  kArchive, 30, 100)});
    WriteLe(volume.Span(0, 512), 11, 0, 2); // 0 bytes per sector: every position is 0
    EXPECT_EQ(ScanDriveAt(fat_test::AddDrive(volume)), 1);
    for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
      EXPECT_EQ(FoundFiles[i].Status, 0);
  }
  testing::ResetAll();
  {
    CraftedFat volume(32, 1, 4096);
    WriteLe(volume.Span(0, 512), 44, 0, 4); // root cluster 0: outside the data region
    EXPECT_EQ(ScanDriveAt(fat_test::AddDrive(volume)), 1);
    EXPECT_EQ(FoundFiles.Count(), 0u);
    EXPECT_EQ(FatDirectoryTable().size(), 1u);
  }
}

} // namespace
} // namespace vantrel
