// The exFAT engine on real volumes made by mkfs.exfat and exfat-fuse
// (tests/fixtures/make_exfat_image.sh) with 512-byte, 4 KiB and 128 KiB clusters, checked
// against The Sleuth Kit: every deleted file fls lists with data is found in the same folder
// with the same name and size, every status-100 file restores byte-identical to icat, and a
// wiped file is gone for a rescan while fsck.exfat still finds the volume sound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "engine/exfat_unit.h"
#include "engine/records.h"
#include "engine/undelete_unit.h"
#include "tests/support/recording_host.h"
#include "tests/support/sleuth_kit.h"
#include "tests/support/test_volumes.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Paths go into shell command lines, so each is quoted first; a space in the build folder's path
// would otherwise split one argument into two.
std::string Quoted(const fs::path &path) { return testing::Quoted(path.string()); }

class ExfatImages : public ::testing::TestWithParam<int> {
protected:
  // Each cluster size has its own folder beside the test program, so the images of the three
  // parameters never overwrite each other. The += appends text without a separator: 4096 gives
  // exfat-fixtures/c4096, where /= would give c/4096.
  static fs::path FixtureDir() {
    fs::path dir = fs::read_symlink("/proc/self/exe").parent_path() / "exfat-fixtures" / "c";
    return dir += std::to_string(GetParam());
  }

  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "making exFAT volumes needs root (loop device, exfat-fuse mount)";
    const fs::path script = fs::path(VANTREL_FIXTURE_DIR) / "make_exfat_image.sh";
    ASSERT_EQ(testing::RunCommand("bash " + Quoted(script) + " " + Quoted(FixtureDir()) + " " +
                                  std::to_string(GetParam())),
              0);
    image = FixtureDir() / "exfat.img";
    SaveFolder = out.path().string();
    ScanImage(image);
  }

  // This runs after a skipped SetUp too. SaveFolder is global and names the folder of a member
  // that ends with the fixture, so it must not outlive the test.
  void TearDown() override {
    SaveFolder.clear();
    testing::ResetAll();
  }

  // Resets the shared state first, so a test can call it again for another image or for a rescan.
  // A failed ASSERT leaves only this function: called from SetUp it also keeps the test body from
  // running, called from a test the body goes on.
  void ScanImage(const fs::path &path) {
    testing::ResetAll();
    ScanDrive = testing::AddImageDrive(path);
    ASSERT_GE(ScanDrive, 0);
    ASSERT_EQ(Drives[ScanDrive].FileSystem, "exFAT");
    ASSERT_EQ(ScanVolume(), 1);
  }

  // The folder must be spelled as the scan does, with the drive and a closing backslash, such as
  // C:\OLD\. The result points into FoundFiles, so look the file up again after each ScanImage.
  const FoundFile *Found(const std::string &folder, const std::string &name) const {
    for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
      if (FoundFiles[i].Path == folder && FoundFiles[i].Name == name)
        return &FoundFiles[i];
    return nullptr;
  }

  fs::path image;
  testing::TempDir out;
  testing::RecordingHost host;
};

TEST_P(ExfatImages, FindsEveryDeletedFileTheSleuthKitListsWithItsFolderNameAndSize) {
  std::size_t compared = 0;
  for (const testing::FlsEntry &entry : testing::DeletedByFls(image)) {
    // Left out: names fls makes up for entries it cannot place ($OrphanFiles/OrphanFile-n).
    if (!entry.IsFile() || entry.size == 0 || entry.Name().starts_with("OrphanFile-"))
      continue;
    const FoundFile *file = Found(entry.ScanFolder(), entry.Name());
    ASSERT_NE(file, nullptr) << entry.path;
    EXPECT_EQ(file->Size, entry.size) << entry.path;
    EXPECT_EQ(file->FileSystem, "exFAT");
    ++compared;
  }
  // Without a minimum, an empty or short list from fls would let the loop above pass having
  // compared little or nothing.
  EXPECT_GE(compared, 91u);
  // Deleted folders are walked, down to the emoji-named one; live and empty files are not
  // catalogued.
  for (const auto &[folder, name] : std::vector<std::pair<std::string, std::string>>{
           {"C:\\OLD\\", "a.txt"},
           {"C:\\OLD\\INNER\\", "b.bin"},
           {"C:\\OLD\\INNER\\MOST INNER\\", "c.txt"},
           {"C:\\ASTRAL\\fold😀\\", "Inside the emoji folder.txt"}})
    EXPECT_NE(Found(folder, name), nullptr) << folder << name;
  for (const auto &[folder, name] :
       std::vector<std::pair<std::string, std::string>>{{"C:\\", "live.txt"},
                                                        {"C:\\", "taker.txt"},
                                                        {"C:\\DOCS\\", "keep.txt"},
                                                        {"C:\\", "zero.txt"},
                                                        {"C:\\DOCS\\SUB\\DEEP\\", "empty.txt"}})
    EXPECT_EQ(Found(folder, name), nullptr) << folder << name;
  EXPECT_TRUE(host.boxes.empty());
}

