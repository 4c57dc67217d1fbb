// The erase routines: the three-pass overwrite and the tree removal on small local files, and
// the three erases on a copy of the fixture NTFS volume mounted with ntfs-3g (free space is
// only ever filled on such a volume).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <map>

#include "engine/records.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"
#include "platform/erase_files.h"
#include "tests/clean/clean_support.h"
#include "tests/support/recording_host.h"
#include "ui/wipe_unit.h"

namespace vantrel::clean_test {
namespace {

using testing::ReadFileBytes;
using testing::RecordingHost;

// The stream is a temporary, so it is closed at the end of the statement and the bytes are in the
// file before the caller goes on. It also truncates, so a file written again keeps nothing of its
// earlier content.
void WriteText(const std::filesystem::path &file, const std::string &text) {
  std::ofstream(file, std::ios::binary) << text;
}

// The size is passed on, so zero bytes inside the file are kept and count in comparisons.
std::string ReadText(const std::filesystem::path &file) {
  const auto bytes = ReadFileBytes(file);
  return std::string(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

bool SameTime(const timespec &a, const timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The attribute's four bytes come with the highest first: 00 00 00 21 gives 0x21. Each byte is
// widened before its shift, because a plain unsigned char is promoted to int and 0x80 or more
// shifted by 24 would run into the sign bit. When the attribute cannot be read, the check fails
// but the test goes on.
std::uint32_t NtfsAttributes(const std::filesystem::path &file) {
  std::array<unsigned char, 4> bytes{};
  EXPECT_EQ(::getxattr(file.c_str(), "system.ntfs_attrib_be", bytes.data(), bytes.size()), 4);
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

// The eight bytes are kept raw and are only good for an equality check, which is all the caller
// needs. They may hold zeros, hence the explicit length.
std::string NtfsCreationTime(const std::filesystem::path &file) {
  std::array<char, 8> bytes{};
  EXPECT_EQ(::getxattr(file.c_str(), "system.ntfs_crtime_be", bytes.data(), bytes.size()), 8);
  return std::string(bytes.data(), bytes.size());
}

// ---- OverwriteRegion and DeletePath on local files --------------------------------------------

TEST(OverwriteRegion, WritesZerosThenOnesThenRandomBytesAfterThePosition) {
  testing::TempDir dir;
  const auto file = dir.path() / "region.bin";
  // A single byte, one byte less than a page, and two whole MiB pieces with 512 bytes over, so
  // that the repeat of the pattern can be compared below.
  const std::int64_t lengths[] = {1, 4095, 2 * 1024 * 1024 + 512};
  for (const std::int64_t length : lengths) {
    SCOPED_TRACE(length);
    WriteText(file, std::string(100, 'x'));
    const int fd = ::open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // The region starts at the descriptor's position, so this seek both checks the size and sets
    // where the overwrite begins.
    ASSERT_EQ(::lseek(fd, 0, SEEK_END), 100);
    // At every pump, the first byte of the region as it stands: 'x' (not yet written), 0x00,
    // then 0xFF, then a random byte.
    RecordingHost host;
    std::vector<int> first_bytes;
    // Runs while OverwriteRegion is at work on the same descriptor. It has to be pread, which
    // leaves the file position alone; a seek and read here would shift the writes under test.
    host.on_pump = [&](int) {
      unsigned char byte = 'x';
      if (::pread(fd, &byte, 1, 100) != 1)
        byte = 'x';
      first_bytes.push_back(byte);
    };
    ASSERT_TRUE(OverwriteRegion(fd, length));
    // The position is left just behind the region, 4195 for the length 4095.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 100 + length);
    ::close(fd);
    // The second search starts where the first one ended, so 0xFF counts only after 0x00. Without
    // a zero it searches an empty range and both checks fail. The third pass is not looked for, as
    // its first byte may have any value.
    const auto zero = std::find(first_bytes.begin(), first_bytes.end(), 0x00);
    const auto ones = std::find(zero, first_bytes.end(), 0xFF);
    EXPECT_NE(zero, first_bytes.end());
    EXPECT_NE(ones, first_bytes.end());

    const auto bytes = ReadFileBytes(file);
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(100 + length));
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + 100,
                            [](std::byte b) { return b == std::byte{'x'}; }));
    if (length > 1024 * 1024) {
      // The random pattern repeats every MiB and is neither all zeros nor all ones.
      const std::byte *region = bytes.data() + 100;
      EXPECT_EQ(std::memcmp(region, region + kWipePieceBytes, kWipePieceBytes), 0);
      const auto zeros = std::count(region, region + kWipePieceBytes, std::byte{0});
      // Random bytes hold about one zero in 256, some 4096 in a MiB; the limit is four times that,
      // 16384, so chance will not reach it while a region left at zeros is far over it.
      EXPECT_LT(zeros, static_cast<std::ptrdiff_t>(kWipePieceBytes / 64));
    }
  }
}

TEST(OverwriteRegion, ARefusedWriteFails) {
  testing::TempDir dir;
  const auto file = dir.path() / "read-only-handle.bin";
  WriteText(file, "abc");
  RecordingHost host;
  // A write through a read-only descriptor fails for root too, which file permissions would not
  // ensure.
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(OverwriteRegion(fd, 10));
  ::close(fd);
  EXPECT_EQ(ReadText(file), "abc");
}

TEST(DeletePath, RemovesFilesAndTreesButNeverWhatALinkPointsTo) {
  testing::TempDir dir;
  const auto kept = dir.path() / "kept";
  std::filesystem::create_directories(kept);
  WriteText(kept / "target.txt", "stay");
  const auto tree = dir.path() / "tree";
  std::filesystem::create_directories(tree / "a" / "b");
  WriteText(tree / "a" / "b" / "leaf.txt", "leaf");
  // One link to the kept folder lies deep in the tree and another at the top, so both the
  // recursion and the path given by the caller are tried.
  std::filesystem::create_directory_symlink(kept, tree / "a" / "link");
  WriteText(dir.path() / "single.txt", "one");
  std::filesystem::create_directory_symlink(kept, dir.path() / "top-link");

  // A path that does not exist counts as removed, so the last name must give true as well.
  for (const char *name : {"tree", "single.txt", "top-link", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(DeletePath((dir.path() / name).string()));
    // symlink_status looks at the link itself; a check that followed it would answer for the
    // target.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.path() / name)));
  }
  EXPECT_EQ(ReadText(kept / "target.txt"), "stay");
}

// ---- Cluster-tip walk on a local tree --------------------------------------------------------

TEST(WalkClusterTips, NeverFollowsLinksNorWalksAFolderTwice) {
  testing::TempDir dir;
  const auto tree = dir.path() / "tree";
  const auto outside = dir.path() / "outside";
  std::filesystem::create_directories(tree / "sub");
  std::filesystem::create_directories(outside);
  WriteText(tree / "a.txt", std::string(10, 'a'));
  WriteText(tree / "sub" / "b.txt", std::string(20, 'b'));
  WriteText(outside / "victim.txt", std::string(5, 'v'));
  std::filesystem::create_directory_symlink(outside, tree / "to-outside");
  std::filesystem::create_symlink(outside / "victim.txt", tree / "file-link");
  // Relative to its own folder this leads back to the tree, so a walk that followed it would go
  // round in a loop.
  std::filesystem::create_directory_symlink("..", tree / "sub" / "up");
  std::filesystem::create_directory_symlink("/", tree / "sub" / "system-root");
  // Opening a FIFO can block until its other end is opened, so the walk has to pass over it
  // without opening it.
  ASSERT_EQ(::mkfifo((tree / "pipe").c_str(), 0600), 0);
  // A folder reached a second time: the tree bound again below itself (needs root).
  const auto again = tree / "sub" / "again";
  std::filesystem::create_directories(again);
  // Without root this fails quietly and the test goes on with the links alone. No ASSERT may stand
  // between here and the umount, as its early return would leave the folder mounted.
  const bool bound = testing::RunCommand("mount --bind '" + tree.string() + "' '" + again.string() +
                                         "' 2>/dev/null") == 0;
  const struct stat victim_before = StatOf(outside / "victim.txt");

  RecordingHost host;
  // The 30 is the sum of the two files, 10 and 20 bytes, against which progress is measured.
  EraseClusterTips(tree.string(), 4096, 30);
  if (bound)
    testing::RunCommand("umount '" + again.string() + "'");

  // Walking the bound folder as well would give 4 files and 60 bytes.
  EXPECT_EQ(TipFileCount, 2u);
  EXPECT_EQ(TipBytesDone, 30);
  EXPECT_EQ(host.progress.back(), 100);
  EXPECT_EQ(ReadText(tree / "a.txt"), std::string(10, 'a'));
  EXPECT_EQ(ReadText(tree / "sub" / "b.txt"), std::string(20, 'b'));
  const struct stat victim_after = StatOf(outside / "victim.txt");
  // The change time cannot be set back as the other times can, so it also betrays a write whose
  // traces were put right afterwards.
  EXPECT_TRUE(SameTime(victim_before.st_ctim, victim_after.st_ctim)) << "a link was followed";
  // Skipped only at the end, so that a failure in the checks above still counts.
  if (!bound)
    GTEST_SKIP() << "the bind mount needs root; links were checked";
}

// ---- The erases on a mounted NTFS volume ----------------------------------------------------

class EraseOnNtfs : public NtfsVolumeTest {};

TEST_F(EraseOnNtfs, DirectoryEntriesLeaveNoDeletedNameForAScanToFind) {
  const std::set<std::string> before = ScannedNames(drive_);
  // Guards the loop at the end: if the scan found no deleted names now, their absence later would
  // prove nothing.
  ASSERT_TRUE(before.contains("secret01.txt") && before.contains("secret12.txt"));
  Mount();
  const auto start = QueryNtfsVolumeData(root(), letter());
  ASSERT_TRUE(start);
  EXPECT_EQ(start->bytes_per_record, 1024);

  RecordingHost host;
  EXPECT_TRUE(EraseDirectoryEntries(root(), letter()));
  EXPECT_EQ(host.log, std::vector<std::string>{});
  EXPECT_EQ(host.progress.back(), 100);
  const auto end = QueryNtfsVolumeData(root(), letter());
  ASSERT_TRUE(end);
  // The temporary folders needed more records than the MFT held, so its valid length must have
  // grown.
  EXPECT_GT(end->mft_valid_data_length, start->mft_valid_data_length);
  // The folders are gone, the leftover TMPDIR000000 included; the live files are untouched.
  const std::vector<std::string> expected = {"Docs",    "Packed",     "exact.bin", "live.txt",
                                             "one.bin", "sparse.bin", "tip.bin"};
  EXPECT_EQ(FolderNames(root()), expected);
  EXPECT_EQ(ReadText(root() + "live.txt"), std::string(3000, 'A'));
  mount_->Unmount();

  // The scan reads the image, so it comes after the unmount, when the driver has written out what
  // it still held.
  const std::set<std::string> after = ScannedNames(drive_);
  for (const std::string &name : before)
    EXPECT_FALSE(after.contains(name)) << name << " is still found";
}

TEST_F(EraseOnNtfs, DirectoryEntriesStoppedRemoveTheirFolders) {
  Mount();
  const auto start = QueryNtfsVolumeData(root(), letter());
  ASSERT_TRUE(start);
  RecordingHost host;
  // The fifth pump falls early in the run, before the MFT grows; the last check relies on that, so
  // a later stop could break it.
  host.on_pump = [](int pumps) {
    if (pumps == 5)
      StopRequested = true;
  };
  // A stop gives false here, whereas EraseFreeSpace returns true when stopped.
  EXPECT_FALSE(EraseDirectoryEntries(root(), letter()));
  StopRequested = false;
  EXPECT_EQ(host.progress.back(), 100);
  for (const std::string &name : FolderNames(root()))
    EXPECT_FALSE(name.starts_with("TMPDIR")) << name;
  const auto end = QueryNtfsVolumeData(root(), letter());
  ASSERT_TRUE(end);
  EXPECT_EQ(end->mft_valid_data_length, start->mft_valid_data_length);
}

TEST_F(EraseOnNtfs, ClusterTipsOverwriteSlackAndKeepFilesAsTheyWere) {
  // The marks must be there at first, or finding none at the end would say nothing about the
  // erase.
  ASSERT_GT(CountInFile(image_, "TIP-SLACK-MARK"), 200u);
  ASSERT_GT(CountInFile(image_, "NESTED-SLACK-MARK"), 0u);
  Mount();
  const std::string names[] = {"one.bin",           "exact.bin",  "tip.bin", "Docs/Deep/nested.txt",
                               "Packed/packed.txt", "sparse.bin", "live.txt"};
  std::map<std::string, struct stat> before;
  std::map<std::string, std::string> content;
  std::int64_t total_bytes = 0;
  // Read first, then look: a read may move the last-access time once.
  for (const std::string &name : names) {
    content[name] = ReadText(root() + name);
    before[name] = StatOf(root() + name);
    total_bytes += before[name].st_size;
  }
  const std::string one_created = NtfsCreationTime(root() + "one.bin");
  // The file must be read-only beforehand, so that the erase has to write its tip in spite of the
  // flag and leave the flag set.
  ASSERT_EQ(NtfsAttributes(root() + "one.bin") & kDosReadOnly, kDosReadOnly);

  RecordingHost host;
  // With clusters of 4096 bytes, live.txt with its 3000 bytes has a tip of 1096.
  EraseClusterTips(root(), 4096, total_bytes);
  EXPECT_EQ(host.log, std::vector<std::string>{});
  EXPECT_EQ(host.progress.back(), 100);
  // Seven files (the leftover TMPDIR000000/stale too, empty) of which two are skipped: the
  // compressed and the sparse one.
  EXPECT_EQ(TipFileCount, 6u);
  // The total includes the compressed and the sparse file, so skipped files still count as done
  // and progress can reach its end.
  EXPECT_EQ(TipBytesDone, total_bytes);

  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    // Taken before the content is read again, since that read could itself move the last-access
    // time.
    const struct stat after = StatOf(root() + name);
    EXPECT_EQ(after.st_size, before[name].st_size);
    EXPECT_TRUE(SameTime(after.st_mtim, before[name].st_mtim));
    EXPECT_TRUE(SameTime(after.st_atim, before[name].st_atim));
    EXPECT_EQ(ReadText(root() + name), content[name]);
  }
  // Files whose tip was written were changed (and set back); the others were not touched.
  for (const std::string name : {"one.bin", "tip.bin", "Docs/Deep/nested.txt", "live.txt"})
    EXPECT_FALSE(SameTime(StatOf(root() + name).st_ctim, before[name].st_ctim)) << name;
  for (const std::string name : {"exact.bin", "Packed/packed.txt", "sparse.bin"})
    EXPECT_TRUE(SameTime(StatOf(root() + name).st_ctim, before[name].st_ctim)) << name;
  EXPECT_EQ(NtfsCreationTime(root() + "one.bin"), one_created);
  EXPECT_EQ(NtfsAttributes(root() + "one.bin") & kDosReadOnly, kDosReadOnly);
  mount_->Unmount();

  EXPECT_EQ(CountInFile(image_, "TIP-SLACK-MARK"), 0u);
  EXPECT_EQ(CountInFile(image_, "NESTED-SLACK-MARK"), 0u);
}

TEST_F(EraseOnNtfs, FreeSpaceOverwritesDeletedDataAndRecordsAndLeavesNothingBehind) {
  ASSERT_GT(CountInFile(image_, "DELETED-SECRET-MARK"), 1000u);
  ASSERT_TRUE(ScannedNames(drive_).contains("secret07.txt"));
  Mount();
  const std::uint64_t free_before = FreeClusters(root());
  const std::vector<std::string> names_before = FolderNames(root());

  RecordingHost host;
  // The fill reaches a full drive (looked at now and then while it writes).
  std::uint64_t least_free = free_before;
  host.on_pump = [&](int pumps) {
    if (pumps % 64 == 0)
      least_free = std::min(least_free, FreeClusters(root()));
  };
  EXPECT_TRUE(EraseFreeSpace(root()));
  // Zero at one of the sampled pumps shows that the fill took every free cluster; deleted data
  // could survive in whatever it left.
  EXPECT_EQ(least_free, 0u);
  EXPECT_EQ(host.log, std::vector<std::string>{});
  EXPECT_EQ(host.progress.back(), 100);
  // The same count as before means that nothing on the volume holds on to a cluster of the fill.
  EXPECT_EQ(FreeClusters(root()), free_before);
  EXPECT_EQ(FolderNames(root()), names_before);
  EXPECT_EQ(ReadText(root() + "live.txt"), std::string(3000, 'A'));
  mount_->Unmount();

  EXPECT_EQ(CountInFile(image_, "DELETED-SECRET-MARK"), 0u);
  // The small files took the free MFT records too: the deleted names are gone.
  const std::set<std::string> found = ScannedNames(drive_);
  for (const std::string name : {"secret01.txt", "secret07.txt", "secret12.txt"})
    EXPECT_FALSE(found.contains(name)) << name;
}

TEST_F(EraseOnNtfs, FreeSpaceStoppedDuringTheLargeFillCleansUp) {
  ASSERT_GT(CountInFile(image_, "DELETED-SECRET-MARK"), 1000u);
  Mount();
  const std::uint64_t free_before = FreeClusters(root());
  const std::vector<std::string> names_before = FolderNames(root());
  RecordingHost host;
  // A stop a few writes into the large fill, while DELTEMP00000 is open and growing.
  host.on_pump = [&](int pumps) {
    if (pumps == 4) {
      // Less free space than at the start proves that the fill had begun when the stop came.
      EXPECT_LT(FreeClusters(root()), free_before);
      StopRequested = true;
    }
  };
  // True although stopped: false is the answer when the erase refuses to start, as in the refusals
  // below.
  EXPECT_TRUE(EraseFreeSpace(root()));
  StopRequested = false;
  EXPECT_EQ(host.progress.back(), 100);
  EXPECT_EQ(FreeClusters(root()), free_before);
  EXPECT_EQ(FolderNames(root()), names_before);
}

// ---- Refusals ------------------------------------------------------------------------------

TEST(EraseRefusals, DirectoryEntriesOnAFatDriveWriteNothing) {
  if (const std::string why = MountUnavailableReason(); !why.empty())
    GTEST_SKIP() << "the fixture script " << why;
  testing::ResetAll();
  testing::TempDir dir;
  const auto image = dir.path() / "fat.img";
  std::filesystem::copy_file(FixtureImages() / "clean-fat12.img", image);
  const int drive = testing::AddImageDrive(image);
  ASSERT_GE(drive, 0);
  // An empty folder, not a mount of the image. The file system is told from the drive behind the
  // letter, and the folder only shows whether anything was written.
  const auto root = dir.path() / "root";
  std::filesystem::create_directories(root);
  RecordingHost host;
  EXPECT_FALSE(EraseDirectoryEntries(root.string() + "/", Drives[drive].Letter));
  EXPECT_EQ(host.log, std::vector<std::string>{LangText(msg::kNotNtfs)});
  EXPECT_TRUE(std::filesystem::is_empty(root));
  testing::ResetAll();
}

TEST(EraseRefusals, FreeSpaceUnderAQuotaCreatesNoFile) {
  // An ext4 volume with blocks reserved for the administrator: less is free to the user than
  // is free in all, as under a disk quota.
  if (const std::string why = MountUnavailableReason(); !why.empty())
    GTEST_SKIP() << why;
  testing::TempDir dir;
  const auto image = dir.path() / "ext4.img";
  const auto mount_point = dir.path() / "mnt";
  std::filesystem::create_directories(mount_point);
  // Ten percent of 4 MiB, about 0.4 MiB, is held back for the administrator.
  ASSERT_EQ(testing::RunCommand("truncate -s 4M '" + image.string() + "' && mkfs.ext4 -q -m 10 '" +
                                image.string() + "'"),
            0);
  if (testing::RunCommand("mount -o loop '" + image.string() + "' '" + mount_point.string() +
                          "' 2>/dev/null") != 0)
    GTEST_SKIP() << "ext4 cannot be mounted here";
  // A new ext4 volume already has its lost+found folder, so the names are compared rather than
  // expected to be none.
  const std::vector<std::string> names_before = FolderNames(mount_point);
  RecordingHost host;
  // Results are gathered first and checked after the umount. An ASSERT in between would leave the
  // volume mounted when it failed.
  const bool started = EraseFreeSpace(mount_point.string() + "/");
  const std::vector<std::string> names_after = FolderNames(mount_point);
  testing::RunCommand("umount '" + mount_point.string() + "'");
  EXPECT_FALSE(started);
  EXPECT_EQ(host.log, std::vector<std::string>{LangText(msg::kQuotaLimit)});
  EXPECT_EQ(names_after, names_before);
}

// A folder that is not there has no figures at all; /proc has a block size but reports no
// blocks, so the free space on it cannot be told. Neither gets a fill file.
TEST(EraseRefusals, FreeSpaceWithoutFiguresLogsWhichOneIsMissing) {
  struct Case {
    const char *root;
    std::string line;
  };
  // Each line ends in an error number: ENOENT for the missing folder, and ENODATA for /proc, where
  // the query itself succeeds but gives zero blocks.
  const Case cases[] = {
      {"/nonexistent/vantrel/root/", LangText(msg::kNoClusterSize) + std::to_string(ENOENT)},
      {"/proc/", LangText(msg::kNoFreeSpaceAmount) + std::to_string(ENODATA)},
  };
  for (const Case &c : cases) {
    // A new host for each case, so the log holds that case's line alone.
    RecordingHost host;
    EXPECT_FALSE(EraseFreeSpace(c.root)) << c.root;
    EXPECT_EQ(host.log, std::vector<std::string>{c.line}) << c.root;
  }
}

} // namespace
} // namespace vantrel::clean_test
