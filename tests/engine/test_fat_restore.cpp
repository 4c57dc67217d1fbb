// Recovery quality and restore of FAT files: the status table, restored bytes of real images,
// the cluster-following rules, stop, progress, destination names and failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "engine/fat_unit.h"
#include "engine/undelete_unit.h"
#include "tests/engine/test_fat_support.h"
#include "tests/support/faulty_image.h"
#include "tests/support/recording_host.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using fat_test::CraftedFat;
using fat_test::DirEntry;
using fat_test::Found;
using fat_test::LongEntries;
using fat_test::ShortEntry;

constexpr std::uint8_t kDir = 0x10;
constexpr std::uint8_t kArchive = 0x20;

// Fills clusters [from, to) with their own number (16-bit, repeated), so that a restored file
// tells which clusters it was made of.
void MarkClusters(CraftedFat &volume, std::uint32_t from, std::uint32_t to) {
  for (std::uint32_t n = from; n < to; ++n) {
    auto cluster = volume.Span(volume.ClusterPosition(n), volume.ClusterBytes());
    for (std::size_t i = 0; i + 1 < cluster.size(); i += 2)
      WriteLe(cluster, i, n, 2);
  }
}

std::vector<std::uint32_t> ClustersIn(const std::vector<std::byte> &bytes, std::size_t cluster) {
  std::vector<std::uint32_t> clusters;
  for (std::size_t at = 0; at < bytes.size(); at += cluster)
    clusters.push_back(*LeReader(bytes.data(), bytes.size()).U16(at));
  return clusters;
}

// A found file for a deleted entry that Record writes to the first root slot of volume, through
// a raw write so that readers a restore run keeps open see it as any change of the disk.
FoundFile Record(CraftedFat &volume, int drive, std::uint32_t start, std::int64_t size,
                 const std::string &name) {
  volume.Put(volume.RootPosition(),
             {ShortEntry("\xE5ILE    BIN", kArchive, start, static_cast<std::uint32_t>(size))});
  const auto sector = volume.Span(volume.RootPosition(), 512);
  const std::vector<std::byte> bytes(sector.begin(), sector.end());
  TBuffer writer(Drives[static_cast<std::size_t>(drive)].Letter, 1);
  EXPECT_EQ(writer.WriteRawSectors(1, bytes.data(),
                                   static_cast<std::int64_t>(volume.RootPosition() / 512)),
            512);
  FoundFile file;
  file.DriveIndex = drive;
  file.SetFileSystem(Drives[static_cast<std::size_t>(drive)].FileSystem);
  file.DriveLetter = Drives[static_cast<std::size_t>(drive)].Letter;
  file.StartCluster = start;
  file.Size = size;
  file.SetName(name);
  file.SetPath("C:\\");
  return file;
}

class FatRestore : public ::testing::Test {
protected:
  void SetUp() override {
    testing::ResetAll();
    SaveFolder = (out_.path() / "out").string();
    fs::create_directories(SaveFolder);
    BeginRestoreRun();
  }
  void TearDown() override {
    SaveFolder.clear();
    testing::ResetAll();
  }
  std::vector<std::byte> Restored(const std::string &relative) {
    return testing::ReadFileBytes(fs::path(SaveFolder) / relative);
  }
  testing::RecordingHost host;
  testing::TempDir out_;
};

