// Restores of volumes whose names attack the destination: folders named ".." and ".",
// separators, control characters and NUL in names, names longer than Linux allows, and a
// destination that already holds links and a pipe. Restoring everything, with and without the
// folder structure, creates files only below the destination, under safe names that still
// tell which file they are, and writes nothing anywhere else.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/ntfs_mft.h"
#include "engine/records.h"
#include "engine/undelete_unit.h"
#include "tests/kit/ntfs_image.h"
#include "tests/support/recording_host.h"
#include "tests/support/test_volumes.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::NtfsImage;

constexpr std::uint16_t kDeletedFile = 0x0000;
constexpr std::uint16_t kDeletedDir = 0x0002;
constexpr std::uint16_t kLiveDir = 0x0003;

std::string Repeat(const std::string &text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += text;
  return out;
}

const std::string kDay = "\xE6\x97\xA5"; // U+65E5 in UTF-8

std::string ReadText(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every entry below root (relative paths), with the content of regular files and the target
// of links.
std::map<std::string, std::string> Snapshot(const fs::path &root) {
  std::map<std::string, std::string> entries;
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    if (entry.is_symlink())
      entries[relative] = "link to " + fs::read_symlink(entry.path()).string();
    else if (entry.is_regular_file())
      entries[relative] = ReadText(entry.path());
    else
      entries[relative] = entry.is_directory() ? "folder" : "other";
  }
  return entries;
}

// Regular files below root, by relative path.
std::set<std::string> FilesBelow(const fs::path &root) {
  std::set<std::string> files;
  for (const auto &entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && !entry.is_symlink())
      files.insert(fs::relative(entry.path(), root).string());
  return files;
}

// A scratch area: things outside the destination that a hostile name could reach
// ("../../x" from the destination is scratch/a/x), and the destinations a/b/keep and a/b/flat.
class HostileRestore : public ::testing::Test {
protected:
  void SetUp() override {
    testing::ResetAll();
    fs::create_directories(root() / "a" / "b");
    for (const fs::path &file : {root() / "x", root() / "a" / "x", root() / "a" / "b" / "x",
                                 root() / "a" / "victim.txt"}) {
      std::ofstream(file) << "outside " << file.filename().string() << "\n";
    }
    fs::create_directories(Keep());
    fs::create_directories(Flat());
  }
  void TearDown() override { testing::ResetAll(); }

  const fs::path &root() const { return scratch_.path(); }
  fs::path Keep() const { return root() / "a" / "b" / "keep"; }
  fs::path Flat() const { return root() / "a" / "b" / "flat"; }

  // Restores every found file into destination, keeping folders or not.
  void RestoreAll(const fs::path &destination, bool keep) {
    SaveFolder = destination.string();
    BeginRestoreRun();
    for (std::size_t i = 0; i < FoundFiles.Count(); ++i) {
      ScanDrive = FoundFiles[i].DriveIndex;
      EXPECT_TRUE(host.LastLineTells(RestoreFile(FoundFiles[i], keep)));
    }
  }

  // What lies outside the two destinations.
  std::map<std::string, std::string> Outside() const {
    auto entries = Snapshot(root());
    for (auto it = entries.begin(); it != entries.end();) {
      const bool inside =
          it->first.rfind("a/b/keep", 0) == 0 || it->first.rfind("a/b/flat", 0) == 0;
      it = inside ? entries.erase(it) : std::next(it);
    }
    return entries;
  }

  // Every restore logged success; nothing failed.
  void ExpectAllRestored(std::size_t files) const {
    std::size_t done = 0;
    for (const std::string &line : host.log) {
      EXPECT_EQ(line.rfind(" Error: ", 0), std::string::npos) << line;
      done += line.rfind(" Undeleted successfully: ", 0) == 0;
    }
    EXPECT_EQ(done, files);
  }

  testing::RecordingHost host;

private:
  testing::TempDir scratch_;
};

