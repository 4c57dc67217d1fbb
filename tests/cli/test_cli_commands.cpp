// vantrel-cli end to end on the bundled demo volumes: listings, restores checked against the
// demo's content list, wipes checked by a new scan, dumps, and exit codes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/support/mounted_image.h"
#include "tests/support/test_volumes.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

using Result = testing::CommandResult;

// Runs vantrel-cli; its standard error is dropped, or with errors kept in out after stdout.
Result Cli(const std::string &arguments, bool errors = false) {
  // The arguments become part of one shell command line, where the redirection works too. A path
  // or value with a blank or other shell character must therefore come already quoted, as in
  // --name 'no such file'.
  return testing::RunCapturing(std::string(VANTREL_CLI_PATH) + " " + arguments +
                               (errors ? " 2>&1" : " 2>/dev/null"));
}

// The letter a scan gives each demo volume, listed in the order of DemoImages.
std::string DemoDrive(const std::string &kind) {
  // These letters hold only while all three images are passed in the order FAT16, NTFS, exFAT.
  // Passed alone, a volume is C:, as the single exFAT volume further down shows. Whatever is
  // neither "fat16" nor "ntfs" is taken for exFAT.
  return kind == "fat16" ? "C:\\" : kind == "ntfs" ? "D:\\" : "E:\\";
}

// Deleted files of the demo volumes that must come back byte for byte: "C:\path" → SHA-256.
std::map<std::string, std::string> IntactDemoFiles() {
  std::ifstream list(std::string(VANTREL_SOURCE_DIR) + "/demo/demo-contents.tsv");
  std::map<std::string, std::string> intact;
  std::string line;
  // The first line is read and dropped, so the loop starts with the second.
  std::getline(list, line);
  while (std::getline(list, line)) {
    std::vector<std::string> cells;
    std::stringstream row(line);
    // Splitting keeps an empty cell between two tabs but yields none after a trailing tab:
    // "a\t\tb" gives three cells, "a\tb\t" gives two. A row can therefore be shorter than its
    // columns suggest.
    for (std::string cell; std::getline(row, cell, '\t');)
      cells.push_back(cell);
    // The size test must come first, as cells 5 and 6 exist only in rows of seven cells or more.
    // The percentage is compared as text, so only the exact cell "100" counts as intact.
    if (cells.size() < 7 || cells[5] != "deleted" || cells[6] != "100")
      continue;
    // The key takes the form that path plus name have in the JSON listing: "fat16" with
    // "Documents/a.txt" becomes C:\Documents\a.txt.
    std::string path = DemoDrive(cells[0]) + cells[2];
    for (char &c : path)
      c = c == '/' ? '\\' : c;
    intact[path] = cells[4];
  }
  return intact;
}

// The tests share one unpacked set of images and address it through Images(). A test that mounts
// or wipes a volume first copies the image into its own temporary folder, because a change to the
// shared set would alter the file counts and contents the other tests expect.
class CommandLine : public ::testing::Test {
protected:
  // The demo images, unpacked once into the build folder (the unpacker skips fresh copies).
  static void SetUpTestSuite() {
    ASSERT_EQ(testing::RunCommand(std::string(VANTREL_SOURCE_DIR) +
                                  "/scripts/unpack-demo-volumes.sh " + images_.string()),
              0);
  }
  static std::string Images() { return DemoImages(images_); }
  // Takes the folder as a parameter so that the wipe test can name its copies in the same order.
  // That order decides the drive letters, which DemoDrive relies on.
  static std::string DemoImages(const fs::path &dir) {
    return (dir / "demo-fat16.img").string() + " " + (dir / "demo-ntfs.img").string() + " " +
           (dir / "demo-exfat.img").string();
  }
  // Static, because SetUpTestSuite and Images() use it without a fixture object. The image
  // command's tests unpack into this same folder.
  static inline const fs::path images_ = fs::path(VANTREL_BINARY_DIR) / "demo";
};

