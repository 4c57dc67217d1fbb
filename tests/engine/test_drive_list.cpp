// The drive list's data: volumes found in image files (whole volumes and partitioned disks),
// their file-system names and figures, volumes made over an older file system, and unreadable
// sources.
#include "engine/drive_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "engine/le_reader.h"
#include "engine/undelete_unit.h"
#include "i18n/lang_text.h"
#include "i18n/languages.h"
#include "i18n/message_ids.h"
#include "tests/support/recording_host.h"
#include "tests/support/test_volumes.h"

namespace vantrel {
namespace {

using testing::RunCommand;
using testing::TempDir;

// The drive list, the found files and the language are state outside the fixture, so it resets
// them around each test. Images are made in a temporary directory with the system's own tools, and
// BuildDrives then reads them.
class DriveList : public ::testing::Test {
protected:
  void SetUp() override { testing::ResetAll(); }
  void TearDown() override {
    testing::ResetAll();
    // One test switches the language; without this, later tests would compare against its texts.
    LanguageBase = kEnglishBase;
  }

  std::string Path(const char *name) const { return (dir.path() / name).string(); }
  // Runs in the temporary directory, so commands can use bare file names. The assertion ends only
  // this function: after a failed command the test is marked as failed but goes on with its next
  // line.
  void Run(const std::string &command) const {
    ASSERT_EQ(RunCommand("cd '" + dir.path().string() + "' && " + command + " >/dev/null 2>&1"), 0)
        << command;
  }

  TempDir dir;
  testing::RecordingHost host;
};

TEST_F(DriveList, FatFiguresComeFromTheVolume) {
  // 8 MiB FAT16 with 1 KiB clusters, then a 3000-byte file takes 3 clusters.
  Run("mkfs.fat -C -F 16 -s 2 --invariant fat16.img 8192");
  BuildDrives({Path("fat16.img")}, false, host.log);
  ASSERT_EQ(Drives.size(), 1u);
  // Kept as a value, because the second BuildDrives makes the list anew.
  const std::int64_t free_before = Drives[0].FreeBytes;
  Run("head -c 3000 /dev/zero > f.bin && MTOOLS_SKIP_CHECK=1 mcopy -i fat16.img f.bin ::/");
  // Building again must replace the list and not add to it, so the size is still 1.
  BuildDrives({Path("fat16.img")}, false, host.log);
  ASSERT_EQ(Drives.size(), 1u);
  const DriveInfo &drive = Drives[0];
  EXPECT_EQ(drive.Letter, 'c');
  EXPECT_TRUE(drive.Checked);
  EXPECT_EQ(drive.Kind, 1);
  EXPECT_EQ(drive.FileSystem, "FAT");
  EXPECT_EQ(drive.ClusterSize, 1024);
  EXPECT_EQ(drive.TotalBytes % 1024, 0);
  EXPECT_GT(drive.TotalBytes, 8000000);
  // The division is between integers, so part of a MiB is dropped before the conversion to double.
  EXPECT_EQ(drive.SizeMB, static_cast<double>(drive.TotalBytes / 1048576));
  // 3000 bytes need three clusters of 1024 (3072 bytes), and free space goes down by whole
  // clusters.
  EXPECT_EQ(free_before - drive.FreeBytes, 3 * 1024);
}

TEST_F(DriveList, NamesFat32AndNtfsAndKeepsUnknownVolumes) {
  // 33,792 KiB are 67,584 sectors. With one sector per cluster that stays above the 65,525
  // clusters from which a volume counts as FAT32.
  Run("mkfs.fat -C -F 32 -s 1 --invariant fat32.img 33792");
  Run("truncate -s 16M ntfs.img && mkntfs -F -Q -q -c 4096 ntfs.img");
  Run("truncate -s 4M zero.img");
  BuildDrives({Path("fat32.img"), Path("ntfs.img"), Path("zero.img")}, false, host.log);
  ASSERT_EQ(Drives.size(), 3u);
  EXPECT_EQ(Drives[0].FileSystem, "FAT32");
  EXPECT_EQ(Drives[0].ClusterSize, 512);
  EXPECT_EQ(Drives[1].FileSystem, "NTFS");
  EXPECT_EQ(Drives[1].ClusterSize, 4096);
  EXPECT_EQ(Drives[1].Letter, 'd');
  EXPECT_FALSE(Drives[1].Checked);
  // A whole image without a file system is still listed, with an empty name and the size of the
  // image.
  EXPECT_EQ(Drives[2].FileSystem, "");
  EXPECT_EQ(Drives[2].SizeMB, 4.0);
}

TEST_F(DriveList, PartitionedDiskGivesOneDrivePerPartition) {
  // conv=notrunc keeps the disk at 24 MiB; without it dd would cut the file off after the copied
  // volume.
  Run("mkfs.fat -C -F 16 -s 2 --invariant part.img 8192 && truncate -s 24M disk.img && "
      "dd if=part.img of=disk.img bs=512 seek=2048 conv=notrunc");
  // An MBR with the FAT volume at sector 2048 and an empty partition after it.
  std::vector<std::byte> mbr(512);
  // Type, first sector and sector count. The 8 MiB volume takes 16,384 sectors and ends at 18,432,
  // before the second partition at 20,480.
  const std::uint32_t entries[2][3] = {{0x06, 2048, 16384}, {0x07, 20480, 8192}};
  // The partition table starts at byte 446 with 16 bytes per entry; the type is at byte 4 of an
  // entry, the first sector at 8 and the count at 12.
  for (int i = 0; i < 2; ++i) {
    WriteLe(mbr, 446 + 16 * i + 4, entries[i][0], 1);
    WriteLe(mbr, 446 + 16 * i + 8, entries[i][1], 4);
    WriteLe(mbr, 446 + 16 * i + 12, entries[i][2], 4);
  }
  // Stored low byte first, this puts 55 AA into the last two bytes, the mark of a valid MBR.
  WriteLe(mbr, 510, 0xAA55, 2);
  {
    // Opened for reading and writing, since opening for output alone would empty the disk image.
    // The block closes the file before BuildDrives reads it.
    std::fstream disk(Path("disk.img"), std::ios::in | std::ios::out | std::ios::binary);
    disk.write(reinterpret_cast<const char *>(mbr.data()), 512);
  }
  BuildDrives({Path("disk.img")}, false, host.log);
  ASSERT_EQ(Drives.size(), 1u); // the empty partition holds no file system
  EXPECT_EQ(Drives[0].FileSystem, "FAT");
  const LetterEntry *entry = FindLetter('c');
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->where.offset, 2048u * 512);
  EXPECT_EQ(entry->where.length, 16384u * 512);
}

TEST_F(DriveList, UnreadableSourceIsReportedOnceAndListedAsNothing) {
  std::vector<std::string> errors;
  Run("mkfs.fat -C -F 12 --invariant floppy.img 1440");
  BuildDrives({Path("missing.img"), Path("floppy.img")}, false, errors);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], LangText(msg::kSourceUnopenable) + Path("missing.img") + " (" +
                           std::strerror(ENOENT) + ")");
  ASSERT_EQ(Drives.size(), 1u);
  EXPECT_EQ(Drives[0].Letter, 'c'); // the first readable source takes the first letter
  EXPECT_EQ(Drives[0].FileSystem, "FAT");
  // 1440 KiB are about 1.4 MiB, cut to 1.
  EXPECT_EQ(Drives[0].SizeMB, 1.0);
}