TEST_F(FatRestore, QualityIsTheShareOfFreeClustersRoundedHalfToEven) {
  CraftedFat volume(16, 1, 8192);
  struct Case {
    const char *what;
    std::vector<std::uint32_t> used; // clusters in use after the first cluster 100
    bool first_used;
    std::int64_t size;
    int status;
  };
  const Case cases[] = {
      {"one byte, free", {}, false, 1, 100},
      {"one cluster, next used: n = 2, k = 1", {101}, false, 512, 50},
      {"ten clusters, fourth used", {103}, false, 10 * 512 - 1, 30},
      {"exact ten clusters: n = 11", {103}, false, 10 * 512, 27},
      {"k = 1 of 8: 12.5 rounds to 12", {101}, false, 7 * 512, 12},
      {"k = 3 of 8: 37.5 rounds to 38", {103}, false, 7 * 512, 38},
      {"first cluster in use", {}, true, 5000, 0},
      {"long free run", {}, false, 40 * 512, 100},
      // Clusters 100 to 4101 are free up to the volume's end; the rest of the 4 GiB does not
      // exist, so the share is tiny.
      {"size past the end of the volume", {}, false, 0xFFFFFFFF, 0},
  };
  const int drive = fat_test::AddDrive(volume);
  Drives[static_cast<std::size_t>(drive)].TotalBytes = 4100 * 512; // the last cluster is 4101
  ScanDrive = drive;
  for (const Case &c : cases) {
    for (std::uint32_t n = 100; n < 200; ++n)
      volume.SetFat(n, 0);
    for (std::uint32_t n : c.used)
      volume.SetFat(n, 0xFFFF);
    if (c.first_used)
      volume.SetFat(100, 0xFFFF);
    TBuffer table('c', 64); // a fresh window sees the changed table
    ReadFatBoot(table);
    EXPECT_EQ(CheckRecoveryQuality(table, 100, c.size), c.status) << c.what;
  }
  TBuffer table('c', 64);
  WriteLe(FatBoot, 11, 0, 2);
  EXPECT_EQ(CheckRecoveryQuality(table, 100, 10), 0);
  EXPECT_TRUE(host.Logged("Division by Zero - CheckRecoveryQuality - 1"));
  WriteLe(FatBoot, 11, 512, 2);
  WriteLe(FatBoot, 13, 0, 1);
  EXPECT_EQ(CheckRecoveryQuality(table, 100, 10), 0);
  EXPECT_TRUE(host.Logged("Division by Zero - CheckRecoveryQuality - 2"));
}

TEST_F(FatRestore, FollowsFreeClustersAndNeverWritesTheSource) {
  CraftedFat volume(16, 1, 8192);
  MarkClusters(volume, 2, 5010);
  for (std::uint32_t n : {40u, 41u, 43u, 50u})
    volume.SetFat(n, 0xFFFF);
  const int drive = fat_test::AddDrive(volume);
  // 5000 data clusters: the last one is cluster 5001.
  Drives[static_cast<std::size_t>(drive)].TotalBytes = 5000 * 512;
  struct Case {
    const char *what;
    std::uint32_t start;
    std::int64_t size;
    std::vector<std::uint32_t> clusters;
    RestoreOutcome outcome;
  };
  const Case cases[] = {
      {"a used first cluster is still written first, but holds another file's data now",
       40,
       3 * 512,
       {40, 42, 44},
       RestoreOutcome::kPartlyRestored},
      {"used clusters are skipped",
       38,
       6 * 512 - 10,
       {38, 39, 42, 44, 45, 46},
       RestoreOutcome::kRestored},
      {"the last cluster of the volume is part of a file",
       4997,
       5 * 512,
       {4997, 4998, 4999, 5000, 5001},
       RestoreOutcome::kRestored},
      {"a file that runs past the volume's end is only partly restored",
       4997,
       6 * 512,
       {4997, 4998, 4999, 5000, 5001},
       RestoreOutcome::kPartlyRestored},
  };
  for (const Case &c : cases) {
    const FoundFile file = Record(volume, drive, c.start, c.size, "f.bin");
    const auto before = *volume.image();
    const std::string path = (fs::path(SaveFolder) / "f.bin").string();
    host.log.clear();
    EXPECT_EQ(RestoreFatFile(file, path), c.outcome) << c.what;
    const auto bytes = testing::ReadFileBytes(path);
    EXPECT_EQ(bytes.size(), std::min<std::size_t>(c.size, c.clusters.size() * 512)) << c.what;
    EXPECT_EQ(ClustersIn(bytes, 512), c.clusters) << c.what;
    const std::string line = c.outcome == RestoreOutcome::kRestored
                                 ? " Undeleted successfully: " + path
                                 : " Error: only part of the data could be restored: " + path;
    EXPECT_EQ(host.log, std::vector<std::string>{line}) << c.what;
    EXPECT_EQ(*volume.image(), before);
  }
}