TEST_F(CommandLine, ScanJsonListsDrivesAndFiles) {
  const Result result = Cli("scan --format json " + Images());
  // Checked with ASSERT, since parsing throws on output that is not JSON.
  ASSERT_EQ(result.status, 0);
  const auto json = nlohmann::json::parse(result.out);
  ASSERT_EQ(json["drives"].size(), 3u);
  EXPECT_EQ(json["drives"][0]["file_system"], "FAT");
  EXPECT_EQ(json["drives"][1]["file_system"], "NTFS");
  EXPECT_EQ(json["drives"][2]["file_system"], "exFAT");
  // A listed path ends in a backslash, so path plus name is the full path, the same form as the
  // keys of IntactDemoFiles.
  std::map<std::string, nlohmann::json> found;
  for (const auto &file : json["files"])
    found[file["path"].get<std::string>() + file["name"].get<std::string>()] = file;
  for (const auto &[path, sha] : IntactDemoFiles()) {
    ASSERT_TRUE(found.contains(path)) << path;
    EXPECT_EQ(found[path]["status"], 100) << path;
    EXPECT_EQ(found[path]["status_text"], "Very Good") << path;
  }
  // If the file were not listed, operator[] would insert a null value whose status_text is null
  // too, so the check fails without a crash.
  EXPECT_EQ(found["C:\\Documents\\Old invoice.pdf"]["status_text"], "Overwritten");
  EXPECT_EQ(found["E:\\Documents\\Old invoice.pdf"]["status_text"], "Overwritten");
}

TEST_F(CommandLine, CsvHasHeaderAndOneLinePerFile) {
  const Result json = Cli("scan --format json " + Images());
  const Result csv = Cli("scan --format csv " + Images());
  ASSERT_EQ(csv.status, 0);
  std::istringstream lines(csv.out);
  std::string header;
  std::getline(lines, header);
  // The order of the columns is part of the format: the listing tests read cells 4, 5 and 6 as
  // name, path and size.
  EXPECT_EQ(header,
            "index,drive,source,file_system,name,path,size,status,status_text,created,modified,"
            "entry_no,start_cluster,entry_cluster,entry_offset,type_group,origin");
  // Counting lines equals counting files only because no demo name or path holds a line break; a
  // quoted cell with one would span two lines.
  std::size_t rows = 0;
  for (std::string line; std::getline(lines, line);)
    ++rows;
  EXPECT_EQ(rows, nlohmann::json::parse(json.out)["files"].size());
}

TEST_F(CommandLine, RestoreWritesTheOriginalBytesAndAManifest) {
  testing::TempDir out;
  const std::string manifest = (out.path() / "manifest.json").string();
  // With --min-status 100 the overwritten files are left out, so the run can end with 0 instead of
  // 4.
  const Result result = Cli("restore " + Images() + " --to " + (out.path() / "r").string() +
                            " --keep-folders --min-status 100 --manifest " + manifest);
  ASSERT_EQ(result.status, 0);
  std::ifstream in(manifest);
  const auto entries = nlohmann::json::parse(in);
  std::map<std::string, std::string> restored;
  for (const auto &entry : entries) {
    const auto &record = entry["record"];
    restored[record["path"].get<std::string>() + record["name"].get<std::string>()] =
        entry["sha256"];
    EXPECT_TRUE(fs::exists(entry["restored_to"].get<std::string>()));
    // rfind with position 0 matches only at the start, so this asks whether the file lies under
    // the destination folder.
    EXPECT_EQ(entry["restored_to"].get<std::string>().rfind((out.path() / "r").string(), 0), 0u);
  }
  // A file missing from the manifest yields an empty string here, which differs from its SHA-256
  // and fails the check.
  for (const auto &[path, sha] : IntactDemoFiles())
    EXPECT_EQ(restored[path], sha) << path;
}

