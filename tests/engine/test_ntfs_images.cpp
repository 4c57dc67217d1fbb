// The NTFS engine on real volumes made by mkntfs and ntfs-3g (tests/fixtures/make_ntfs_image.sh)
// with 512-, 4096- and 65536-byte clusters, checked against The Sleuth Kit: every deleted file
// fls lists is found with its name and size, and every restored file equals icat's output and
// the original content.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>

#include "engine/drive_list.h"
#include "engine/ntfs_unit.h"
#include "engine/records.h"
#include "engine/undelete_unit.h"
#include "platform/letter_table.h"
#include "tests/support/recording_host.h"
#include "tests/support/sleuth_kit.h"
#include "tests/support/test_volumes.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// The paths end up in shell commands, so each one is quoted before it is joined to a command line.
std::string Quoted(const fs::path &path) { return testing::Quoted(path.string()); }

// The deleted regular files fls lists with a name. Left out on purpose: folders (the scan
// lists files only), named streams ("file:stream", the scan reads unnamed $DATA only), names
// fls makes up for records without one ($OrphanFiles/OrphanFile-n), and entries whose record
// fls itself marks as reallocated.
std::vector<testing::FlsEntry> DeletedFilesByFls(const fs::path &image) {
  std::vector<testing::FlsEntry> entries;
  for (const testing::FlsEntry &entry : testing::DeletedByFls(image)) {
    const std::string name = entry.Name();
    // The prefix test looks at the name alone, so a real deleted file called "OrphanFile-..."
    // would be left out as well.
    if (!entry.IsFile() || entry.reallocated || name.find(':') != std::string::npos ||
        name.starts_with("OrphanFile-"))
      continue;
    entries.push_back(entry);
  }
  return entries;
}

// The parameter is the cluster size in bytes. SetUp leaves the image scanned, so a test body
// starts with FoundFiles, Drives and ScanDrive filled; these are globals and have to be reset
// between tests. Inside vantrel, testing:: means the project's own helpers, hence the leading
// colons for gtest.
class NtfsImages : public ::testing::TestWithParam<int> {
protected:
  // The directory lies beside the test binary, whatever the working directory is. += appends
  // without a separator, giving "c4096"; the / operator would make a subfolder "4096" of "c".
  static fs::path FixtureDir() {
    fs::path dir = fs::read_symlink("/proc/self/exe").parent_path() / "ntfs-fixtures" / "c";
    return dir += std::to_string(GetParam());
  }

  void SetUp() override {
    // The skip leaves SetUp at once and gtest then passes over the test body, but TearDown still
    // runs.
    if (::geteuid() != 0)
      GTEST_SKIP() << "making NTFS volumes needs root (ntfs-3g mount)";
    const fs::path script = fs::path(VANTREL_FIXTURE_DIR) / "make_ntfs_image.sh";
    ASSERT_EQ(testing::RunCommand("bash " + Quoted(script) + " " + Quoted(FixtureDir()) + " " +
                                  std::to_string(GetParam())),
              0);
    image = FixtureDir() / "ntfs.img";
    testing::ResetAll();
    SaveFolder = out.path().string();
    BeginRestoreRun();
    ScanImage(image);
  }

  // SaveFolder names a directory owned by this fixture's out member, so the global must not keep
  // it once the fixture is gone.
  void TearDown() override {
    SaveFolder.clear();
    testing::ResetAll();
  }

  // ScanDrive selects the volume for the scan and has to be set first. Existing results are
  // dropped, which ends the validity of pointers from Named. A failed ASSERT leaves only this
  // function and the caller runs on; in SetUp it is the last step, and gtest then skips the test
  // body.
  void ScanImage(const fs::path &path) {
    testing::ResetAll();
    ScanDrive = testing::AddImageDrive(path);
    ASSERT_GE(ScanDrive, 0);
    ASSERT_EQ(Drives[ScanDrive].FileSystem, "NTFS");
    ASSERT_EQ(ScanNtfsVolume(), 1);
  }

  // Gives the first entry with that name, or null. The pointer goes into FoundFiles, so it is good
  // only until the next ScanImage.
  const FoundFile *Named(const std::string &name) const {
    for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
      if (FoundFiles[i].Name == name)
        return &FoundFiles[i];
    return nullptr;
  }

  fs::path image;
  testing::TempDir out;
  testing::RecordingHost host;
};