// The status walk and the restore agree on where the volume ends: a file whose run of free
// clusters reaches the last cluster is rated and restored whole.
TEST_F(FatRestore, StatusAndRestoreAgreeOnTheLastCluster) {
  CraftedFat volume(16, 1, 8192);
  MarkClusters(volume, 2, 5010);
  const int drive = fat_test::AddDrive(volume);
  Drives[static_cast<std::size_t>(drive)].TotalBytes = 5000 * 512;
  ScanDrive = drive;
  TBuffer table(Drives[static_cast<std::size_t>(drive)].Letter, 64);
  ReadFatBoot(table);
  for (std::int64_t size : {5 * 512 - 1, 6 * 512 - 1}) {
    const std::int8_t status = CheckRecoveryQuality(table, 4997, size);
    const std::string path = (fs::path(SaveFolder) / "f.bin").string();
    const RestoreOutcome outcome = RestoreFatFile(Record(volume, drive, 4997, size, "f.bin"), path);
    EXPECT_EQ(status == 100, outcome == RestoreOutcome::kRestored) << size;
  }
}

// Clusters the source cannot deliver (an image cut short) are zeros in the restored file, never
// the bytes of the cluster before, and the file is only partly restored.
TEST_F(FatRestore, ClustersTheSourceCannotDeliverAreZerosAndMakeThePartPartial) {
  CraftedFat volume(16, 1, 8192);
  MarkClusters(volume, 2, 200);
  const FoundFile file = Record(volume, fat_test::AddDrive(volume), 100, 3 * 512, "cut.bin");
  volume.image()->resize(volume.ClusterPosition(101)); // cluster 100 is the last one left
  const std::string path = (fs::path(SaveFolder) / "cut.bin").string();
  EXPECT_EQ(RestoreFatFile(file, path), RestoreOutcome::kPartlyRestored);
  const auto bytes = testing::ReadFileBytes(path);
  ASSERT_EQ(bytes.size(), 3u * 512);
  EXPECT_EQ(ClustersIn(bytes, 512), (std::vector<std::uint32_t>{100, 0, 0}));
  EXPECT_TRUE(host.LastLineTells(RestoreOutcome::kPartlyRestored));
}

// A cluster whose table entry cannot be read may be another file's: it counts toward neither the
// rating nor a whole restore, though its bytes are still copied where a free cluster would be.
TEST_F(FatRestore, ClustersWhoseTableEntryCannotBeReadAreNotTakenForFree) {
  CraftedFat volume(16, 1, 8192);
  MarkClusters(volume, 2, 1100);
  auto reads = std::make_shared<testing::FaultyImage>(volume.image());
  reads->FailSector(volume.TablePosition() / 512 + 3); // the entries of clusters 768 to 1023
  const int drive = testing::AddMemoryDrive(volume.image(), volume.FileSystemName(), reads);
  ScanDrive = drive;
  struct Case {
    std::uint32_t first;
    std::int8_t status;
    RestoreOutcome outcome;
  };
  const Case cases[] = {
      {1020, 0, RestoreOutcome::kPartlyRestored}, // 1020 to 1023 unknown, then free
      {760, 50, RestoreOutcome::kPartlyRestored}, // 760 to 767 free, then unknown
      {1024, 100, RestoreOutcome::kRestored},     // all past the bad sector
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.first);
    constexpr std::int64_t kSize = 16 * 512 - 1; // 16 clusters to rate and to restore
    TBuffer table(Drives[static_cast<std::size_t>(drive)].Letter, 64);
    ReadFatBoot(table);
    EXPECT_EQ(CheckRecoveryQuality(table, c.first, kSize), c.status);
    const std::string path = (fs::path(SaveFolder) / "f.bin").string();
    EXPECT_EQ(RestoreFatFile(Record(volume, drive, c.first, kSize, "f.bin"), path), c.outcome);
    std::vector<std::uint32_t> clusters(16);
    std::iota(clusters.begin(), clusters.end(), c.first);
    EXPECT_EQ(ClustersIn(testing::ReadFileBytes(path), 512), clusters);
  }
}

