// Restore outcomes on real volumes: one restore run over every deleted file of the fixture and
// demo volumes gives The Sleuth Kit's bytes for every file it calls restored and an error line
// for every other, and entries taken over by other files since the scan are refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/records.h"
#include "engine/restore_run.h"
#include "engine/undelete_unit.h"
#include "tests/engine/test_fat_support.h"
#include "tests/support/mounted_image.h"
#include "tests/support/recording_host.h"
#include "tests/support/sleuth_kit.h"
#include "tests/support/test_volumes.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

std::string Quoted(const fs::path &path) { return testing::Quoted(path.string()); }

fs::path TestBinaryDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// The NTFS fixture volume of one cluster size (built by its script on first use; needs root).
fs::path NtfsFixture(int cluster) {
  const fs::path dir =
      TestBinaryDir() / "ntfs-fixtures" / std::string("c").append(std::to_string(cluster));
  const fs::path script = fs::path(VANTREL_FIXTURE_DIR) / "make_ntfs_image.sh";
  EXPECT_EQ(testing::RunCommand("bash " + Quoted(script) + " " + Quoted(dir) + " " +
                                std::to_string(cluster)),
            0);
  return dir / "ntfs.img";
}

fs::path DemoImage(const std::string &name) {
  const fs::path dir = fs::path(VANTREL_BINARY_DIR) / "demo";
  EXPECT_EQ(testing::RunCommand(std::string(VANTREL_SOURCE_DIR) +
                                "/scripts/unpack-demo-volumes.sh " + Quoted(dir)),
            0);
  return dir / name;
}

// A path with its ASCII letters in upper case: fls shows 8.3 names in the case their entry
// asks for, the scan as they are stored.
std::string UpperAscii(std::string path) {
  for (char &c : path)
    c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return path;
}

// fls's address of every deleted file, by its path as the scan shows it, in upper case.
std::map<std::string, std::string> FlsNumbers(const fs::path &image) {
  std::map<std::string, std::string> numbers;
  for (const testing::FlsEntry &entry : testing::DeletedByFls(image))
    if (entry.IsFile())
      numbers[UpperAscii(entry.ScanFolder() + entry.Name())] = entry.address;
  return numbers;
}

// The number icat knows a found file by: its MFT record, or for FAT the number fls lists for
// its path; empty when fls does not list it.
std::string IcatNumber(const FoundFile &file, const std::map<std::string, std::string> &fls) {
  if (file.FileSystem == "NTFS")
    return std::to_string(file.EntryNo);
  const auto found = fls.find(UpperAscii(file.Path + file.Name));
  return found == fls.end() ? std::string() : found->second;
}

struct Volume {
  const char *name;
  fs::path (*image)();
};

class HeldRun : public ::testing::TestWithParam<Volume> {
protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "the NTFS fixtures need root (ntfs-3g mount)";
    testing::ResetAll();
  }
  void TearDown() override {
    SaveFolder.clear();
    testing::ResetAll();
  }
  testing::TempDir out;
  testing::RecordingHost host;
};

TEST_P(HeldRun, EveryFileIsIcatsBytesOrAnError) {
  const fs::path image = GetParam().image();
  ScanDrive = testing::AddImageDrive(image);
  ASSERT_GE(ScanDrive, 0);
  ClearCatalogue();
  ASSERT_EQ(ScanVolume(), 1);
  const auto fls = FlsNumbers(image);
  SaveFolder = out.path().string();
  BeginRestoreRun();
  std::map<RestoreOutcome, int> tally;
  int compared = 0;
  for (std::size_t i = 0; i < FoundFiles.Count(); ++i) {
    const FoundFile &file = FoundFiles[i];
    SCOPED_TRACE(file.Path + file.Name);
    ScanDrive = file.DriveIndex;
    const std::string path = DestinationPath(file, true, false);
    const RestoreOutcome outcome = RestoreFile(file, true);
    ++tally[outcome];
    EXPECT_TRUE(host.LastLineTells(outcome)) << host.log.back();
    EXPECT_NE(host.log.back().find(path), std::string::npos) << host.log.back();
    const std::string number = IcatNumber(file, fls);
    if (outcome != RestoreOutcome::kRestored || number.empty())
      continue;
    const fs::path oracle = out.path() / ("icat-" + std::to_string(i));
    ASSERT_EQ(testing::RunCommand("icat " + Quoted(image) + " " + number + " > " + Quoted(oracle)),
              0);
    EXPECT_TRUE(testing::ReadFileBytes(path) == testing::ReadFileBytes(oracle));
    ++compared;
  }
  EndRestoreRun();
  EXPECT_GE(compared, 10);
  EXPECT_GE(compared, tally[RestoreOutcome::kRestored] * 9 / 10) << "too few files had an oracle";
}

