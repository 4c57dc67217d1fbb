// The deep scan on real volumes (tests/fixtures/make_lost_images.sh): nested folders of known
// files, some deleted, quick-formatted by mkfs.fat / mkntfs -Q with the same geometry, and a
// FAT32 volume whose allocation tables were zeroed. The normal scan finds nothing of the old
// files; the deep scan finds each one whose folder cluster or MFT record survived, in its
// folder and under its name, and restores it byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "engine/deep_scan.h"
#include "engine/records.h"
#include "engine/undelete_unit.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"
#include "tests/support/recording_host.h"
#include "tests/support/sleuth_kit.h"
#include "tests/support/test_volumes.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::Quoted;

// One file the fixture put on the volumes.
struct Planted {
  std::string folder; // "Docs/Old", empty for the root
  std::string name;
  std::int64_t size = 0;
  int seed = 0;
  bool deleted = false;
};

std::vector<Planted> ReadPlanted(const fs::path &list) {
  std::vector<Planted> files;
  std::ifstream in(list);
  std::string path;
  std::string state;
  Planted file;
  while (in >> path >> file.size >> file.seed >> state) {
    const auto slash = path.rfind('/');
    file.folder = slash == std::string::npos ? "" : path.substr(0, slash);
    file.name = slash == std::string::npos ? path : path.substr(slash + 1);
    file.deleted = state == "deleted";
    files.push_back(file);
  }
  return files;
}

std::vector<std::byte> Content(const Planted &file) {
  std::vector<std::byte> bytes(static_cast<std::size_t>(file.size));
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::byte>((static_cast<std::size_t>(file.seed) + 7 * i) % 251);
  return bytes;
}

enum class Kind { kFat, kNtfs, kExfat };

struct Case {
  const char *image;
  Kind kind;
  // The quick format took the root folder: top-level folders lose their names.
  bool root_lost;
  // The allocation tables are zeroed but the folders stand: the normal scan still finds the
  // deleted files, and the deep scan the live ones.
  bool tables_zeroed;
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.image; }

class DeepImages : public ::testing::TestWithParam<Case> {
protected:
  void SetUp() override {
    const Case &c = GetParam();
    if (c.kind != Kind::kFat && ::geteuid() != 0)
      GTEST_SKIP() << "filling NTFS and exFAT volumes needs root (FUSE mounts)";
    const fs::path dir = fs::read_symlink("/proc/self/exe").parent_path() / "lost-fixtures";
    const std::string script = std::string(VANTREL_FIXTURE_DIR) + "/make_lost_images.sh";
    const char *extra = c.kind == Kind::kNtfs ? " ntfs" : c.kind == Kind::kExfat ? " exfat" : "";
    ASSERT_EQ(testing::RunCommand("flock " + Quoted(dir.string() + ".lock") + " bash " +
                                  Quoted(script) + " " + Quoted(dir.string()) + extra),
              0);
    planted = ReadPlanted(dir / "files.txt");
    ASSERT_FALSE(planted.empty());
    testing::ResetAll();
    ScanDrive = testing::AddImageDrive(dir / c.image);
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

  // The name the deep scan gives a planted file: a deleted FAT file without a long name lost
  // its first letter.
  std::string ExpectedName(const Planted &file) const {
    const auto dot = file.name.rfind('.');
    const bool short_only = dot <= 8 && file.name.size() - dot <= 4; // mtools writes no long name
    if (GetParam().kind == Kind::kFat && file.deleted && short_only)
      return std::string("_").append(file.name, 1);
    return file.name;
  }

  // The lost file found for a planted one, if any: matched by size and name, the whole long
  // name also where a cluster's end cuts its entries.
  const FoundFile *LostFile(const Planted &file) const {
    for (std::size_t i = entry_count; i < FoundFiles.Count(); ++i) {
      const FoundFile &found = FoundFiles[i];
      if (found.Size == file.size && found.Origin == FileOrigin::kLost &&
          found.Name == ExpectedName(file))
        return &found;
    }
    return nullptr;
  }

  // Where a planted file's folder lies below "Lost files": the folders' own names, except a
  // top-level folder of a volume whose root was formatted away ("Lost n").
  void ExpectPath(const Planted &file, const std::string &path) const {
    const std::string lost = "C:\\Lost files\\";
    ASSERT_TRUE(path.starts_with(lost)) << path;
    std::string rest = path.substr(lost.size());
    std::string expected = file.folder.empty() ? "" : file.folder + "/";
    for (char &c : expected)
      if (c == '/')
        c = '\\';
    if (GetParam().root_lost) {
      const auto top = expected.find('\\');
      const auto found_top = rest.find('\\');
      ASSERT_NE(found_top, std::string::npos) << path;
      EXPECT_TRUE(rest.starts_with("Lost ")) << path;
      expected = expected.substr(top + 1);
      rest = rest.substr(found_top + 1);
    }
    EXPECT_EQ(rest, expected) << file.folder << "/" << file.name;
  }

  testing::RecordingHost host;
  std::vector<Planted> planted;
  std::size_t entry_count = 0;
};

TEST_P(DeepImages, NormalScanFindsNothingOldThatTheDeepScanDoesNotAddOnce) {
  const Case &c = GetParam();
  std::size_t expected_entries = 0;
  for (const Planted &file : planted)
    expected_entries += c.tables_zeroed && file.deleted ? 1 : 0;
  EXPECT_EQ(entry_count, expected_entries);
  for (std::size_t i = 0; i < entry_count; ++i)
    EXPECT_EQ(FoundFiles[i].Origin, FileOrigin::kEntry);
  // The same file seen twice appears once.
  std::set<std::pair<std::string, std::string>> seen;
  for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
    EXPECT_TRUE(seen.emplace(FoundFiles[i].Path, FoundFiles[i].Name).second)
        << FoundFiles[i].Path << FoundFiles[i].Name;
  EXPECT_TRUE(host.LoggedPrefix(LangText(msg::kDeepScanEnd)));
}

TEST_P(DeepImages, FindsEveryFileWhoseFolderSurvivedAndRestoresItWhole) {
  const Case &c = GetParam();
  testing::TempDir out;
  SaveFolder = out.path().string();
  BeginRestoreRun();
  std::size_t found = 0;
  for (const Planted &file : planted) {
    // The formatted root held the top files; with the tables zeroed the normal scan lists the
    // deleted ones.
    const bool in_lost_root = file.folder.empty() && c.root_lost && c.kind != Kind::kNtfs;
    if (in_lost_root || (c.tables_zeroed && file.deleted))
      continue;
    SCOPED_TRACE(file.folder + "/" + file.name);
    const FoundFile *lost = LostFile(file);
    ASSERT_NE(lost, nullptr);
    ++found;
    ExpectPath(file, lost->Path);
    EXPECT_EQ(lost->Status, 100);
    const std::string path = DestinationPath(*lost, false, false);
    ASSERT_EQ(RestoreFile(*lost, false), RestoreOutcome::kRestored);
    EXPECT_EQ(testing::ReadFileBytes(path), Content(file));
    // The preview reads the same bytes into memory, with the same outcome.
    std::vector<std::byte> preview;
    EXPECT_EQ(ReadFileData(*lost, std::size_t{1} << 30, preview), RestoreOutcome::kRestored);
    EXPECT_EQ(preview, Content(file));
  }
  EXPECT_GT(found, planted.size() / 2);
}

// An exFAT folder that nothing reaches any more: Docs/Old was deleted and its entries in Docs
// taken by an empty file. The Sleuth Kit lists what its clusters still hold under $OrphanFiles;
// the deep scan finds the same files, in "Lost n" and its subfolder Deep, and restores them.
TEST(DeepExfatOrphans, FindsTheFilesOfAFolderNothingReachesAsTheSleuthKitDoes) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "filling exFAT volumes needs root (FUSE mounts)";
  const fs::path dir = fs::read_symlink("/proc/self/exe").parent_path() / "lost-fixtures";
  const std::string script = std::string(VANTREL_FIXTURE_DIR) + "/make_lost_images.sh";
  ASSERT_EQ(testing::RunCommand("flock " + Quoted(dir.string() + ".lock") + " bash " +
                                Quoted(script) + " " + Quoted(dir.string()) + " exfat"),
            0);
  const fs::path image = dir / "exfat-orphan.img";
  std::map<std::string, std::int64_t> orphans; // "Deep/plan.bin" → size
  for (const testing::FlsEntry &entry : testing::DeletedByFls(image))
    if (entry.IsFile() && entry.path.starts_with("$OrphanFiles/") && entry.size > 0)
      orphans[entry.path.substr(13)] = entry.size;
  ASSERT_EQ(orphans.size(), 4u);
  std::map<std::string, Planted> planted;
  for (const Planted &file : ReadPlanted(dir / "files.txt"))
    if (file.folder.starts_with("Docs/Old"))
      planted[file.folder.size() > 8 ? file.folder.substr(9) + "/" + file.name : file.name] = file;