TEST_F(FatRestore, StopKeepsWhatWasWrittenAndProgressMovesEvery500Clusters) {
  CraftedFat volume(16, 1, 8192);
  MarkClusters(volume, 2, 1400);
  const int drive = fat_test::AddDrive(volume);
  const FoundFile file = Record(volume, drive, 10, 1200 * 512, "big.bin");
  BytesTotal = file.Size;
  const std::string path = (fs::path(SaveFolder) / "big.bin").string();
  EXPECT_EQ(RestoreFatFile(file, path), RestoreOutcome::kRestored);
  EXPECT_EQ(BytesDone, file.Size);
  EXPECT_EQ(host.progress, (std::vector<int>{42, 83})); // after 500 and 1000 of 1200 clusters

  int pumps = 0;
  host.on_pump = [&pumps](int) {
    if (++pumps == 3)
      StopRequested = true;
  };
  host.log.clear();
  EXPECT_EQ(RestoreFatFile(file, path), RestoreOutcome::kPartlyRestored);
  EXPECT_EQ(ClustersIn(testing::ReadFileBytes(path), 512),
            (std::vector<std::uint32_t>{10, 11, 12}));
  EXPECT_EQ(host.log, (std::vector<std::string>{" Process interrupted: " + path}));
}

TEST_F(FatRestore, ClustersLargerThanTheWindowAreReadWhole) {
  CraftedFat volume(12, 128, 16384); // 64 KiB clusters, 128 of them: FAT12
  MarkClusters(volume, 2, 100);
  volume.SetFat(6, 0xFFFF);
  const int drive = fat_test::AddDrive(volume);
  const FoundFile file = Record(volume, drive, 4, 3 * 65536 - 5, "wide.bin");
  const std::string path = (fs::path(SaveFolder) / "wide.bin").string();
  EXPECT_EQ(RestoreFatFile(file, path), RestoreOutcome::kRestored);
  const auto bytes = testing::ReadFileBytes(path);
  ASSERT_EQ(bytes.size(), 3u * 65536 - 5);
  // Every 512-byte piece of each cluster came from that cluster.
  std::vector<std::uint32_t> expected;
  for (std::uint32_t n : {4u, 5u, 7u})
    expected.insert(expected.end(), 128, n);
  EXPECT_EQ(ClustersIn(bytes, 512), expected);
}

TEST_F(FatRestore, FailuresLeaveNoFileAndSayWhy) {
  CraftedFat volume(16, 1, 8192);
  const int drive = fat_test::AddDrive(volume);
  const FoundFile file = Record(volume, drive, 10, 100, "x.bin");
  FoundFile drive_gone = file;
  drive_gone.DriveIndex = 5;
  FoundFile changed = file; // the slot now holds an entry that starts elsewhere
  changed.StartCluster = 11;
  FoundFile live = Record(volume, drive, 10, 100, "x.bin");
  volume.Put(volume.RootPosition(), {ShortEntry("XBIN    BIN", kArchive, 10, 100)});
  TBuffer writer(Drives[static_cast<std::size_t>(drive)].Letter, 1);
  const auto root = volume.Span(volume.RootPosition(), 512);
  ASSERT_EQ(writer.WriteRawSectors(1, root.data(),
                                   static_cast<std::int64_t>(volume.RootPosition() / 512)),
            512);
  struct Case {
    const char *what;
    const FoundFile &file;
    std::string name;
    std::string line; // after " Error: "
    RestoreOutcome outcome;
  };
  const std::string out = SaveFolder + "/";
  const Case cases[] = {
      {"a changed entry is refused before its destination is made", changed, "missing/x.bin",
       "the entry was reused since the scan, nothing restored: " + out + "missing/x.bin",
       RestoreOutcome::kRefused},
      {"the drive is no longer listed", drive_gone, "gone.bin",
       "the file's drive is no longer listed, nothing restored: " + out + "gone.bin",
       RestoreOutcome::kNotRestored},
      {"the entry starts at another cluster", changed, "changed.bin",
       "the entry was reused since the scan, nothing restored: " + out + "changed.bin",
       RestoreOutcome::kRefused},
      {"the entry is live again", live, "live.bin",
       "the entry was reused since the scan, nothing restored: " + out + "live.bin",
       RestoreOutcome::kRefused},
  };
  for (const Case &c : cases) {
    host.log.clear();
    EXPECT_EQ(RestoreFatFile(c.file, out + c.name), c.outcome) << c.what;
    EXPECT_EQ(host.log, std::vector<std::string>{" Error: " + c.line}) << c.what;
    EXPECT_FALSE(fs::exists(out + c.name)) << c.what;
  }
  // A destination that cannot be created is reported with the system's reason.
  Record(volume, drive, 10, 100, "x.bin");
  host.log.clear();
  EXPECT_EQ(RestoreFatFile(file, out + "missing/x.bin"), RestoreOutcome::kNotRestored);
  EXPECT_EQ(host.log, std::vector<std::string>{" Error: " + std::string(std::strerror(ENOENT))});
}

