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

struct Case {
  const char *image;
  bool ntfs;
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
    if (c.ntfs && ::geteuid() != 0)
      GTEST_SKIP() << "filling NTFS volumes needs root (ntfs-3g mount)";
    const fs::path dir = fs::read_symlink("/proc/self/exe").parent_path() / "lost-fixtures";
    const std::string script = std::string(VANTREL_FIXTURE_DIR) + "/make_lost_images.sh";
    ASSERT_EQ(testing::RunCommand("flock " + Quoted(dir.string() + ".lock") + " bash " +
                                  Quoted(script) + " " + Quoted(dir.string()) +
                                  (c.ntfs ? " ntfs" : "")),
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
    if (!GetParam().ntfs && file.deleted && short_only)
      return std::string("_").append(file.name, 1);
    return file.name;
  }

  // The lost file found for a planted one, if any: matched by size and name (a long name cut
  // by a cluster boundary leaves its short alias, "ENTRY~12.TXT").
  const FoundFile *LostFile(const Planted &file) const {
    for (std::size_t i = entry_count; i < FoundFiles.Count(); ++i) {
      const FoundFile &found = FoundFiles[i];
      if (found.Size != file.size || found.Origin != FileOrigin::kLost)
        continue;
      if (found.Name == ExpectedName(file) ||
          (file.folder == "Spread" && found.Name.starts_with("ENTRY") &&
           found.Name.find('~') != std::string::npos))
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
    const bool in_lost_root = file.folder.empty() && c.root_lost && !c.ntfs;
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

INSTANTIATE_TEST_SUITE_P(Volumes, DeepImages,
                         ::testing::Values(Case{"fat32.img", false, true, false},
                                           Case{"fat16.img", false, true, false},
                                           Case{"fat32-nofat.img", false, false, true},
                                           Case{"ntfs.img", true, false, false}),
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
