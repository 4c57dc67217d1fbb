// The MFT scan on hand-made volumes: which records are listed, their names, paths, sizes,
// statuses and locations, the folder list, the progress display, Stop and the error boxes.
#include "engine/ntfs_scan.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

#include "engine/admin_dump.h"
#include "engine/drive_list.h"
#include "engine/ntfs_unit.h"
#include "engine/records.h"
#include "platform/letter_table.h"
#include "tests/kit/ntfs_image.h"
#include "tests/support/faulty_image.h"
#include "tests/support/recording_host.h"
#include "tests/support/test_volumes.h"

namespace vantrel {
namespace {

using testing::NtfsImage;
using testing::RunSpec;

constexpr std::uint16_t kFile = 0x0000; // deleted file
constexpr std::uint16_t kLiveFile = 0x0001;
constexpr std::uint16_t kDeletedDir = 0x0002;
constexpr std::uint16_t kLiveDir = 0x0003;
constexpr std::int64_t kNtfsTime2020 = 132223104000000000; // 2020-01-01 00:00:00 UTC
constexpr double kDateTime2020 = 43831.0;

class NtfsScan : public ::testing::Test {
protected:
  void SetUp() override { testing::ResetAll(); }
  void TearDown() override { testing::ResetAll(); }

  std::int32_t Scan(NtfsImage &image) {
    ScanDrive = testing::AddMemoryDrive(image.Finish(), "NTFS");
    return ScanNtfsVolume();
  }

  const FoundFile *Found(std::int32_t entry) const {
    for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
      if (FoundFiles[i].EntryNo == entry)
        return &FoundFiles[i];
    return nullptr;
  }