TEST_F(FatRestore, AWriteTheDestinationRefusesIsAnError) {
  CraftedFat volume(16, 1, 8192);
  MarkClusters(volume, 2, 100);
  const int drive = fat_test::AddDrive(volume);
  const FoundFile file = Record(volume, drive, 10, 3 * 512, "f.bin");
  const std::string path = (fs::path(SaveFolder) / "f.bin").string();
  const testing::FileSizeLimit limit(512);
  EXPECT_EQ(RestoreFatFile(file, path), RestoreOutcome::kNotRestored);
  EXPECT_EQ(host.log,
            std::vector<std::string>{" Error: " + std::string(std::strerror(EFBIG)) + ": " + path});
  EXPECT_FALSE(fs::exists(path));
}

// A volume whose deleted folders and files carry hostile long names.
TEST_F(FatRestore, HostileNamesStayBelowTheDestination) {
  CraftedFat volume(16, 1, 8192);
  std::vector<DirEntry> root = LongEntries(u"..", true);
  root.push_back(ShortEntry("\xE5_      ", kDir, 3, 0));
  volume.Put(volume.RootPosition(), root);
  std::vector<DirEntry> up = {ShortEntry(".", kDir, 3, 0), ShortEntry("..", kDir, 0, 0)};
  for (const DirEntry &e : LongEntries(u"..", true))
    up.push_back(e);
  up.push_back(ShortEntry("\xE5__     ", kDir, 4, 0));
  volume.Put(volume.ClusterPosition(3), up);
  std::vector<DirEntry> inner = {ShortEntry(".", kDir, 4, 0), ShortEntry("..", kDir, 3, 0)};
  for (const DirEntry &e : LongEntries(u"evil\u0001name\u001f.txt", true))
    inner.push_back(e);
  inner.push_back(ShortEntry("\xE5VILNA~1TXT", kArchive, 20, 700));
  volume.Put(volume.ClusterPosition(4), inner);
  MarkClusters(volume, 20, 22);
  ScanDrive = fat_test::AddDrive(volume);
  ClearCatalogue();
  ASSERT_EQ(ScanVolume(), 1);
  const auto hits = Found("evil\x01name\x1f.txt", "C:\\..\\..\\");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(RestoreFile(*hits[0], true), RestoreOutcome::kRestored);
  const fs::path expected = fs::path(SaveFolder) / "_.." / "_.." / "evil_name_.txt";
  EXPECT_TRUE(host.Logged(" Undeleted successfully: " + expected.string()));
  EXPECT_EQ(ClustersIn(testing::ReadFileBytes(expected), 512),
            (std::vector<std::uint32_t>{20, 21}));
  // Nothing beside the destination folder.
  std::vector<std::string> beside;
  for (const auto &entry : fs::directory_iterator(out_.path()))
    beside.push_back(entry.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"out"});
}

