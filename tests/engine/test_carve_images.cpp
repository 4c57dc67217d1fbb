// Carving on real volumes (tests/fixtures/make_carved_images.sh): FAT32 and FAT16 volumes that
// held files of every carved format, made by their own tools, and were then formatted. The
// normal scan finds nothing; the deep scan carves each file no surviving folder cluster names,
// with origin carved, named by its first cluster below "Lost files\Carved\<type>", and
// restores it byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "engine/carve_formats.h"
#include "engine/deep_scan.h"
#include "engine/records.h"
#include "engine/undelete_unit.h"
#include "tests/support/recording_host.h"
#include "tests/support/test_volumes.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::Quoted;

// The folder the carver puts files with this extension (".jpg") in.
std::string GroupOfExtension(const fs::path &extension) {
  for (int f = 0; f <= static_cast<int>(carve::Format::kSqlite); ++f) {
    const carve::FormatInfo &info = carve::InfoOf(static_cast<carve::Format>(f));
    if (std::string(".").append(info.extension) == extension.string())
      return std::string(info.group);
  }
  return "?";
}

class CarveImages : public ::testing::TestWithParam<const char *> {
protected:
  void SetUp() override {
    ntfs = std::string(GetParam()) == "ntfs.img";
    if (ntfs && ::geteuid() != 0)
      GTEST_SKIP() << "filling NTFS volumes needs root (ntfs-3g mount)";
    dir = fs::read_symlink("/proc/self/exe").parent_path() / "carved-fixtures";
    const std::string script = std::string(VANTREL_FIXTURE_DIR) + "/make_carved_images.sh";
    ASSERT_EQ(testing::RunCommand("flock " + Quoted(dir.string() + ".lock") + " bash " +
                                  Quoted(script) + " " + Quoted(dir.string()) +
                                  (ntfs ? " ntfs" : "")),
              0);
    testing::ResetAll();
    ScanDrive = testing::AddImageDrive(dir / GetParam());
    ASSERT_GE(ScanDrive, 0);
    ASSERT_EQ(ScanVolume(), 1);
    entry_count = FoundFiles.Count();
    ASSERT_EQ(DeepScanVolume(), 1);
  }
  void TearDown() override {
    EndRestoreRun();
    SaveFolder.clear();
    testing::ResetAll();
  }

  testing::RecordingHost host;
  fs::path dir;
  bool ntfs = false;
  std::size_t entry_count = 0;
};