  testing::RecordingHost host;
};

// A deleted file record with one name.
std::vector<std::byte> File(const NtfsImage &image, std::uint32_t parent,
                            std::u16string_view name) {
  return image.NewRecord(kFile).FileName(parent, name, 1).Resident(kAttrData, {}).Build();
}

TEST_F(NtfsScan, ListsDeletedFilesWithNamesPathsAndLocations) {
  NtfsImage image({.mft_records = 128});
  image.Put(16, image.NewRecord(kFile)
                    .StandardInformation(kNtfsTime2020, kNtfsTime2020 + 864000000000)
                    .FileName(5, u"empty.txt", 1)
                    .Resident(kAttrData, {})
                    .Build());
  image.Put(17, image.NewRecord(kFile)
                    .FileName(5, u"resident.txt", 1)
                    .Resident(kAttrData, testing::Bytes("hello"))
                    .Build());
  image.Put(18, image.NewRecord(kDeletedDir).FileName(5, u"olddir", 1).Build());
  image.Put(19, File(image, 18, u"inside.txt"));
  image.Put(20,
            image.NewRecord(kFile).FileName(5, u"DOSONLY.TXT", 2).Resident(kAttrData, {}).Build());
  image.Put(21, image.NewRecord(kFile)
                    .FileName(5, u"LONGNA~1.TXT", 2)
                    .FileName(5, u"Long Name.txt", 1)
                    .Resident(kAttrData, {})
                    .Build());
  image.Put(22, image.NewRecord(kFile)
                    .FileName(5, u"win32", 1)
                    .FileName(5, u"posix", 0)
                    .FileName(5, u"odd namespace", 7)
                    .Resident(kAttrData, {})
                    .Build());
  image.Put(27, image.NewRecord(kFile)
                    .FileName(5, u"first win32", 1)
                    .FileName(5, u"second win32", 1)
                    .Resident(kAttrData, {})
                    .Build());
  image.Put(23, File(image, 5, u" \t "));
  image.Put(24, image.NewRecord(kLiveFile).FileName(5, u"live.txt", 1).Build());
  image.Put(25, File(image, 5, u"in use by the bitmap.txt"), 1);
  image.Put(26, File(image, 5, u"\u65E5\u672C\u8A9E.txt"));
  image.Put(30, image.NewRecord(kLiveFile).FileName(5, u"reuser.dat", 1).Build());
  image.Put(31, File(image, 30, u"orphan.txt"));
  image.Put(32, File(image, 33, u"lost parent.txt")); // record 33 has no "FILE"
  image.Put(34, image.NewRecord(kLiveDir).FileName(5, u"Docs", 1).Build());
  image.Put(35, image.NewRecord(kLiveDir).FileName(34, u"Old", 1).Build());
  image.Put(36, File(image, 35, u"a.txt"));
  image.Put(37, File(image, 35, u"b.txt"));
  image.Put(38, image.NewRecord(kFile)
                    .FileName(5, u"stream only", 1)
                    .Resident(kAttrData, testing::Bytes("x"), u"ads")
                    .Build());
  image.Put(100, File(image, 5, u"at one hundred.txt"));
  EXPECT_EQ(Scan(image), 1);
  // The boot sector and the record count stay behind for the administrator's dump; the MFT's
  // own record is released.
  const LetterEntry *letter = FindLetter(Drives[ScanDrive].Letter);
  EXPECT_TRUE(
      std::equal(Ntfs().NtfsBoot.begin(), Ntfs().NtfsBoot.end(), letter->where.memory->begin()));
  EXPECT_EQ(Ntfs().MftRecordCount, 128u);
  EXPECT_TRUE(Ntfs().MftRecord0.empty());

  struct Expected {
    std::int32_t entry;
    const char *name;
    const char *path;
    std::int64_t size;
    int status;
    std::int32_t parent;
  };
  const Expected listed[] = {
      {16, "empty.txt", "C:\\", 0, 100, 5},
      {17, "resident.txt", "C:\\", 5, 100, 5},
      {19, "inside.txt", "C:\\olddir\\", 0, 100, 18},
      {20, "DOSONLY.TXT", "C:\\", 0, 100, 5},
      {21, "Long Name.txt", "C:\\", 0, 100, 5},
      {22, "posix", "C:\\", 0, 100, 5},
      {26, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", "C:\\", 0, 100, 5},
      {27, "first win32", "C:\\", 0, 100, 5},
      {31, "orphan.txt", "C:\\Deleted 30\\", 0, 100, 30},
      {32, "lost parent.txt", "Error", 0, 100, 33},
      {36, "a.txt", "C:\\Docs\\Old\\", 0, 100, 35},
      {37, "b.txt", "C:\\Docs\\Old\\", 0, 100, 35},
      {38, "stream only", "C:\\", 0, 0, 5},
      {100, "at one hundred.txt", "C:\\", 0, 100, 5},
  };
  ASSERT_EQ(FoundFiles.Count(), std::size(listed));
  for (const Expected &e : listed) {
    const FoundFile *file = Found(e.entry);
    ASSERT_NE(file, nullptr) << e.entry;
    EXPECT_EQ(file->Name, e.name) << e.entry;
    EXPECT_EQ(file->Path, e.path) << e.entry;
    EXPECT_EQ(file->Size, e.size) << e.entry;
    EXPECT_EQ(file->Status, e.status) << e.entry;
    EXPECT_EQ(file->ParentId, e.parent) << e.entry;
    EXPECT_EQ(file->FileSystem, "NTFS");
    EXPECT_EQ(file->DriveLetter, 'c');
    EXPECT_EQ(file->DriveIndex, ScanDrive);
    EXPECT_EQ(file->Checked, 0);
    const std::uint64_t byte = image.RecordByte(static_cast<std::uint32_t>(e.entry));
    EXPECT_EQ(file->EntryCluster, static_cast<std::int64_t>(byte / 4096)) << e.entry;
    EXPECT_EQ(file->EntryOffset, static_cast<std::int32_t>(byte % 4096)) << e.entry;
  }
  EXPECT_DOUBLE_EQ(Found(16)->Created, kDateTime2020);
  EXPECT_DOUBLE_EQ(Found(16)->Modified, kDateTime2020 + 1);
  EXPECT_EQ(Found(17)->Created, 0);

  // Folders: each once, the deleted ones marked, the reused one under the root.
  struct Folder {
    std::int32_t id;
    const char *name;
    std::int32_t parent;
    bool deleted;
  };
  const Folder folders[] = {{18, "olddir", 5, true},
                            {30, "Deleted 30", 5, true},
                            {35, "Old", 34, false},
                            {34, "Docs", 5, false}};
  const FolderList &list = Drives[ScanDrive].Folders;
  ASSERT_EQ(list.size(), std::size(folders));
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].Id, folders[i].id);
    EXPECT_EQ(list[i].Name, folders[i].name);
    EXPECT_EQ(list[i].ParentId, folders[i].parent);
    EXPECT_EQ(list[i].Deleted, folders[i].deleted);
    EXPECT_EQ(list[i].DriveLetter, 'c');
    EXPECT_EQ(list[i].FileSystem, "NTFS");
  }
  // The panel moves only when a file is found at a multiple of 100.
  EXPECT_EQ(host.file_count_panel, "Files: 14");
  EXPECT_EQ(host.progress, (std::vector<int>{0, 100 * 100 / 128, 100}));
  EXPECT_TRUE(host.boxes.empty());
}