// Run as root (an administrator's restart of the window, sudo), a restore gives the files and
// folders it makes to the owner of the destination folder, so the user who chose it can use them.
TEST_F(FatRestore, FilesAndFoldersMadeAsRootBelongToTheDestinationsOwner) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to make files for another user";
  CraftedFat volume(16, 1, 8192);
  volume.Put(volume.RootPosition(), {ShortEntry("\xE5OLDER     ", kDir, 3, 0)});
  volume.Put(volume.ClusterPosition(3), {ShortEntry(".", kDir, 3, 0), ShortEntry("..", kDir, 0, 0),
                                         ShortEntry("\xE5ILE    TXT", kArchive, 20, 700)});
  ScanDrive = fat_test::AddDrive(volume);
  ClearCatalogue();
  ASSERT_EQ(ScanVolume(), 1);
  const auto hits = Found("_ILE.TXT", "C:\\_OLDER\\");
  ASSERT_EQ(hits.size(), 1u);
  constexpr uid_t kUser = 65534;
  constexpr gid_t kGroup = 65534;
  ASSERT_EQ(::chown(SaveFolder.c_str(), kUser, kGroup), 0);
  ASSERT_EQ(RestoreFile(*hits[0], true), RestoreOutcome::kRestored);
  for (const fs::path &made :
       {fs::path(SaveFolder) / "_OLDER", fs::path(SaveFolder) / "_OLDER" / "_ILE.TXT"}) {
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0) << made;
    EXPECT_EQ(info.st_uid, kUser) << made;
    EXPECT_EQ(info.st_gid, kGroup) << made;
  }
  // A destination of root's own keeps what root makes.
  ASSERT_EQ(::chown(SaveFolder.c_str(), 0, 0), 0);
  EndRestoreRun();
  BeginRestoreRun();
  fs::remove_all(fs::path(SaveFolder) / "_OLDER");
  ASSERT_EQ(RestoreFile(*hits[0], true), RestoreOutcome::kRestored);
  struct stat info {};
  ASSERT_EQ(::stat((fs::path(SaveFolder) / "_OLDER" / "_ILE.TXT").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
}

TEST_F(FatRestore, SameNameTwiceInOneRunIsNumberedAndALaterRunReplaces) {
  CraftedFat volume(16, 1, 8192);
  volume.Put(volume.RootPosition(), {ShortEntry("\xE5"
                                                "EPORT  DOC",
                                                kArchive, 20, 512),
                                     ShortEntry("OLD", kDir, 3, 0)});
  volume.Chain({3});
  volume.Put(volume.ClusterPosition(3), {ShortEntry(".", kDir, 3, 0), ShortEntry("..", kDir, 0, 0),
                                         ShortEntry("\xE5"
                                                    "EPORT  DOC",
                                                    kArchive, 30, 512)});
  MarkClusters(volume, 20, 40);
  ScanDrive = fat_test::AddDrive(volume);
  ClearCatalogue();
  ASSERT_EQ(ScanVolume(), 1);
  ASSERT_EQ(FoundFiles.Count(), 2u);
  RestoreFile(FoundFiles[0], false);
  RestoreFile(FoundFiles[1], false);
  EXPECT_EQ(ClustersIn(Restored("_EPORT.DOC"), 512), std::vector<std::uint32_t>{20});
  EXPECT_EQ(ClustersIn(Restored("_EPORT (2).DOC"), 512), std::vector<std::uint32_t>{30});
  BeginRestoreRun();
  RestoreFile(FoundFiles[1], false);
  EXPECT_EQ(ClustersIn(Restored("_EPORT.DOC"), 512), std::vector<std::uint32_t>{30});
}

// Within a run the readers of the last drive stay open between files: a run that alternates
// between two volumes of different geometry gets each one's own clusters, and a raw write
// made during the run is seen by the next file.
TEST_F(FatRestore, ARunAlternatingDrivesAndWritingReadsWhatIsOnEachDisk) {
  CraftedFat small(16, 1, 8192);
  CraftedFat wide(12, 2, 4000);
  MarkClusters(small, 2, 200);
  MarkClusters(wide, 2, 200);
  const int first = fat_test::AddDrive(small);
  const int second = fat_test::AddDrive(wide);
  const auto restore = [&](CraftedFat &volume, int drive, std::uint32_t start,
                           std::size_t cluster_bytes) {
    const std::string path = (fs::path(SaveFolder) / "f.bin").string();
    EXPECT_EQ(RestoreFatFile(Record(volume, drive, start, 2 * cluster_bytes, "f.bin"), path),
              RestoreOutcome::kRestored);
    return ClustersIn(testing::ReadFileBytes(path), cluster_bytes);
  };
  EXPECT_EQ(restore(small, first, 20, 512), (std::vector<std::uint32_t>{20, 21}));
  EXPECT_EQ(restore(wide, second, 20, 1024), (std::vector<std::uint32_t>{20, 21}));
  EXPECT_EQ(restore(small, first, 22, 512), (std::vector<std::uint32_t>{22, 23}));

  std::vector<std::byte> changed(512);
  WriteLe(std::span<std::byte>(changed), 0, 0xBEEF, 2);
  TBuffer writer(Drives[static_cast<std::size_t>(first)].Letter, 1);
  ASSERT_EQ(writer.WriteRawSectors(1, changed.data(),
                                   static_cast<std::int64_t>(small.ClusterPosition(23) / 512)),
            512);
  EXPECT_EQ(restore(small, first, 22, 512), (std::vector<std::uint32_t>{22, 0xBEEF}));
}

// How the scan shows a path of the images ("OLDDIR/OLDFILE.DAT" → "C:\\_LDDIR\\", "_LDFILE.DAT"):
// names that fit 8.3 have no long name, so they show in upper case, and the deleted ones (the
// files, and the folders that mdeltree removed) with "_" for their first character.
std::pair<std::string, std::string> ShownAs(const std::string &path) {
  const auto fits_8_3 = [](const std::string &name) {
    const auto dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    return !base.empty() && base.size() <= 8 && extension.size() <= 3 &&
           extension.find('.') == std::string::npos &&
           std::all_of(name.begin(), name.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != ' '; });
  };
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= path.size();) {
    auto end = path.find('/', start);
    if (end == std::string::npos)
      end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  std::string folder = "C:\\";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string part = parts[i];
    const bool deleted = i + 1 == parts.size() || part == "OLDDIR" || part == "INNER";
    if (fits_8_3(part)) {
      for (char &c : part)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (deleted)
        part[0] = '_';
    }
    if (i + 1 == parts.size())
      return {folder, part};
    folder += part + "\\";
  }
  return {folder, ""};
}