TEST_P(NtfsImages, FindsEveryDeletedFileTheSleuthKitLists) {
  const auto expected = DeletedFilesByFls(image);
  // A lower bound, because an empty fls listing would let the loop and the count comparison below
  // pass without checking a thing.
  ASSERT_GE(expected.size(), 17u);
  for (const testing::FlsEntry &entry : expected) {
    const FoundFile *file = nullptr;
    // Matched by record number, so that a wrong name is reported as such by the comparison below
    // and not as a missing file.
    for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
      if (FoundFiles[i].EntryNo == entry.Number())
        file = &FoundFiles[i];
    ASSERT_NE(file, nullptr) << entry.path;
    EXPECT_EQ(file->Name, entry.Name());
    EXPECT_EQ(file->Size, entry.size) << entry.path;
  }
  // Nothing live, no folder, no named stream.
  EXPECT_EQ(FoundFiles.Count(), expected.size());
  for (const char *absent : {"live.txt", "reuser.txt", "olddir", "sub", "secret"})
    EXPECT_EQ(Named(absent), nullptr) << absent;
  EXPECT_TRUE(host.boxes.empty());
}

TEST_P(NtfsImages, RestoredFilesMatchIcatAndTheOriginals) {
  std::size_t compared = 0;
  for (std::size_t i = 0; i < FoundFiles.Count(); ++i) {
    const FoundFile &file = FoundFiles[i];
    // A file of a lower status is passed over here but still fails the test, since the final count
    // must equal FoundFiles.Count().
    if (file.Status != kStatusVeryGood)
      continue;
    // The record number keeps the outputs apart even if two deleted files share a name.
    const fs::path restored = out.path() / ("record" + std::to_string(file.EntryNo));
    ASSERT_EQ(RestoreNtfsFile(file, restored.string()), RestoreOutcome::kRestored) << file.Name;
    const fs::path oracle = out.path() / ("icat" + std::to_string(file.EntryNo));
    ASSERT_EQ(testing::RunCommand("icat " + Quoted(image) + " " + std::to_string(file.EntryNo) +
                                  " > " + Quoted(oracle)),
              0);
    const auto bytes = testing::ReadFileBytes(restored);
    EXPECT_EQ(bytes, testing::ReadFileBytes(oracle)) << file.Name;
    // The original content is a second, independent reference: a misreading shared by the engine
    // and icat would pass the comparison with icat alone. It is looked up by name, so the scanned
    // name must match the one on disk.
    EXPECT_EQ(bytes, testing::ReadFileBytes(FixtureDir() / "orig" / file.Name)) << file.Name;
    ++compared;
  }
  EXPECT_EQ(compared, FoundFiles.Count());
}

TEST_P(NtfsImages, PathsOfDeletedFoldersDeepNestingAndReusedRecords) {
  std::ifstream reuse_file(FixtureDir() / "reuse");
  std::int32_t reused = 0;
  reuse_file >> reused;
  // A missing or unreadable number file leaves reused at 0, which is caught here before it gets
  // into an expected path.
  ASSERT_GT(reused, 0);
  std::ostringstream deep;
  deep << "C:\\" << std::setfill('0');
  for (int level = 4; level <= 23; ++level)
    deep << 'd' << std::setw(2) << level << '\\';
  // The folder of inner.txt lost its record to another file, so its number stands in for the name.
  // The last key is UTF-8; its literal is broken up because a c or d right after a \x escape would
  // be read as another hex digit.
  const std::map<std::string, std::string> paths = {
      {"small.txt", "C:\\"},
      {"text.txt", "C:\\comp\\"},
      {"a.txt", "C:\\olddir\\"},
      {"c.txt", "C:\\olddir\\sub\\"},
      {"deep.txt", deep.str()},
      {"inner.txt", "C:\\Deleted " + std::to_string(reused) + "\\"},
      {"Long File Name.txt", "C:\\"},
      {"\xC3\x9Cn\xC3\xAF"
       "c\xC3\xB6"
       "d\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt",
       "C:\\"},
  };
  for (const auto &[name, path] : paths) {
    const FoundFile *file = Named(name);
    ASSERT_NE(file, nullptr) << name;
    EXPECT_EQ(file->Path, path) << name;
  }
  const FolderList &folders = Drives[ScanDrive].Folders;
  // Named cannot give null here: a.txt and text.txt are both in the map, and the loop above has
  // asserted every name in it.
  const FolderEntry *olddir = folders.Find(Named("a.txt")->ParentId);
  ASSERT_NE(olddir, nullptr);
  EXPECT_EQ(olddir->Name, "olddir");
  EXPECT_TRUE(olddir->Deleted);
  const FolderEntry *comp = folders.Find(Named("text.txt")->ParentId);
  ASSERT_NE(comp, nullptr);
  EXPECT_FALSE(comp->Deleted);
  const FolderEntry *lost = folders.Find(reused);
  ASSERT_NE(lost, nullptr);
  // Record 5 is the root directory. The true parent of the reused folder is not known any more, so
  // it hangs directly below the root.
  EXPECT_EQ(lost->ParentId, 5);
  EXPECT_TRUE(lost->Deleted);
}