// The image of tests/fixtures/make_hostile_fat_image.sh, built once per build folder.
fs::path HostileFatImage() {
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  const fs::path image = exe.parent_path() / "hostile-fixtures" / "hostile_fat.img";
  const std::string script = std::string(VANTREL_FIXTURE_DIR) + "/make_hostile_fat_image.sh";
  if (!fs::exists(image)) {
    fs::create_directories(image.parent_path());
    const fs::path part = image.string() + ".part";
    EXPECT_EQ(testing::RunCommand("bash '" + script + "' '" + part.string() + "'"), 0);
    fs::rename(part, image);
  }
  return image;
}

TEST_F(HostileRestore, FatNamesStayBelowTheDestinationWithAndWithoutFolders) {
  auto bytes = std::make_shared<std::vector<std::byte>>(testing::ReadFileBytes(HostileFatImage()));
  ASSERT_EQ(bytes->size(), 256u * 1024);
  ScanDrive = testing::AddMemoryDrive(bytes, "FAT12");
  ClearCatalogue();
  ASSERT_EQ(ScanVolume(), 1);
  // What the scan lists: the hostile names as they are on the volume.
  const std::string evil = "\x01"
                           "evil\x1b[0m\x7f\x02\x03\x04\x05\x06\x07.txt";
  const std::string nul_name = std::string("_UL") + '\0' + "AME.TXT";
  const std::string long_folder = Repeat(kDay, 200);
  const std::string long_file = Repeat(kDay, 251) + ".txt";
  const std::set<std::pair<std::string, std::string>> listed = {
      {"C:\\..\\.\\", evil}, {"C:\\..\\", nul_name},
      {"C:\\..\\", ".."},    {"C:\\" + long_folder + "\\", "_SCAPE.TXT"},
      {"C:\\", long_file},   {"C:\\", ".."}};
  std::set<std::pair<std::string, std::string>> found;
  for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
    found.insert({FoundFiles[i].Path, FoundFiles[i].Name});
  ASSERT_EQ(found, listed);

  const auto outside = Outside();
  RestoreAll(Keep(), true);
  RestoreAll(Flat(), false);
  ExpectAllRestored(2 * listed.size());
  EXPECT_EQ(Outside(), outside);
  // Safe names: separators, control characters and NUL become "_", "." and ".." get a "_" in
  // front, and names are cut to 255 bytes (the extension kept). A file whose name a folder
  // took is numbered.
  const std::string safe_evil = "_evil_[0m_______.txt";
  const std::string safe_folder = Repeat(kDay, 85);        // 255 bytes
  const std::string safe_file = Repeat(kDay, 83) + ".txt"; // 253 bytes
  EXPECT_EQ(FilesBelow(Keep()),
            (std::set<std::string>{"_../_./" + safe_evil, "_../_UL_AME.TXT", "_../_..",
                                   safe_folder + "/_SCAPE.TXT", safe_file, "_. (2)."}));
  EXPECT_EQ(FilesBelow(Flat()), (std::set<std::string>{safe_evil, "_UL_AME.TXT", "_..",
                                                       "_SCAPE.TXT", safe_file, "_. (2)."}));
  // The contents are the files' own (each was filled with its placeholder name).
  EXPECT_EQ(ReadText(Keep() / safe_folder / "_SCAPE.TXT").substr(0, 11), "escape.txt\n");
  EXPECT_EQ(fs::file_size(Keep() / safe_folder / "_SCAPE.TXT"), 400u);
  EXPECT_EQ(ReadText(Flat() / "_UL_AME.TXT").substr(0, 12), "NULNAME.TXT\n");
  EXPECT_EQ(fs::file_size(Keep() / "_../_./" / safe_evil), 700u);
}

class HostileNtfsRestore : public HostileRestore {
protected:
  void Scan() {
    ScanDrive = testing::AddMemoryDrive(image.Finish(), "NTFS");
    ClearCatalogue();
    ASSERT_EQ(ScanVolume(), 1);
  }