// Reading a file into memory gives the bytes its restore writes (resident, sparse and
// compressed data alike) with the same verdict, cut at the limit, and writes no file.
TEST_P(HeldRun, ReadingIntoMemoryGivesTheBytesOfTheRestore) {
  ScanDrive = testing::AddImageDrive(GetParam().image());
  ASSERT_GE(ScanDrive, 0);
  ClearCatalogue();
  ASSERT_EQ(ScanVolume(), 1);
  const testing::TempDir read_folder;
  SaveFolder = read_folder.path().string();
  std::map<RestoreOutcome, int> verdicts;
  constexpr std::size_t kLimit = 1000;
  for (std::size_t i = 0; i < FoundFiles.Count(); ++i) {
    const FoundFile &file = FoundFiles[i];
    SCOPED_TRACE(file.Path + file.Name);
    std::vector<std::byte> whole;
    std::vector<std::byte> start;
    const RestoreOutcome read = ReadFileData(file, std::size_t{1} << 30, whole);
    const RestoreOutcome cut = ReadFileData(file, kLimit, start);
    EXPECT_TRUE(fs::is_empty(read_folder.path()));
    SaveFolder = out.path().string();
    const std::string path = DestinationPath(file, false, false);
    const RestoreOutcome restored = RestoreFile(file, false);
    SaveFolder = read_folder.path().string();
    ++verdicts[read];
    if (restored == RestoreOutcome::kRestored || restored == RestoreOutcome::kPartlyRestored) {
      EXPECT_EQ(read, restored);
      const std::vector<std::byte> written = testing::ReadFileBytes(path);
      EXPECT_TRUE(whole == written);
      EXPECT_TRUE(std::equal(start.begin(), start.end(), written.begin(),
                             written.begin() + std::min(written.size(), kLimit)) &&
                  start.size() == std::min(written.size(), kLimit));
      if (written.size() <= kLimit) {
        EXPECT_EQ(cut, restored);
      }
    } else {
      EXPECT_TRUE(whole.empty());
    }
  }
  EXPECT_GE(verdicts[RestoreOutcome::kRestored], 5);
}

// A run whose files are written by other threads tells, line for line and file for file,
// what restoring one file after the other tells, and writes the same bytes; also when the
// destination refuses the writes of the larger files.
TEST_P(HeldRun, WritersTellWhatOneFileAtATimeTells) {
  ScanDrive = testing::AddImageDrive(GetParam().image());
  ASSERT_GE(ScanDrive, 0);
  ClearCatalogue();
  ASSERT_EQ(ScanVolume(), 1);
  for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{3000}}) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    std::optional<testing::FileSizeLimit> refused;
    if (limit != 0)
      refused.emplace(limit);
    const testing::TempDir one_by_one;
    const testing::TempDir with_writers;
    // The lines and outcomes of one way of restoring every file, with the paths made relative.
    const auto restore_all = [&](const testing::TempDir &folder, bool writers) {
      SaveFolder = folder.path().string();
      host.log.clear();
      std::vector<RestoreOutcome> outcomes;
      if (writers) {
        RestoreRun run(true);
        for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
          run.Restore(FoundFiles[i], [&](RestoreOutcome outcome) { outcomes.push_back(outcome); });
      } else {
        BeginRestoreRun();
        for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
          outcomes.push_back(RestoreFile(FoundFiles[i], true));
        EndRestoreRun();
      }
      std::vector<std::string> lines;
      for (std::string line : host.log) {
        if (const auto at = line.find(SaveFolder); at != std::string::npos)
          line.replace(at, SaveFolder.size(), "OUT");
        lines.push_back(line);
      }
      return std::make_pair(outcomes, lines);
    };
    const auto expected = restore_all(one_by_one, false);
    const auto got = restore_all(with_writers, true);
    EXPECT_EQ(got.first, expected.first);
    EXPECT_EQ(got.second, expected.second);
    std::size_t files = 0;
    for (const auto &entry : fs::recursive_directory_iterator(one_by_one.path())) {
      if (!entry.is_regular_file())
        continue;
      const fs::path twin = with_writers.path() / fs::relative(entry.path(), one_by_one.path());
      EXPECT_TRUE(testing::ReadFileBytes(entry.path()) == testing::ReadFileBytes(twin)) << twin;
      ++files;
    }
    std::size_t twins = 0;
    for (const auto &entry : fs::recursive_directory_iterator(with_writers.path()))
      twins += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(twins, files);
    EXPECT_GE(files, limit == 0 ? 5U : 1U);
    if (limit != 0) {
      EXPECT_NE(
          std::count(expected.first.begin(), expected.first.end(), RestoreOutcome::kNotRestored),
          0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    FixtureAndDemoVolumes, HeldRun,
    ::testing::Values(Volume{"fat12", [] { return fat_test::FixtureImages() / "fat12.img"; }},
                      Volume{"fat16", [] { return fat_test::FixtureImages() / "fat16.img"; }},
                      Volume{"fat32", [] { return fat_test::FixtureImages() / "fat32.img"; }},
                      Volume{"ntfs512", [] { return NtfsFixture(512); }},
                      Volume{"ntfs4096", [] { return NtfsFixture(4096); }},
                      Volume{"ntfs65536", [] { return NtfsFixture(65536); }},
                      Volume{"demo_fat16", [] { return DemoImage("demo-fat16.img"); }},
                      Volume{"demo_ntfs", [] { return DemoImage("demo-ntfs.img"); }},
                      Volume{"demo_exfat", [] { return DemoImage("demo-exfat.img"); }}),
    [](const ::testing::TestParamInfo<Volume> &volume) { return std::string(volume.param.name); });

// A file written after the scan takes over a deleted file's MFT record (NTFS) or directory
// slot (FAT): restoring the deleted file would write the newcomer's bytes under its name, so
// it is refused and nothing is written; the other files come back as before.
class ReusedEntries : public ::testing::Test {
protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "needs root (ntfs-3g mount)";
    testing::ResetAll();
  }
  void TearDown() override {
    SaveFolder.clear();
    testing::ResetAll();
  }

  // Scans image, lets change write to it, then restores every found file in one run; yields
  // the outcome of each, by path and name.
  template <typename Change>
  std::map<std::string, RestoreOutcome> RestoreAfter(const fs::path &image, Change change) {
    ScanDrive = testing::AddImageDrive(image);
    ClearCatalogue();
    EXPECT_EQ(ScanVolume(), 1);
    change();
    SaveFolder = out.path().string();
    BeginRestoreRun();
    std::map<std::string, RestoreOutcome> outcomes;
    for (std::size_t i = 0; i < FoundFiles.Count(); ++i) {
      const FoundFile &file = FoundFiles[i];
      const std::string path = DestinationPath(file, true, false);
      const RestoreOutcome outcome = RestoreFile(file, true);
      outcomes[file.Path + file.Name] = outcome;
      if (outcome == RestoreOutcome::kRefused) {
        EXPECT_EQ(host.log.back(),
                  " Error: the entry was reused since the scan, nothing restored: " + path);
        EXPECT_FALSE(fs::exists(path)) << path;
      }
    }
    EndRestoreRun();
    return outcomes;
  }

  testing::TempDir work;
  testing::TempDir out;
  testing::RecordingHost host;
};