// The catalogue gives the files and fls the addresses for icat; folder and name together join the
// two, as the same name can stand in several folders.
TEST_P(ExfatImages, StatusHundredFilesRestoreIdenticalToIcat) {
  std::map<std::string, std::string> address_of; // "folder|name" → icat address
  for (const testing::FlsEntry &entry : testing::DeletedByFls(image))
    address_of[entry.ScanFolder() + "|" + entry.Name()] = entry.address;
  std::size_t compared = 0;
  BeginRestoreRun();
  for (std::size_t i = 0; i < FoundFiles.Count(); ++i) {
    const FoundFile &file = FoundFiles[i];
    const auto address = address_of.find(file.Path + "|" + file.Name);
    if (file.Status != kStatusVeryGood || address == address_of.end())
      continue;
    // The catalogue index keeps the outputs apart when names repeat, and keeps the volume's own
    // names out of the shell command below.
    const fs::path restored = out.path() / ("file" + std::to_string(i));
    ASSERT_EQ(RestoreExfatFile(file, restored.string()), RestoreOutcome::kRestored) << file.Name;
    const fs::path oracle = out.path() / ("icat" + std::to_string(i));
    ASSERT_EQ(testing::RunCommand("icat " + Quoted(image) + " " + address->second + " > " +
                                  Quoted(oracle)),
              0);
    EXPECT_EQ(testing::ReadFileBytes(restored), testing::ReadFileBytes(oracle)) << file.Name;
    // The preview reads the same bytes into memory.
    std::vector<std::byte> preview;
    // The 1 GiB passed here is far above the volume's size of at most 64 MiB, so the whole file is
    // expected back.
    EXPECT_EQ(ReadFileData(file, std::size_t{1} << 30, preview), RestoreOutcome::kRestored);
    EXPECT_TRUE(preview == testing::ReadFileBytes(oracle)) << file.Name;
    ++compared;
  }
  EndRestoreRun();
  // Lower than the 91 files of the listing test, because files rated below 100, such as
  // reused.bin, are passed over.
  EXPECT_GE(compared, 85u);
  for (const char *name : {"frag1.bin", "frag2.bin", "contiguous.bin"}) {
    const FoundFile *file = Found("C:\\", name);
    ASSERT_NE(file, nullptr) << name;
    EXPECT_EQ(file->Status, kStatusVeryGood) << name;
  }
  // The clusters of reused.bin hold taker.txt now.
  const FoundFile *reused = Found("C:\\REUSE\\", "reused.bin");
  ASSERT_NE(reused, nullptr);
  EXPECT_LT(reused->Status, kStatusVeryGood);
}

TEST_P(ExfatImages, DriveListShowsExfatWithTheBitmapsFreeSpace) {
  const DriveInfo &drive = Drives[ScanDrive];
  // The fixture folder holds the expected number as text. If it cannot be read, free_bytes stays 0
  // and the comparison fails for a drive that reports free space.
  std::ifstream free_file(FixtureDir() / "free_bytes");
  std::int64_t free_bytes = 0;
  free_file >> free_bytes;
  EXPECT_EQ(drive.FreeBytes, free_bytes);
  EXPECT_EQ(drive.ClusterSize, GetParam());
  EXPECT_GT(drive.TotalBytes, 60 * 1048576);
  EXPECT_LE(drive.TotalBytes, 64 * 1048576);
}