// Restored bytes of the real images against the files that were copied onto them.
TEST(FatRestoreImages, RestoredBytesEqualTheOriginals) {
  testing::RecordingHost host;
  const fs::path images = fat_test::FixtureImages();
  for (const char *name : {"fat12", "fat16", "fat32"}) {
    SCOPED_TRACE(name);
    testing::ResetAll();
    testing::TempDir out;
    SaveFolder = out.path().string();
    BeginRestoreRun();
    ScanDrive = testing::AddImageDrive(images / (std::string(name) + ".img"));
    ClearCatalogue();
    ASSERT_EQ(ScanVolume(), 1);
    std::ifstream expect(images / (std::string(name) + ".expect"));
    int compared = 0;
    for (std::string line; std::getline(expect, line);) {
      const auto bar = line.find('|');
      const auto last_bar = line.rfind('|');
      const std::string kind = line.substr(0, bar);
      const std::string path = line.substr(bar + 2, last_bar - bar - 2); // without the "/"
      if (kind == "overwritten")
        continue;
      const auto [folder, file_name] = ShownAs(path);
      SCOPED_TRACE(path);
      const auto hits = Found(file_name, folder);
      ASSERT_EQ(hits.size(), 1u) << folder << file_name;
      // The fragmented file sits in the holes that deleted spacers left: the free clusters
      // that follow its first one, so it comes back whole, though its status is below 100.
      if (kind == "fragmented") {
        EXPECT_LT(hits[0]->Status, 100);
      } else {
        EXPECT_EQ(hits[0]->Status, 100);
      }
      RestoreFile(*hits[0], true);
      std::string relative = folder.substr(3) + file_name;
      for (char &c : relative)
        c = c == '\\' ? '/' : c;
      const auto restored = testing::ReadFileBytes(out.path() / relative);
      // The files that fill the FAT12 root region are staged in ROOTFILL/.
      const fs::path staged = images / "stage" / path;
      const auto original = testing::ReadFileBytes(
          fs::exists(staged) ? staged : images / "stage" / "ROOTFILL" / path);
      EXPECT_EQ(restored.size(), original.size());
      EXPECT_TRUE(restored == original);
      ++compared;
    }
    EXPECT_GE(compared, 60);
    SaveFolder.clear();
  }
  testing::ResetAll();
}

} // namespace
} // namespace vantrel