TEST_F(NtfsScan, PathsKeepTheTwentyInnermostFolders) {
  NtfsImage image({.mft_records = 128});
  // Folders f01 (under the root) to f23, each inside the one before.
  for (std::uint32_t level = 1; level <= 23; ++level) {
    const std::uint32_t parent = level == 1 ? 5 : 40 + level - 1;
    const std::u16string name = {u'f', static_cast<char16_t>(u'0' + level / 10),
                                 static_cast<char16_t>(u'0' + level % 10)};
    image.Put(40 + level, image.NewRecord(kLiveDir).FileName(parent, name, 1).Build());
  }
  image.Put(16, File(image, 40 + 20, u"at twenty.txt"));
  image.Put(17, File(image, 40 + 23, u"deep.txt"));
  // Two deleted folders that name each other as parent.
  image.Put(70, image.NewRecord(kDeletedDir).FileName(71, u"ping", 1).Build());
  image.Put(71, image.NewRecord(kDeletedDir).FileName(70, u"pong", 1).Build());
  image.Put(18, File(image, 70, u"loop.txt"));
  ASSERT_EQ(Scan(image), 1);
  std::ostringstream twenty;
  twenty << "C:\\" << std::setfill('0');
  for (int level = 1; level <= 20; ++level)
    twenty << 'f' << std::setw(2) << level << '\\';
  EXPECT_EQ(Found(16)->Path, twenty.str());
  std::ostringstream deep;
  deep << "C:\\" << std::setfill('0');
  for (int level = 4; level <= 23; ++level)
    deep << 'f' << std::setw(2) << level << '\\';
  EXPECT_EQ(Found(17)->Path, deep.str());
  const std::string &loop = Found(18)->Path;
  EXPECT_EQ(std::count(loop.begin(), loop.end(), '\\'), 21);
  EXPECT_TRUE(loop.ends_with("pong\\ping\\"));
}