TEST_P(ExfatImages, WipedFileIsGoneForARescanAndFsckFindsNoError) {
  // WipeFile writes to the volume, so it gets a copy; the fixture image stays as it was for the
  // other tests.
  const fs::path copy = out.path() / "copy.img";
  fs::copy_file(image, copy);
  ScanImage(copy);
  const FoundFile *target = Found("C:\\UNI\\", "日本語テキスト.txt");
  ASSERT_NE(target, nullptr);
  const std::size_t before = FoundFiles.Count();
  // Both wipes return 1, so the result alone does not tell them apart; the last log line does.
  EXPECT_EQ(WipeFile(*target), 1);
  ASSERT_FALSE(host.log.empty());
  EXPECT_NE(host.log.back().find("日本語テキスト.txt"), std::string::npos) << host.log.back();
  // A second wipe of the same record finds its entries changed and writes nothing.
  EXPECT_EQ(WipeFile(*target), 1);
  EXPECT_NE(host.log.back().find("have changed since the scan"), std::string::npos);
  ScanImage(copy);
  // Exactly one file fewer: the wipe took its target out and left the other entry sets readable.
  EXPECT_EQ(FoundFiles.Count(), before - 1);
  EXPECT_EQ(Found("C:\\UNI\\", "日本語テキスト.txt"), nullptr);
  // With -n fsck only checks and repairs nothing, so exit status 0 speaks for the volume as the
  // wipe left it.
  EXPECT_EQ(testing::RunCommand("fsck.exfat -n " + Quoted(copy) + " > /dev/null 2>&1"), 0);
}

// A file the carver found by its contents has no entry set: its restore and its preview both
// take the clusters the carver recorded, in the order of its fragments.
TEST_P(ExfatImages, CarvedFilesReadTheirRecordedClustersForRestoreAndPreview) {
  const FoundFile *deleted = Found("C:\\", "contiguous.bin");
  ASSERT_NE(deleted, nullptr);
  ASSERT_EQ(RestoreExfatFile(*deleted, (out.path() / "original").string()),
            RestoreOutcome::kRestored);
  const auto original = testing::ReadFileBytes(out.path() / "original");
  const auto cluster = static_cast<std::size_t>(Drives[ScanDrive].ClusterSize);
  // The swapped record below needs two full clusters, which is 262144 bytes at the largest cluster
  // size.
  ASSERT_GE(original.size(), 2 * cluster);

  FoundFile carved = *deleted;
  carved.Origin = FileOrigin::kCarved;
  // Clears the place of the entry set, which the copy took over from the deleted file, so only the
  // recorded clusters lead to the data.
  carved.EntryCluster = carved.EntryOffset = 0;
  carved.SetName("f0000001.bin");
  FoundFile swapped = carved;
  const auto first = static_cast<std::uint64_t>(carved.StartCluster);
  // The two runs are in reverse order: with a first cluster of 100 they are 101, then 100. A
  // reader that ignored the fragments and read on from StartCluster would return the halves the
  // wrong way round.
  swapped.Fragments = std::make_shared<const std::vector<ClusterRun>>(
      std::vector<ClusterRun>{{first + 1, 1}, {first, 1}});
  swapped.Size = static_cast<std::int64_t>(2 * cluster);
  // The expected bytes are built in the same order, the second cluster of the original and then
  // the first.
  std::vector<std::byte> halves(original.begin() + static_cast<std::ptrdiff_t>(cluster),
                                original.begin() + static_cast<std::ptrdiff_t>(2 * cluster));
  halves.insert(halves.end(), original.begin(),
                original.begin() + static_cast<std::ptrdiff_t>(cluster));

  for (const auto &[file, expected] : {std::pair{&carved, original}, std::pair{&swapped, halves}}) {
    SCOPED_TRACE(file->Fragments ? "fragments" : "contiguous");
    // Both records carry the same name, and a repeated name can be numbered within a run, so the
    // path is asked for just before each restore.
    const std::string path = DestinationPath(*file, false, false);
    ASSERT_EQ(RestoreFile(*file, false), RestoreOutcome::kRestored);
    EXPECT_TRUE(testing::ReadFileBytes(path) == expected);
    std::vector<std::byte> preview;
    EXPECT_EQ(ReadFileData(*file, std::size_t{1} << 30, preview), RestoreOutcome::kRestored);
    EXPECT_TRUE(preview == expected);
  }
}

INSTANTIATE_TEST_SUITE_P(ClusterSizes, ExfatImages, ::testing::Values(512, 4096, 131072));

} // namespace
} // namespace vantrel