  void File(std::uint32_t number, std::uint32_t parent, std::u16string_view name,
            const std::string &content) {
    std::vector<std::byte> value(content.size());
    std::memcpy(value.data(), content.data(), content.size());
    image.Put(
        number,
        image.NewRecord(kDeletedFile).FileName(parent, name, 1).Resident(kAttrData, value).Build());
  }

  NtfsImage image{NtfsImage::Geometry{}};
};

TEST_F(HostileNtfsRestore, NamesStayBelowTheDestinationWithAndWithoutFolders) {
  image.Put(20, image.NewRecord(kDeletedDir).FileName(5, u"..", 1).Build());
  File(21, 20, u"../../x", "slashes\n");
  image.Put(22, image.NewRecord(kLiveDir).FileName(5, u"..\\..\\win", 1).Build());
  File(23, 22, u"a\u0001b\u001b.txt", "controls\n");
  File(24, 5, std::u16string(u"nul") + u'\0' + u"../../y", "nul\n");
  File(25, 5, std::u16string(251, u'\u65E5') + u".txt", "long\n");
  image.Put(26, image.NewRecord(kLiveDir).FileName(5, u".", 1).Build());
  File(27, 26, u"dot.txt", "in dot\n");
  File(28, 5, u".", "dot file\n");
  File(29, 5, u"/", "slash file\n");
  Scan();
  ASSERT_EQ(FoundFiles.Count(), 7u);
  const auto outside = Outside();
  RestoreAll(Keep(), true);
  RestoreAll(Flat(), false);
  ExpectAllRestored(14);
  EXPECT_EQ(Outside(), outside);
  // A folder name with backslashes splits into folders (each made safe); a NUL ends a name.
  const std::string safe_long = Repeat(kDay, 83) + ".txt";
  // The file "." comes after the folder "." took "_.": it is numbered.
  EXPECT_EQ(FilesBelow(Keep()), (std::set<std::string>{"_../.._.._x", "_../_../win/a_b_.txt", "nul",
                                                       safe_long, "_./dot.txt", "_ (2).", "_"}));
  EXPECT_EQ(FilesBelow(Flat()),
            (std::set<std::string>{".._.._x", "a_b_.txt", "nul", safe_long, "dot.txt", "_.", "_"}));
  EXPECT_EQ(ReadText(Keep() / "_.." / ".._.._x"), "slashes\n");
  EXPECT_EQ(ReadText(Flat() / "_"), "slash file\n");
}

// The destination already holds a link to a folder outside, a link to a file outside and a
// pipe, under the names the restore wants: it takes numbered names instead of writing
// through the links or blocking on the pipe.
TEST_F(HostileNtfsRestore, LinksAndPipesInTheDestinationAreNotWrittenThrough) {
  fs::create_directories(root() / "elsewhere");
  fs::create_directory_symlink(root() / "elsewhere", Keep() / "Docs");
  fs::create_symlink(root() / "a" / "victim.txt", Keep() / "victim.txt");
  ASSERT_EQ(::mkfifo((Keep() / "pipe.txt").c_str(), 0600), 0);
  image.Put(20, image.NewRecord(kLiveDir).FileName(5, u"Docs", 1).Build());
  File(21, 20, u"report.txt", "report\n");
  File(22, 5, u"victim.txt", "not for outside\n");
  File(23, 5, u"pipe.txt", "not for the pipe\n");
  Scan();
  ASSERT_EQ(FoundFiles.Count(), 3u);
  const auto outside = Outside();
  RestoreAll(Keep(), true);
  ExpectAllRestored(3);
  EXPECT_EQ(Outside(), outside);
  EXPECT_EQ(ReadText(Keep() / "Docs (2)" / "report.txt"), "report\n");
  EXPECT_EQ(ReadText(Keep() / "victim (2).txt"), "not for outside\n");
  EXPECT_EQ(ReadText(Keep() / "pipe (2).txt"), "not for the pipe\n");
  EXPECT_TRUE(fs::is_empty(root() / "elsewhere"));
}

} // namespace
} // namespace vantrel
