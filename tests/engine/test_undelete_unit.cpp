// Destination paths of restored files: folder structure, collapsing, unsafe names, and
// distinct names for different records within one run.
#include "engine/undelete_unit.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "tests/support/test_volumes.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

FoundFile MakeFile(const std::string &path, const std::string &name, int entry_no) {
  FoundFile file;
  file.SetPath(path);
  file.SetName(name);
  file.EntryNo = entry_no;
  file.FileSystem = "FAT";
  return file;
}

class Destination : public ::testing::Test {
protected:
  void SetUp() override {
    SaveFolder = dir.path().string();
    BeginRestoreRun();
  }
  void TearDown() override { SaveFolder.clear(); }
  testing::TempDir dir;
};

TEST_F(Destination, KeepsFolderStructureBelowTheSaveFolder) {
  const std::string path = DestinationPath(MakeFile("C:\\Docs\\Old\\", "a.txt", 1), true, true);
  EXPECT_EQ(path, (dir.path() / "Docs" / "Old" / "a.txt").string());
  EXPECT_TRUE(fs::is_directory(dir.path() / "Docs" / "Old"));
}

TEST_F(Destination, FlatAndRootFilesGoStraightIntoTheSaveFolder) {
  EXPECT_EQ(DestinationPath(MakeFile("C:\\Docs\\", "a.txt", 1), false, true),
            (dir.path() / "a.txt").string());
  EXPECT_EQ(DestinationPath(MakeFile("C:\\", "b.txt", 2), true, true),
            (dir.path() / "b.txt").string());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
}

TEST_F(Destination, UnsafeNamesStayBelowTheSaveFolder) {
  const std::pair<std::string, std::string> names[] = {
      {"..", "_.."},  {".", "_."},       {"", "_"},
      {"a/b", "a_b"}, {"x\x01y", "x_y"}, {"tab\tname", "tab_name"}};
  for (const auto &[raw, safe] : names)
    EXPECT_EQ(SafeComponent(raw), safe) << raw;
  const std::string path = DestinationPath(MakeFile("C:\\..\\..\\etc\\", "../../x", 3), true, true);
  EXPECT_EQ(path, (dir.path() / "_.." / "_.." / "etc" / ".._.._x").string());
  const std::string long_name = std::string(300, 'n') + ".jpeg";
  const std::string cut = SafeComponent(long_name);
  EXPECT_EQ(cut.size(), 255u);
  EXPECT_TRUE(cut.ends_with(".jpeg"));
}

TEST_F(Destination, SameNameInOneRunGetsNumbered) {
  const FoundFile first = MakeFile("C:\\Docs\\", "report.doc", 1);
  const FoundFile second = MakeFile("C:\\Docs\\", "report.doc", 2);
  const std::string a = DestinationPath(first, false, true);
  const std::string b = DestinationPath(second, false, true);
  EXPECT_EQ(a, (dir.path() / "report.doc").string());
  EXPECT_EQ(b, (dir.path() / "report (2).doc").string());
  EXPECT_EQ(DestinationPath(first, false, true), a); // the same record keeps its name
  BeginRestoreRun();
  EXPECT_EQ(DestinationPath(second, false, true), a); // a new run starts afresh
}

TEST_F(Destination, AFileNeverTakesTheNameOfAFolderOrAnotherFile) {
  // Folders made by this run, and a folder that was there before it.
  fs::create_directory(dir.path() / "Kept");
  EXPECT_EQ(DestinationPath(MakeFile("C:\\Docs\\Old\\", "a.txt", 1), true, true),
            (dir.path() / "Docs" / "Old" / "a.txt").string());
  const std::pair<FoundFile, fs::path> cases[] = {
      {MakeFile("C:\\Docs\\", "Old", 2), dir.path() / "Docs" / "Old (2)"},
      {MakeFile("C:\\", "Docs", 3), dir.path() / "Docs (2)"},
      {MakeFile("C:\\", "Kept", 4), dir.path() / "Kept (2)"},
      {MakeFile("C:\\Docs\\Old\\", "a.txt", 5), dir.path() / "Docs" / "Old" / "a (2).txt"},
  };
  for (const auto &[file, expected] : cases)
    EXPECT_EQ(DestinationPath(file, true, true), expected.string()) << file.Name;
  // And a folder of the disk never goes where a file of this run went.
  EXPECT_EQ(DestinationPath(MakeFile("C:\\Docs\\Old (2)\\", "b.txt", 6), true, true),
            (dir.path() / "Docs" / "Old (2) (2)" / "b.txt").string());
}

TEST_F(Destination, CreatedFileReplacesButDoesNotFollowLinks) {
  const fs::path target = dir.path() / "outside.txt";
  fs::create_directory(dir.path() / "out");
  fs::create_symlink(target, dir.path() / "out" / "link.txt");
  std::string error;
  EXPECT_EQ(CreateDestinationFile((dir.path() / "out" / "link.txt").string(), error), -1);
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fs::exists(target));
  const int fd = CreateDestinationFile((dir.path() / "out" / "new.txt").string(), error);
  EXPECT_GE(fd, 0);
  ::close(fd);
}

// A found file names its volume by source and offset: a rebuilt drive list that puts the volume
// elsewhere still finds it, one without it (or with another file system there) does not.
TEST(VolumeBinding, AFileFindsItsVolumeWhereverTheDriveListPutsIt) {
  testing::ResetAll();
  const auto image = [](std::uint8_t fill) {
    return std::make_shared<std::vector<std::byte>>(4096, std::byte{fill});
  };
  const auto first = image(1);
  const auto second = image(2);
  testing::AddMemoryDrive(first, "FAT16");
  testing::AddMemoryDrive(second, "NTFS");
  FoundFile file;
  file.SetFileSystem("NTFS");
  file.DriveIndex = 1;
  file.DriveLetter = Drives[1].Letter;
  file.Volume = Drives[1].Volume;
  EXPECT_EQ(DriveOfFile(file), 1);

  std::swap(Drives[0], Drives[1]); // as a Refresh that lists the volumes the other way round
  EXPECT_EQ(DriveOfFile(file), 0);
  const auto bound = BoundToItsDrive(file);
  ASSERT_TRUE(bound.has_value());
  EXPECT_EQ(bound->DriveIndex, 0);
  EXPECT_EQ(bound->DriveLetter, Drives[0].Letter);

  Drives[0].FileSystem = "FAT"; // the same bytes now hold another file system
  EXPECT_EQ(DriveOfFile(file), -1);
  Drives.erase(Drives.begin()); // the volume is no longer listed
  EXPECT_EQ(DriveOfFile(file), -1);
  EXPECT_FALSE(BoundToItsDrive(file).has_value());
  FoundFile unnamed = file; // a record that names no volume belongs to none
  unnamed.Volume.reset();
  EXPECT_EQ(DriveOfFile(unnamed), -1);
  testing::ResetAll();
}

} // namespace
} // namespace vantrel