// Records 0 to 4 are system files, never a folder: a folder naming one as its parent hangs, like
// a folder whose parent record now holds a file, under "Deleted n" in the root. (The image has
// no records 1 to 4 at all.)
TEST_F(NtfsScan, FolderChainsReachingSystemRecordsEndUnderDeletedFolders) {
  NtfsImage image({});
  image.Put(40, image.NewRecord(kLiveDir).FileName(3, u"Top", 1).Build());
  image.Put(41, image.NewRecord(kLiveDir).FileName(40, u"Inner", 1).Build());
  image.Put(42, image.NewRecord(kDeletedDir).FileName(0, u"Gone", 1).Build());
  image.Put(16, File(image, 41, u"deep.txt"));
  image.Put(17, File(image, 40, u"top.txt"));
  image.Put(18, File(image, 42, u"gone.txt"));
  image.Put(19, File(image, 2, u"own parent below five.txt"));
  ASSERT_EQ(Scan(image), 1);
  const std::pair<std::int32_t, const char *> paths[] = {
      {16, "C:\\Deleted 3\\Top\\Inner\\"},
      {17, "C:\\Deleted 3\\Top\\"},
      {18, "C:\\Deleted 0\\Gone\\"},
      {19, "C:\\"}, // a file's own parent below 5 puts it in the root
  };
  for (const auto &[entry, path] : paths) {
    ASSERT_NE(Found(entry), nullptr) << entry;
    EXPECT_EQ(Found(entry)->Path, path) << entry;
  }
  const FolderList &folders = Drives[ScanDrive].Folders;
  for (const std::int32_t system : {0, 3}) {
    const FolderEntry *folder = folders.Find(system);
    ASSERT_NE(folder, nullptr) << system;
    EXPECT_EQ(folder->Name, "Deleted " + std::to_string(system));
    EXPECT_EQ(folder->ParentId, 5);
    EXPECT_TRUE(folder->Deleted);
  }
  EXPECT_EQ(folders.Find(40)->ParentId, 3);
  EXPECT_EQ(folders.size(), 5u); // Inner, Top, Deleted 3, Gone, Deleted 0
}