  testing::RecordingHost host;
  testing::ResetAll();
  ScanDrive = testing::AddImageDrive(image);
  ASSERT_GE(ScanDrive, 0);
  ASSERT_EQ(ScanVolume(), 1);
  const std::size_t entries = FoundFiles.Count();
  ASSERT_EQ(DeepScanVolume(), 1);
  testing::TempDir out;
  SaveFolder = out.path().string();
  BeginRestoreRun();
  std::string top;
  for (const auto &[path, size] : orphans) {
    SCOPED_TRACE(path);
    ASSERT_EQ(planted.count(path), 1u);
    const Planted &file = planted.at(path);
    const FoundFile *lost = nullptr;
    for (std::size_t i = entries; i < FoundFiles.Count(); ++i)
      if (FoundFiles[i].Name == file.name && FoundFiles[i].Origin == FileOrigin::kLost)
        lost = &FoundFiles[i];
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(lost->Size, size);
    // "C:\\Lost files\\Lost n\\" and, for the subfolder's files, "Deep\\".
    const std::string folder = lost->Path.substr(0, lost->Path.find('\\', 15) + 1);
    EXPECT_TRUE(folder.starts_with("C:\\Lost files\\Lost ")) << lost->Path;
    EXPECT_EQ(lost->Path, folder + (path.starts_with("Deep/") ? "Deep\\" : ""));
    EXPECT_TRUE(top.empty() || top == folder) << lost->Path;
    top = folder;
    const std::string restored = DestinationPath(*lost, false, false);
    ASSERT_EQ(RestoreFile(*lost, false), RestoreOutcome::kRestored);
    EXPECT_EQ(testing::ReadFileBytes(restored), Content(file));
  }
  EndRestoreRun();
  SaveFolder.clear();
  testing::ResetAll();
}

INSTANTIATE_TEST_SUITE_P(Volumes, DeepImages,
                         ::testing::Values(Case{"fat32.img", Kind::kFat, true, false},
                                           Case{"fat16.img", Kind::kFat, true, false},
                                           Case{"fat32-nofat.img", Kind::kFat, false, true},
                                           Case{"ntfs.img", Kind::kNtfs, false, false},
                                           Case{"exfat.img", Kind::kExfat, true, false}),
                         [](const auto &test) {
                           std::string name = test.param.image;
                           name = name.substr(0, name.find('.'));
                           for (char &ch : name)
                             if (ch == '-')
                               ch = '_';
                           return name;
                         });

} // namespace
} // namespace vantrel