TEST_F(ReusedEntries, NtfsRecordTakenByANewFileIsRefused) {
  const fs::path image = work.path() / "ntfs.img";
  fs::copy_file(NtfsFixture(4096), image);
  std::string newcomer;
  const auto outcomes = RestoreAfter(image, [&] {
    testing::MountedImage mounted(image.string(), work.path(), false);
    ASSERT_TRUE(mounted.mounted());
    std::ofstream(mounted.mount_point() / "newcomer.txt") << "a file written after the scan";
  });
  // The record ntfs-3g gave the newcomer held one of the found files.
  const std::string number = testing::CaptureOutput("ifind -n newcomer.txt " + Quoted(image));
  ASSERT_FALSE(number.empty());
  int refused = 0;
  for (std::size_t i = 0; i < FoundFiles.Count(); ++i) {
    const FoundFile &file = FoundFiles[i];
    const bool taken = std::to_string(file.EntryNo) == number.substr(0, number.find('\n'));
    EXPECT_EQ(outcomes.at(file.Path + file.Name) == RestoreOutcome::kRefused, taken) << file.Name;
    refused += taken ? 1 : 0;
  }
  EXPECT_EQ(refused, 1);
}

TEST_F(ReusedEntries, FatSlotTakenByANewFileIsRefused) {
  const fs::path image = work.path() / "fat16.img";
  fs::copy_file(fat_test::FixtureImages() / "fat16.img", image);
  const fs::path newcomer = work.path() / "NEWCOMER.TXT";
  std::ofstream(newcomer) << "a file written after the scan";
  const auto before = FlsNumbers(image);
  const auto outcomes = RestoreAfter(image, [&] {
    ASSERT_EQ(testing::RunCommand("MTOOLS_SKIP_CHECK=1 mcopy -i " + Quoted(image) + " " +
                                  Quoted(newcomer) + " ::/DOCS/"),
              0);
  });
  // mcopy took the first deleted slot of DOCS: the file of DOCS fls no longer lists. (Its data
  // cluster may have been a deleted folder's, whose entries stay and still name their files.)
  const auto after = FlsNumbers(image);
  int refused = 0;
  for (const auto &[shown, outcome] : outcomes) {
    const std::string path = UpperAscii(shown);
    const bool in_docs =
        path.rfind("C:\\DOCS\\", 0) == 0 && path.find('\\', 8) == std::string::npos;
    const bool gone = in_docs && before.contains(path) && !after.contains(path);
    EXPECT_EQ(outcome == RestoreOutcome::kRefused, gone) << path;
    refused += gone ? 1 : 0;
  }
  EXPECT_GE(refused, 1);
}

} // namespace
} // namespace vantrel