// Each file's line, the summary, the manifest and the exit code say what became of each file:
// the overwritten files come back only in part, and a run with any such file exits with 4.
TEST_F(CommandLine, RestoreOutcomesShowInLinesSummaryManifestAndExitCode) {
  testing::TempDir out;
  const std::string to = (out.path() / "r").string();
  const std::string manifest = (out.path() / "manifest.json").string();
  // Both streams are kept, so the checks below don't depend on which of them carries a line.
  const Result all = Cli("restore " + Images() + " --to " + to + " --manifest " + manifest, true);
  EXPECT_EQ(all.status, 4);
  std::map<std::string, int> lines;
  std::istringstream rows(all.out);
  for (std::string row; std::getline(rows, row);) {
    std::vector<std::string> cells;
    std::stringstream cut(row);
    for (std::string cell; std::getline(cut, cell, '\t');)
      cells.push_back(cell);
    // Only the line of a file has exactly three cells, with its outcome in the second. The summary
    // lines have no such shape and are passed over.
    if (cells.size() == 3)
      ++lines[cells[1]];
  }
  // Comparing the whole map also rules out any other outcome: 49 and 4 make up the 53 files of the
  // manifest.
  EXPECT_EQ(lines, (std::map<std::string, int>{{"restored", 49}, {"partly restored", 4}}));
  EXPECT_NE(all.out.find("49 of 53 files restored to " + to + "\n"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find(" Files restored, partly restored, not restored: 49, 4, 0\n"),
            std::string::npos)
      << all.out;
  std::ifstream in(manifest);
  const auto entries = nlohmann::json::parse(in);
  ASSERT_EQ(entries.size(), 53u);
  for (const auto &entry : entries) {
    // Without its first letter the word matches both "Invoice" and "invoice", the names of the
    // overwritten files.
    if (entry["record"]["name"].get<std::string>().find("nvoice") != std::string::npos) {
      EXPECT_EQ(entry["outcome"], "partly restored");
    } else {
      EXPECT_EQ(entry["outcome"], "restored");
    }
    EXPECT_TRUE(fs::exists(entry["restored_to"].get<std::string>()));
  }
  // The destination already holds the files of the first run, and restoring there again still
  // succeeds. A filter that matches no file ends with 1.
  EXPECT_EQ(Cli("restore " + Images() + " --to " + to + " --min-status 100").status, 0);
  EXPECT_EQ(Cli("restore " + Images() + " --to " + to + " --name 'no such file'").status, 1);
}

// A destination on a mount of the volume being recovered is refused before anything is
// written (the files stay findable), unless --allow-same-volume says otherwise; a destination
// that is not a folder is one usage error.
TEST_F(CommandLine, RestoreRefusesADestinationOnTheSourceOrThatIsAFile) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "mounting needs root";
  testing::TempDir work;
  const fs::path image = work.path() / "demo-ntfs.img";
  // The mount and the allowed restore below write to the volume, so they get a copy.
  fs::copy_file(images_ / "demo-ntfs.img", image);
  // Scans the image anew at each call, so a later count shows whether files have been lost since
  // the first.
  const auto found = [&] {
    return nlohmann::json::parse(Cli("scan --format json " + image.string()).out)["files"].size();
  };
  const std::size_t before = found();
  {
    testing::MountedImage mounted(image.string(), work.path(), true);
    ASSERT_TRUE(mounted.mounted());
    const fs::path onto = mounted.mount_point() / "restored";
    const Result refused = Cli("restore " + image.string() + " --to " + onto.string(), true);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.out.find(" The destination folder lies on a volume being recovered from"),
              std::string::npos)
        << refused.out;
    EXPECT_NE(refused.out.find("--allow-same-volume restores there all the same."),
              std::string::npos);
    // The refusal must come before the folder is created, since even a new folder takes space on
    // the volume being recovered.
    EXPECT_FALSE(fs::exists(onto));
    EXPECT_EQ(found(), before);
    const Result allowed =
        Cli("restore " + image.string() + " --allow-same-volume --to " + onto.string());
    // Exit code 4 stands for files that did not come back whole, so the run did go ahead this
    // time; a refusal would give 2.
    EXPECT_EQ(allowed.status, 4) << allowed.out;
    EXPECT_TRUE(fs::exists(onto / "todo.txt"));
  }

  const fs::path file = work.path() / "a file";
  std::ofstream(file) << "not a folder";
  const Result not_folder = Cli("restore " + Images() + " --to '" + file.string() + "'", true);
  EXPECT_EQ(not_folder.status, 2);
  // The comparison covers the entire output, which shows that this line is the only one printed.
  EXPECT_EQ(not_folder.out, " The destination exists and is not a folder: " + file.string() + "\n");
}