TEST_P(CarveImages, CarvesEveryFileNoFolderHoldsByteForByteAndNothingElse) {
  EXPECT_EQ(entry_count, 0u);
  testing::TempDir out;
  SaveFolder = out.path().string();
  BeginRestoreRun();
  // What the deep scan found, by the bytes it restores: carved files, and files of a root folder
  // cluster the format left (FAT32 with small clusters keeps all but the root's first).
  // Keyed by the bytes as text (a map ordered by byte vectors trips a false -Wstringop-overread
  // of GCC 12's optimiser).
  const auto key = [](const std::vector<std::byte> &bytes) {
    return std::string(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  };
  std::map<std::string, const FoundFile *> restored;
  std::size_t carved_count = 0;
  for (std::size_t i = entry_count; i < FoundFiles.Count(); ++i) {
    const FoundFile &file = FoundFiles[i];
    SCOPED_TRACE(file.Name);
    if (file.Origin == FileOrigin::kCarved) {
      ++carved_count;
      char expected_name[32];
      std::snprintf(expected_name, sizeof expected_name, "f%07lld.",
                    static_cast<long long>(file.StartCluster));
      EXPECT_TRUE(file.Name.starts_with(expected_name));
      EXPECT_EQ(file.Status, 100);
    }
    const std::string path = DestinationPath(file, false, false);
    ASSERT_EQ(RestoreFile(file, false), RestoreOutcome::kRestored);
    const std::string bytes = key(testing::ReadFileBytes(path));
    // The preview reads the same bytes into memory, with the same outcome; a cap keeps the
    // first bytes only.
    std::vector<std::byte> preview;
    EXPECT_EQ(ReadFileData(file, std::size_t{1} << 30, preview), RestoreOutcome::kRestored);
    EXPECT_TRUE(key(preview) == bytes);
    EXPECT_EQ(ReadFileData(file, 1000, preview), RestoreOutcome::kRestored);
    EXPECT_TRUE(key(preview) == bytes.substr(0, 1000));
    EXPECT_TRUE(restored.emplace(bytes, &file).second);
  }
  std::size_t samples = 0;
  std::size_t recovered = 0;
  for (const auto &entry : fs::directory_iterator(dir / "samples")) {
    ++samples;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const auto bytes = testing::ReadFileBytes(entry.path());
    const auto found = restored.find(key(bytes));
    // NTFS keeps a small file inside its file record, which the format wrote over.
    if (ntfs && bytes.size() < 1024 && found == restored.end())
      continue;
    ASSERT_NE(found, restored.end());
    ++recovered;
    const FoundFile &file = *found->second;
    if (file.Origin == FileOrigin::kLost) {
      // A long name whose entries began in the root cluster the format wiped leaves its alias.
      EXPECT_TRUE(file.Name == name || file.Name.find('~') != std::string::npos) << file.Name;
      continue;
    }
    EXPECT_TRUE(file.Name.ends_with(entry.path().extension().string())) << file.Name;
    EXPECT_EQ(file.Path, std::string("C:\\Lost files\\Carved\\")
                             .append(GroupOfExtension(entry.path().extension()))
                             .append("\\"));
  }
  EXPECT_EQ(restored.size(), recovered);
  EXPECT_GT(recovered, samples * 2 / 3);
  // FAT32 keeps the root's later clusters, and the files named there are lost, not carved.
  EXPECT_GE(carved_count, samples / 5);
}

// A JPEG that mcopy wrote in two pieces around another file, on a FAT32 volume formatted since:
// the deep scan finds its second piece past the other file's clusters, and its restore and its
// preview follow the two pieces to the picture's exact bytes.
TEST(CarveFragments, JpegInTwoPiecesOnAFormattedVolumeComesBackByteForByte) {
  testing::RecordingHost host;
  const fs::path dir = fs::read_symlink("/proc/self/exe").parent_path() / "carved-fixtures";
  const std::string script = std::string(VANTREL_FIXTURE_DIR) + "/make_carved_images.sh";
  ASSERT_EQ(testing::RunCommand("flock " + Quoted(dir.string() + ".lock") + " bash " +
                                Quoted(script) + " " + Quoted(dir.string())),
            0);
  testing::ResetAll();
  ScanDrive = testing::AddImageDrive(dir / "fragmented.img");
  ASSERT_GE(ScanDrive, 0);
  ASSERT_EQ(ScanVolume(), 1);
  ASSERT_EQ(DeepScanVolume(), 1);
  const auto picture = testing::ReadFileBytes(dir / "fragmented" / "photo.jpg");
  testing::TempDir out;
  SaveFolder = out.path().string();
  const FoundFile *carved = nullptr;
  for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
    if (FoundFiles[i].Origin == FileOrigin::kCarved && FoundFiles[i].Name.ends_with(".jpg"))
      carved = &FoundFiles[i];
  ASSERT_NE(carved, nullptr);
  EXPECT_EQ(carved->Size, static_cast<std::int64_t>(picture.size()));
  ASSERT_TRUE(carved->Fragments);
  EXPECT_EQ(carved->Fragments->size(), 2u);
  EXPECT_EQ(carved->Status, 100);
  const std::string path = DestinationPath(*carved, false, false);
  ASSERT_EQ(RestoreFile(*carved, false), RestoreOutcome::kRestored);
  EXPECT_TRUE(testing::ReadFileBytes(path) == picture);
  std::vector<std::byte> preview;
  EXPECT_EQ(ReadFileData(*carved, std::size_t{1} << 30, preview), RestoreOutcome::kRestored);
  EXPECT_TRUE(preview == picture);
  SaveFolder.clear();
  testing::ResetAll();
}

INSTANTIATE_TEST_SUITE_P(Volumes, CarveImages,
                         ::testing::Values("fat32.img", "fat16.img", "ntfs.img"),
                         [](const auto &test) {
                           std::string name = test.param;
                           return name.substr(0, name.find('.'));
                         });

} // namespace
} // namespace vantrel