TEST_F(DriveList, UnreadableSourceLinesAreInTheCurrentLanguage) {
  LanguageBase = 57000; // Serbian
  std::vector<std::string> errors;
  // Path("") is the temporary directory itself, which exists but is no image, so the two sources
  // fail for different reasons.
  BuildDrives({Path(""), Path("missing.img")}, false, errors);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], LangText(msg::kSourceNotImage) + Path(""));
  // Finding the text at position 0 is a prefix check; the system's own error text after it is left
  // open.
  EXPECT_EQ(errors[1].rfind(LangText(msg::kSourceUnopenable) + Path("missing.img"), 0), 0u);
  // Makes sure the translation differs from the English text, as the checks above would otherwise
  // pass without any switch of language.
  EXPECT_NE(LangText(msg::kSourceNotImage), LangTextFrom(kEnglishBase, msg::kSourceNotImage));
  // Formats an error built by hand, which spares the test from using up all the letters.
  EXPECT_EQ(SourceErrorText({SourceError::Kind::kNoLetterLeft, "disk.img", 0, {}}),
            LangText(msg::kNoDriveLetterLeft) + "disk.img");
  EXPECT_TRUE(Drives.empty());
}

// A FAT32 or NTFS volume made over an older ext2 one whose superblock survived
// (tests/fixtures/make_reformatted_image.sh).
struct Reformatted {
  const char *kind;        // the script's argument
  const char *file_system; // as the drive list names it
  bool needs_root;         // filled through an ntfs-3g mount
};

// GoogleTest finds this by its name and argument type and uses it to print the parameter, which
// would otherwise appear as raw bytes.
void PrintTo(const Reformatted &volume, std::ostream *out) { *out << volume.kind; }

class ReformattedVolume : public DriveList, public ::testing::WithParamInterface<Reformatted> {};

TEST_P(ReformattedVolume, IsListedByItsBootSectorWithTheOtherFileSystemLogged) {
  const Reformatted &volume = GetParam();
  if (volume.needs_root && ::geteuid() != 0)
    GTEST_SKIP() << "filling NTFS volumes needs root";
  const std::string image = Path("reformatted.img");
  Run("bash '" VANTREL_FIXTURE_DIR "/make_reformatted_image.sh' '" + image + "' " + volume.kind);
  // libblkid alone names neither: its safe probe calls the result ambivalent (exit code 8).
  ASSERT_EQ(RunCommand("blkid -p '" + image + "' >/dev/null 2>&1"), 8);

  // Separate from the host's log: the note about the older file system belongs in that log, and
  // the error list must stay empty.
  std::vector<std::string> errors;
  BuildDrives({image}, false, errors);
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(Drives.size(), 1u);
  EXPECT_EQ(Drives[0].FileSystem, volume.file_system);
  EXPECT_GT(Drives[0].ClusterSize, 0);
  EXPECT_TRUE(host.Logged(LangText(msg::kOtherFileSystem) + "C: (" + image + ") ext2"))
      << ::testing::PrintToString(host.log);

  ScanDrive = 0;
  ClearCatalogue();
  // The name in the list is not enough: a scan of the volume must also find the file
  // gone-report.txt with its full 5000 bytes.
  ASSERT_EQ(ScanVolume(), 1);
  const FoundFile *gone = nullptr;
  for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
    if (FoundFiles[i].Name == "gone-report.txt")
      gone = &FoundFiles[i];
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->Size, 5000);
}

// The kind doubles as the test's name, so it may hold only letters, digits and underscores and
// must be unique.
INSTANTIATE_TEST_SUITE_P(FatAndNtfs, ReformattedVolume,
                         ::testing::Values(Reformatted{"fat32", "FAT32", false},
                                           Reformatted{"ntfs", "NTFS", true}),
                         [](const auto &test) { return std::string(test.param.kind); });

} // namespace
} // namespace vantrel