TEST_F(CommandLine, WipeRemovesTheFileFromANewScan) {
  testing::TempDir copy;
  for (const char *name : {"demo-fat16.img", "demo-ntfs.img", "demo-exfat.img"})
    fs::copy_file(images_ / name, copy.path() / name);
  const std::string images = DemoImages(copy.path());
  // Held by value, because the parsed document is a temporary and a reference to its "files" would
  // dangle.
  const auto before = nlohmann::json::parse(Cli("scan --format json " + images).out)["files"];
  // One FAT file with long-name entries, one NTFS file and one exFAT file.
  std::string indexes;
  for (const auto &file : before) {
    if (file["name"] != "Meeting notes.txt")
      continue;
    if (!indexes.empty())
      indexes += ',';
    // Builds a list such as "4,17,30". The numbers come from a scan of the same images in the same
    // order as the wipe gets them.
    indexes += std::to_string(file["index"].get<int>());
  }
  const Result wipe = Cli("wipe " + images + " --yes --index " + indexes);
  EXPECT_EQ(wipe.status, 0) << wipe.out;
  // The count also shows that the scan had found the file once on each volume.
  EXPECT_NE(wipe.out.find("3 files wiped; 0 still found"), std::string::npos) << wipe.out;
  const auto after = nlohmann::json::parse(Cli("scan --format json " + images).out)["files"];
  // Exactly three fewer, so the wipe took no other file out of the listing.
  EXPECT_EQ(after.size(), before.size() - 3);
  for (const auto &file : after)
    EXPECT_NE(file["name"], "Meeting notes.txt");
}

// The exFAT volume of the engine tests (made by mkfs.exfat and exfat-fuse, so root only):
// listed as "exFAT", a file of a deleted folder restored with its folders equal to icat's
// copy, and a wiped file gone from a new scan.
TEST_F(CommandLine, ExfatVolumeScanRestoreAndWipe) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "making exFAT volumes needs root (loop device, exfat-fuse mount)";
  testing::TempDir work;
  const fs::path fixture = work.path() / "fixture";
  ASSERT_EQ(testing::RunCommand("bash '" + std::string(VANTREL_FIXTURE_DIR) +
                                "/make_exfat_image.sh' '" + fixture.string() + "' 4096"),
            0);
  const std::string image = (fixture / "exfat.img").string();
  const auto scan = nlohmann::json::parse(Cli("scan --format json " + image).out);
  ASSERT_EQ(scan["drives"].size(), 1u);
  EXPECT_EQ(scan["drives"][0]["file_system"], "exFAT");
  // Indexes start at 0, so -1 means the file was not found.
  int inner = -1;
  for (const auto &file : scan["files"]) {
    EXPECT_EQ(file["file_system"], "exFAT");
    // The folder is needed as well as the name, and the letter is C: because this volume is the
    // only source.
    if (file["name"] == "b.bin" && file["path"] == "C:\\OLD\\INNER\\")
      inner = file["index"].get<int>();
  }
  ASSERT_GE(inner, 0);
  EXPECT_NE(Cli("scan --format csv " + image).out.find(",exFAT,"), std::string::npos);
  const fs::path out = work.path() / "out";
  const Result restore = Cli("restore " + image + " --keep-folders --to " + out.string() +
                             " --index " + std::to_string(inner));
  EXPECT_EQ(restore.status, 0) << restore.out;
  // ifind turns the path into the file's metadata address, and icat below prints the content at
  // that address. The result is a copy made without vantrel-cli. Both must run before the wipe.
  const std::string address = testing::CaptureOutput("ifind -n 'OLD/INNER/b.bin' " + image);
  ASSERT_FALSE(address.empty());
  const fs::path oracle = work.path() / "icat.bin";
  // stoll reads the leading digits and ignores what follows, such as a line break. It throws when
  // there are none, hence the check for empty output before it.
  ASSERT_EQ(testing::RunCommand("icat " + image + " " + std::to_string(std::stoll(address)) +
                                " > " + oracle.string()),
            0);
  const auto restored = testing::ReadFileBytes(out / "OLD" / "INNER" / "b.bin");
  // The fixed size keeps two empty reads from passing as equal.
  EXPECT_EQ(restored.size(), 5000u);
  EXPECT_EQ(restored, testing::ReadFileBytes(oracle));
  const Result wipe = Cli("wipe " + image + " --yes --index " + std::to_string(inner));
  EXPECT_EQ(wipe.status, 0) << wipe.out;
  const auto after = nlohmann::json::parse(Cli("scan --format json " + image).out)["files"];
  EXPECT_EQ(after.size(), scan["files"].size() - 1);
  for (const auto &file : after)
    EXPECT_NE(file["name"], "b.bin");
}