// Checks the fixture and not the engine: if these files were stored plainly, the restore test
// would pass without ever decompressing or filling a hole.
TEST_P(NtfsImages, CompressedAndSparseFilesAreReallySo) {
  const auto data_of = [&](const std::string &name) {
    const std::string report = testing::CaptureOutput("istat -r " + Quoted(image) + " " +
                                                      std::to_string(Named(name)->EntryNo));
    // Cut at $DATA so that flags of earlier attributes do not count. Without a $DATA in the
    // report, find gives npos and substr throws, which fails the test.
    return report.substr(report.find("$DATA"));
  };
  EXPECT_NE(data_of("sparse.bin").find("Sparse"), std::string::npos);
  // ntfs-3g compresses only with clusters up to 4096 bytes.
  if (GetParam() > 4096)
    return;
  for (const char *name : {"text.txt", "mixed.bin", "short tail.txt"}) {
    const std::string data = data_of(name);
    EXPECT_NE(data.find("Compressed"), std::string::npos) << name;
    // A compressed unit takes fewer clusters than it covers, and the run list records the saved
    // ones as a sparse run.
    EXPECT_NE(data.find("Sparse"), std::string::npos) << name;
  }
}

TEST_P(NtfsImages, DriveListFreeBytesMatchNtfs3g) {
  std::ifstream free_file(FixtureDir() / "free_bytes");
  std::int64_t free_bytes = 0;
  free_file >> free_bytes;
  EXPECT_EQ(Drives[ScanDrive].FreeBytes, free_bytes);
}

TEST_P(NtfsImages, WipeErasesTheRecordsOfACopy) {
  const fs::path copy = out.path() / "copy.img";
  ASSERT_EQ(testing::RunCommand("cp --sparse=always " + Quoted(image) + " " + Quoted(copy)), 0);
  // Moves ScanDrive from the fixture's image to the copy, so that the wipes below write to the
  // copy.
  ScanImage(copy);
  const auto small = testing::ReadFileBytes(FixtureDir() / "orig" / "small.txt");
  const auto big = testing::ReadFileBytes(FixtureDir() / "orig" / "big.bin");
  const auto contains = [](const std::vector<std::byte> &haystack,
                           const std::vector<std::byte> &needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
  };
  // The control for the check after the wipe: the content must be there first for its absence to
  // mean anything.
  ASSERT_TRUE(contains(testing::ReadFileBytes(copy), small));
  for (const char *name : {"small.txt", "big.bin"}) {
    ASSERT_NE(Named(name), nullptr);
    EXPECT_EQ(WipeFile(*Named(name)), 1);
    EXPECT_TRUE(host.Logged(std::string(" Wiped successfully: ") + name + " ."));
  }
  const std::size_t before = FoundFiles.Count();
  ScanImage(copy);
  EXPECT_EQ(FoundFiles.Count(), before - 2);
  EXPECT_EQ(Named("small.txt"), nullptr);
  EXPECT_EQ(Named("big.bin"), nullptr);
  const auto bytes = testing::ReadFileBytes(copy);
  EXPECT_FALSE(contains(bytes, small));
  // Only the record is wiped. The content of small.txt sits inside its record and goes with it,
  // while that of big.bin lies in clusters of its own and stays.
  EXPECT_TRUE(contains(bytes, big));
  // The other files are untouched: still listed and restored whole.
  const FoundFile *text = Named("text.txt");
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(RestoreNtfsFile(*text, (out.path() / "text.txt").string()), RestoreOutcome::kRestored);
  EXPECT_EQ(testing::ReadFileBytes(out.path() / "text.txt"),
            testing::ReadFileBytes(FixtureDir() / "orig" / "text.txt"));
}

// Without the name function gtest would number the cases 0 to 2; with it they end in Cluster512,
// Cluster4096 and Cluster65536.
INSTANTIATE_TEST_SUITE_P(ClusterSizes, NtfsImages, ::testing::Values(512, 4096, 65536),
                         [](const auto &param_info) {
                           return "Cluster" + std::to_string(param_info.param);
                         });

} // namespace
} // namespace vantrel