TEST_F(NtfsScan, StatusIsTheShareOfFreeClusters) {
  NtfsImage image({});
  struct Case {
    std::u16string name;
    std::vector<RunSpec> runs;
    std::uint64_t used; // clusters marked in use from the first run's LCN
    std::uint16_t flags;
    int status;
  };
  const Case cases[] = {
      {u"all free", {{8, 100}}, 0, 0, 100},
      {u"all used", {{8, 110}}, 8, 0, 0},
      {u"three free of eight", {{8, 120}}, 5, 0, 38},
      {u"one free of eight", {{8, 130}}, 7, 0, 12},
      {u"only sparse", {{32, -1}}, 0, 0, 0},
      {u"sparse between halves", {{2, 140}, {14, -1}, {2, 142}}, 1, 0, 75},
      {u"encrypted", {{4, 150}}, 0, 0x4000, -3},
  };
  std::uint32_t number = 16;
  for (const Case &c : cases) {
    image.MarkUsed(static_cast<std::uint64_t>(c.runs[0].lcn < 0 ? 0 : c.runs[0].lcn), c.used);
    image.Put(number++, image.NewRecord(kFile)
                            .FileName(5, c.name, 1)
                            .NonResident(kAttrData, c.runs, 12345, c.flags)
                            .Build());
  }
  image.MarkFree(0, 0);
  ASSERT_EQ(Scan(image), 1);
  ASSERT_EQ(FoundFiles.Count(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(FoundFiles[i].Status, cases[i].status) << i;
    EXPECT_EQ(FoundFiles[i].Size, 12345) << i;
  }
}

TEST_F(NtfsScan, BitmapWindowFollowsClustersAcrossTheVolume) {
  // 512-byte clusters: 20,000 clusters take a cluster bitmap of five clusters, each covering
  // 4096 clusters of the volume.
  NtfsImage image({.cluster_size = 512, .clusters = 20000, .mft_lcn = 64});
  image.MarkUsed(9000, 4);
  image.MarkUsed(19996, 2);
  image.Put(16, image.NewRecord(kFile)
                    .FileName(5, u"spread", 1)
                    .NonResident(kAttrData, {{4, 500}, {8, 9000}, {4, 19996}}, 8000)
                    .Build());
  ASSERT_EQ(Scan(image), 1);
  ASSERT_EQ(FoundFiles.Count(), 1u);
  EXPECT_EQ(FoundFiles[0].Status, 62); // 10 free of 16 = 62.5, rounded to even

  // Windows of one and two clusters, reloaded as the clusters wander, count as the whole
  // bitmap does, across their edges too.
  NtfsVolume volume;
  ASSERT_TRUE(volume.OpenNtfsVolume(ScanDrive) && volume.LoadMft());
  const std::pair<std::uint64_t, std::uint64_t> ranges[] = {
      {0, 20000}, {8990, 20}, {19990, 10}, {4090, 10}, {8190, 4}, {12000, 100}, {100, 1}};
  const auto counts = [&](std::size_t most_bytes) {
    BitmapWindow window(volume, most_bytes);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> free_and_used;
    for (const auto &[lcn, count] : ranges) {
      std::uint64_t free = 0;
      std::uint64_t used = 0;
      EXPECT_TRUE(window.Count(lcn, count, free, used)) << lcn;
      free_and_used.emplace_back(free, used);
    }
    return free_and_used;
  };
  const auto whole = counts(BitmapWindow::kMostBytes);
  EXPECT_EQ(whole[1], std::make_pair(std::uint64_t{16}, std::uint64_t{4}));
  EXPECT_EQ(whole[2], std::make_pair(std::uint64_t{8}, std::uint64_t{2}));
  EXPECT_EQ(whole[0].first + whole[0].second, 20000u);
  EXPECT_EQ(counts(512), whole);
  EXPECT_EQ(counts(1024), whole);
}

TEST_F(NtfsScan, ClustersOfOneHundredTwentyEightKibibytes) {
  // Above 64 KiB the boot sector stores the cluster as a negative power of two: 0xF8 here.
  constexpr std::uint32_t kCluster = 128 * 1024;
  NtfsImage image({.cluster_size = kCluster, .clusters = 40});
  image.MarkUsed(21, 1);
  image.Put(16, image.NewRecord(kFile)
                    .FileName(5, u"large clusters.bin", 1)
                    .NonResident(kAttrData, {{3, 20}}, 300000)
                    .Build());
  auto bytes = image.Finish();
  ASSERT_EQ((*bytes)[13], std::byte{0xF8});
  ScanDrive = testing::AddMemoryDrive(bytes, "NTFS");
  ASSERT_EQ(ScanNtfsVolume(), 1);
  EXPECT_TRUE(host.boxes.empty());
  ASSERT_EQ(FoundFiles.Count(), 1u);
  const FoundFile &file = FoundFiles[0];
  EXPECT_EQ(file.Name, "large clusters.bin");
  EXPECT_EQ(file.Size, 300000);
  EXPECT_EQ(file.Status, 67); // 2 of its 3 clusters free
  const std::uint64_t byte = image.RecordByte(16);
  EXPECT_EQ(file.EntryCluster, static_cast<std::int64_t>(byte / kCluster));
  EXPECT_EQ(file.EntryOffset, static_cast<std::int32_t>(byte % kCluster));
  // The administrator's dump finds the record from the same geometry, and so does the drive list.
  std::vector<std::byte> dump;
  ASSERT_TRUE(ReadMftRecordDump(file, dump));
  EXPECT_TRUE(std::equal(dump.begin(), dump.end(), bytes->begin() + static_cast<long>(byte)));
  EXPECT_EQ(ReadVolumeFigures(*FindLetter(Drives[ScanDrive].Letter)).cluster_size, kCluster);
}

TEST_F(NtfsScan, UnreadableClusterBitmapCountsNothing) {
  NtfsImage image({});
  image.Put(
      16,
      image.NewRecord(kFile).FileName(5, u"f", 1).NonResident(kAttrData, {{8, 100}}, 10).Build());
  auto bytes = image.Finish();
  std::memcpy(bytes->data() + image.RecordByte(6), "BAAD", 4);
  ScanDrive = testing::AddMemoryDrive(bytes, "NTFS");
  ASSERT_EQ(ScanNtfsVolume(), 1);
  ASSERT_EQ(FoundFiles.Count(), 1u);
  EXPECT_EQ(FoundFiles[0].Status, 0);
}

TEST_F(NtfsScan, DamagedRecordsAreSkipped) {
  NtfsImage image({});
  image.Put(16, File(image, 5, u"before.txt"));
  auto zero_length = File(image, 5, u"zero length.txt");
  WriteLe(zero_length, 56 + 4, 0, 4);
  image.Put(17, zero_length);
  auto bad_fixups = File(image, 5, u"bad fixups.txt");
  WriteLe(bad_fixups, 6, 40, 2);
  image.Put(18, bad_fixups);
  auto runs_past_end = image.NewRecord(kFile)
                           .FileName(5, u"runs past end.txt", 1)
                           .NonResident(kAttrData, {{4, 100}}, 10)
                           .Build();
  // The $DATA's run list offset points past the record.
  WriteLe(runs_past_end, 56 + 104 + 32, 2000, 2);
  image.Put(19, runs_past_end);
  image.Put(20, File(image, 5, u"after.txt"));
  ASSERT_EQ(Scan(image), 1);
  ASSERT_EQ(FoundFiles.Count(), 2u);
  EXPECT_EQ(FoundFiles[0].Name, "before.txt");
  EXPECT_EQ(FoundFiles[1].Name, "after.txt");
  EXPECT_TRUE(host.boxes.empty());
}

// A bad sector in the MFT costs the record that lies in it and no other, although the pieces
// and windows the scan reads hold many records each.
TEST_F(NtfsScan, ABadSectorInTheMftLosesOnlyItsRecord) {
  // Three pieces of the record stream: the bad sector lies in one read ahead of the scan.
  NtfsImage image({.clusters = 1024, .mft_records = 3000});
  for (std::uint32_t n = 16; n < 3000; ++n)
    image.Put(n, File(image, 5, u"file" + std::u16string(1, static_cast<char16_t>(u'a' + n % 26))));
  const auto bytes = image.Finish();
  auto reads = std::make_shared<testing::FaultyImage>(bytes);
  reads->FailSector(image.RecordByte(2070) / 512 + 1); // the second half of record 2070
  ScanDrive = testing::AddMemoryDrive(bytes, "NTFS", reads);
  ASSERT_EQ(ScanNtfsVolume(), 1);
  EXPECT_EQ(FoundFiles.Count(), 2983u);
  for (std::int32_t n = 2060; n < 2080; ++n)
    EXPECT_EQ(Found(n) != nullptr, n != 2070) << n;
}

TEST_F(NtfsScan, HugeSizesAndUncoveredVcnsStayBounded) {
  NtfsImage image({});
  // Claims 2^62 clusters and an exabyte of data, with runs for 4 of them.
  image.Put(16, image.NewRecord(kFile)
                    .FileName(5, u"huge", 1)
                    .NonResidentRaw(kAttrData, testing::EncodeRuns({{4, 100}}), 0,
                                    std::int64_t{1} << 62, std::uint64_t{1} << 60)
                    .Build());
  // A sparse run as long as the VCN range allows.
  image.Put(17, image.NewRecord(kFile)
                    .FileName(5, u"endless hole", 1)
                    .NonResidentRaw(kAttrData, testing::EncodeRuns({{std::uint64_t{1} << 55, -1}}),
                                    0, (std::int64_t{1} << 55) - 1, std::uint64_t{1} << 62)
                    .Build());
  ASSERT_EQ(Scan(image), 1);
  ASSERT_EQ(FoundFiles.Count(), 2u);
  EXPECT_EQ(FoundFiles[0].Size, std::int64_t{1} << 60);
  EXPECT_EQ(FoundFiles[0].Status, 100);
  EXPECT_EQ(FoundFiles[1].Status, 0);
}

TEST_F(NtfsScan, StopKeepsTheFilesFoundSoFar) {
  NtfsImage image({});
  for (std::uint32_t n = 16; n < 64; ++n)
    image.Put(n, File(image, 5, u"file"));
  host.on_pump = [](int pumps) {
    if (pumps == 30)
      StopRequested = true;
  };
  ASSERT_EQ(Scan(image), 1);
  // Records 0 to 28 were looked at before the 30th pump: files 16 to 28.
  EXPECT_EQ(FoundFiles.Count(), 13u);
  EXPECT_EQ(host.pumps, 30);
}

TEST_F(NtfsScan, ErrorBoxesWhenTheMftCannotBeUsed) {
  struct Case {
    const char *what;
    void (*damage)(NtfsImage &);
    const char *box;
    bool logged; // the box's text is also a line of the log
  };
  const Case cases[] = {
      {"record 0 without FILE",
       [](NtfsImage &image) {
         auto record = image.NewRecord(1).Build();
         std::memcpy(record.data(), "\0\0\0\0", 4);
         image.OverrideRecord0(record);
       },
       "Cannot load MFT", false},
      {"no MFT bitmap", [](NtfsImage &image) { image.DropMftBitmap(); },
       "error in MFT AttributeBitmap", true},
  };
  for (const Case &c : cases) {
    testing::ResetAll();
    host.boxes.clear();
    host.log.clear();
    NtfsImage image({});
    image.Put(16, File(image, 5, u"file"));
    c.damage(image);
    EXPECT_EQ(Scan(image), 1) << c.what;
    ASSERT_EQ(host.boxes.size(), 1u) << c.what;
    EXPECT_EQ(host.boxes[0].text, c.box);
    EXPECT_EQ(host.boxes[0].kind, kError);
    EXPECT_EQ(host.Logged(c.box), c.logged) << c.what;
    EXPECT_EQ(FoundFiles.Count(), 0u) << c.what;
  }
}

TEST_F(NtfsScan, UnreadableDriveYieldsZero) {
  NtfsImage image({});
  auto bytes = image.Finish();
  std::fill(bytes->begin(), bytes->begin() + 512, std::byte{0});
  ScanDrive = testing::AddMemoryDrive(bytes, "NTFS");
  EXPECT_EQ(ScanNtfsVolume(), 0);
  EXPECT_EQ(FoundFiles.Count(), 0u);
}

TEST_F(NtfsScan, DriveListFreeBytesComeFromTheClusterBitmap) {
  // Used: the boot cluster, the bitmap's cluster, 16 MFT clusters and 30 more of 250. The
  // bitmap's last byte also holds six bits past the volume's end, which do not count.
  NtfsImage image({.clusters = 250});
  image.MarkUsed(200, 30);
  auto bytes = image.Finish();
  const int index = testing::AddMemoryDrive(bytes, "NTFS");
  Ntfs().NtfsBoot.fill(std::byte{0x33});
  const VolumeFigures figures = ReadVolumeFigures(*FindLetter(Drives[index].Letter));
  EXPECT_EQ(figures.cluster_size, 4096);
  EXPECT_EQ(figures.total_bytes, 250 * 4096);
  EXPECT_EQ(figures.free_bytes, (250 - 1 - 1 - 16 - 30) * 4096);
  EXPECT_EQ(Ntfs().NtfsBoot[0], std::byte{0x33});

  // A cluster bitmap that cannot be read gives no free space rather than a wrong one.
  std::memcpy(bytes->data() + image.RecordByte(6), "BAAD", 4);
  EXPECT_EQ(ReadVolumeFigures(*FindLetter(Drives[index].Letter)).free_bytes, 0);
}

TEST_F(NtfsScan, RecordsLargerThanTheirClustersGiveOneErrorBox) {
  // Boot value 0xF3 with 4096-byte clusters: 8192-byte records, but one cluster read per record.
  NtfsImage image({});
  image.Put(16, File(image, 5, u"unreachable"));
  auto bytes = image.Finish();
  WriteLe(*bytes, 64, 0xF3, 1);
  ScanDrive = testing::AddMemoryDrive(bytes, "NTFS");
  EXPECT_EQ(ScanNtfsVolume(), 1);
  EXPECT_EQ(FoundFiles.Count(), 0u);
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.boxes[0].text, "ReadFileRecord Error0||8192||1||512||8");
  EXPECT_TRUE(host.Logged("ReadFileRecord Error0||8192||1||512||8"));
}

} // namespace
} // namespace vantrel