TEST_F(CommandLine, DumpsMatchTheImage) {
  testing::TempDir out;
  const std::string ntfs = (images_ / "demo-ntfs.img").string();
  ASSERT_EQ(Cli("dump-sector " + ntfs + " --out " + (out.path() / "s.bin").string()).status, 0);
  const auto sector = testing::ReadFileBytes(out.path() / "s.bin");
  const auto image = testing::ReadFileBytes(ntfs);
  // std::equal takes its length from the dump alone, so the size is settled first; an empty dump
  // would otherwise match anything.
  ASSERT_EQ(sector.size(), 512u);
  EXPECT_TRUE(std::equal(sector.begin(), sector.end(), image.begin()));

  const auto files = nlohmann::json::parse(Cli("scan --format json " + ntfs).out)["files"];
  ASSERT_FALSE(files.empty());
  const auto &file = files[0];
  ASSERT_EQ(Cli("dump-mft " + ntfs + " --index " + std::to_string(file["index"].get<int>()) +
                " --out " + (out.path() / "m.bin").string())
                .status,
            0);
  const auto record = testing::ReadFileBytes(out.path() / "m.bin");
  ASSERT_EQ(record.size(), 1024u);
  // The position of the record in the image, with clusters of 4096 bytes: cluster 5 and offset
  // 2048 give 5 * 4096 + 2048 = 22528. The dump must equal the 1024 bytes there, exactly as they
  // stand on disk.
  const std::int64_t position =
      file["entry_cluster"].get<std::int64_t>() * 4096 + file["entry_offset"].get<std::int64_t>();
  EXPECT_TRUE(std::equal(record.begin(), record.end(), image.begin() + position));
  // An NTFS file record begins with the signature "FILE", which shows that the position points at
  // a record and not merely at matching bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(record.data()), 4), "FILE");
}

// A source whose path is not UTF-8 (Linux paths are any bytes) is listed with U+FFFD in its
// place, and the JSON stays valid.
TEST_F(CommandLine, JsonListingsOfASourceWhosePathIsNotUtf8) {
  testing::TempDir dir;
  const fs::path image = dir.path() / "disk\xff.img";
  fs::copy_file(images_ / "demo-ntfs.img", image);
  const std::string quoted = std::string("'").append(image.string()).append("'");
  // EF BF BD is U+FFFD in UTF-8; the single byte FF becomes one such character.
  const std::string shown = (dir.path() / "disk\xEF\xBF\xBD.img").string();
  const auto scan = nlohmann::json::parse(Cli("scan --format json " + quoted).out);
  EXPECT_EQ(scan["drives"][0]["source"], shown);
  EXPECT_EQ(scan["files"][0]["source"], shown);
  // The drives command prints the array itself, while scan puts it under "drives".
  const auto drives = nlohmann::json::parse(Cli("drives --format json " + quoted).out);
  EXPECT_EQ(drives[0]["source"], shown);
}

TEST_F(CommandLine, ExitCodes) {
  testing::TempDir empty;
  const std::string zero = (empty.path() / "zero.img").string();
  // Two megabytes of zeros: the source opens but holds no file system, so a scan ends with 1,
  // while a missing source gives 3.
  testing::RunCommand("truncate -s 2M " + zero);
  // The usage errors give 2 even where the source exists: an unknown format, a restore without
  // --to, an index that is no number and an unknown command.
  const std::pair<std::string, int> cases[] = {
      {"scan " + (empty.path() / "missing.img").string(), 3},
      {"scan " + zero, 1},
      {"scan --format nonsense " + zero, 2},
      {"restore " + Images(), 2},
      {"wipe " + Images() + " --index x --yes", 2},
      {"frobnicate", 2},
  };
  for (const auto &[arguments, code] : cases)
    EXPECT_EQ(Cli(arguments).status, code) << arguments;
  // Without a source, scan reads the system's drives, as the window lists them: what it finds
  // depends on the machine, but it is no usage error.
  EXPECT_NE(Cli("scan").status, 2);
}

} // namespace
} // namespace vantrel
