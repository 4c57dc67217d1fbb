// The NTFS restore on hand-made volumes: resident data, clusters cut at the size, sparse runs,
// LZNT1-compressed units (whole, stored raw, with tails merged into sparse units, cut short
// at the end of the file), progress, Stop and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/ntfs_mft.h"
#include "engine/ntfs_unit.h"
#include "engine/records.h"
#include "engine/undelete_unit.h"
#include "tests/kit/ntfs_image.h"
#include "tests/support/recording_host.h"
#include "tests/support/test_volumes.h"

namespace vantrel {
namespace {

using testing::NtfsImage;
using testing::RunSpec;

namespace fs = std::filesystem;

constexpr std::uint32_t kCluster = 4096;
constexpr std::uint16_t kCompressed = 0x0001;

// Bytes that differ from cluster to cluster and from zero.
std::vector<std::byte> Pattern(std::size_t size, int seed) {
  std::vector<std::byte> bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] =
        static_cast<std::byte>((i / 7 + i * 13 + static_cast<std::size_t>(seed) * 31) % 251 + 1);
  return bytes;
}

void AppendU16(std::vector<std::byte> &out, std::uint16_t value) {
  out.push_back(static_cast<std::byte>(value & 0xFF));
  out.push_back(static_cast<std::byte>(value >> 8));
}

// An LZNT1 chunk for 4096 bytes of one repeated four-letter group: the four letters, then one
// back-reference of offset 4 for the rest.
void AppendRepeatChunk(std::vector<std::byte> &stream, char first) {
  AppendU16(stream, 0xB000 | 6);
  stream.push_back(std::byte{0x10});
  for (int i = 0; i < 4; ++i)
    stream.push_back(static_cast<std::byte>(first + i));
  AppendU16(stream, (3 << 12) | (4096 - 4 - 3));
}

std::vector<std::byte> RepeatContent(char first) {
  std::vector<std::byte> bytes(4096);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::byte>(first + i % 4);
  return bytes;
}

// A stored (uncompressed) LZNT1 chunk of 4096 bytes.
void AppendStoredChunk(std::vector<std::byte> &stream, const std::vector<std::byte> &data) {
  AppendU16(stream, static_cast<std::uint16_t>(0x3000 | (data.size() - 1)));
  stream.insert(stream.end(), data.begin(), data.end());
}

std::vector<std::byte> PadToClusters(std::vector<std::byte> bytes) {
  bytes.resize((bytes.size() + kCluster - 1) / kCluster * kCluster);
  return bytes;
}

std::vector<std::byte> Zeros(std::size_t n) { return std::vector<std::byte>(n); }

std::vector<std::byte> Join(std::initializer_list<std::vector<std::byte>> parts) {
  std::vector<std::byte> out;
  for (const auto &part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

class NtfsRestore : public ::testing::Test {
protected:
  void SetUp() override {
    testing::ResetAll();
    SaveFolder = dir.path().string();
    BeginRestoreRun();
  }
  void TearDown() override {
    SaveFolder.clear();
    testing::ResetAll();
  }

  // A deleted file of size bytes whose $DATA has these runs and flags.
  void AddFile(std::uint32_t number, std::u16string_view name, std::vector<RunSpec> runs,
               std::uint64_t size, std::uint16_t flags = 0) {
    image.Put(number, image.NewRecord(0)
                          .FileName(5, name, 1)
                          .NonResident(kAttrData, std::move(runs), size, flags)
                          .Build());
  }

  // Scans the image; yields the found file of record number.
  FoundFile ScanFor(std::int32_t number) {
    ScanDrive = testing::AddMemoryDrive(image.Finish(), "NTFS");
    EXPECT_EQ(ScanNtfsVolume(), 1);
    for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
      if (FoundFiles[i].EntryNo == number)
        return FoundFiles[i];
    ADD_FAILURE() << "record " << number << " not found";
    return {};
  }

  std::string Out(const std::string &name) const { return (dir.path() / name).string(); }

  testing::TempDir dir;
  testing::RecordingHost host;
  NtfsImage image{NtfsImage::Geometry{}};
};

TEST_F(NtfsRestore, ResidentDataIsWrittenWhole) {
  image.Put(16, image.NewRecord(0)
                    .FileName(5, u"note.txt", 1)
                    .Resident(kAttrData, testing::Bytes("resident content"))
                    .Build());
  const FoundFile file = ScanFor(16);
  EXPECT_EQ(RestoreNtfsFile(file, Out("note.txt")), RestoreOutcome::kRestored);
  EXPECT_EQ(testing::ReadFileBytes(Out("note.txt")), testing::Bytes("resident content"));
  EXPECT_TRUE(host.Logged(" Undeleted successfully: " + Out("note.txt")));
}

struct DataCase {
  const char *what;
  std::vector<RunSpec> runs;
  std::uint64_t size;
  std::uint16_t flags;
  std::vector<std::pair<std::uint64_t, std::vector<std::byte>>> clusters; // written at LCN
  std::vector<std::byte> expected;
};

std::vector<DataCase> DataCases() {
  std::vector<DataCase> cases;
  const auto two = Pattern(2 * kCluster, 1);
  cases.push_back({"5000 bytes in two clusters",
                   {{2, 100}},
                   5000,
                   0,
                   {{100, two}},
                   std::vector<std::byte>(two.begin(), two.begin() + 5000)});
  const auto four = Pattern(4 * kCluster, 2);
  cases.push_back({"preallocated clusters past the size",
                   {{4, 110}},
                   6000,
                   0,
                   {{110, four}},
                   std::vector<std::byte>(four.begin(), four.begin() + 6000)});
  const auto first = Pattern(kCluster, 3);
  const auto last = Pattern(kCluster, 4);
  cases.push_back({"sparse run of 32 clusters",
                   {{1, 120}, {32, -1}, {1, 121}},
                   34 * kCluster - 100,
                   0,
                   {{120, first}, {121, last}},
                   Join({first, Zeros(32 * kCluster),
                         std::vector<std::byte>(last.begin(), last.end() - 100)})});
  cases.push_back({"sparse run of 5 in a file that is not compressed",
                   {{1, 120}, {5, -1}, {1, 121}},
                   7 * kCluster,
                   0,
                   {{120, first}, {121, last}},
                   Join({first, Zeros(5 * kCluster), last})});

  // Worked example: 10,240 bytes compressed into one cluster, then 15 sparse clusters.
  std::vector<std::byte> stream;
  AppendRepeatChunk(stream, 'a');
  AppendRepeatChunk(stream, 'e');
  AppendRepeatChunk(stream, 'i');
  const auto content = Join({RepeatContent('a'), RepeatContent('e'), RepeatContent('i')});
  cases.push_back({"compressed unit",
                   {{1, 130}, {15, -1}},
                   10240,
                   kCompressed,
                   {{130, PadToClusters(stream)}},
                   std::vector<std::byte>(content.begin(), content.begin() + 10240)});

  const auto raw = Pattern(16 * kCluster, 5);
  cases.push_back({"unit stored in all 16 clusters",
                   {{16, 140}},
                   16 * kCluster - 10,
                   kCompressed,
                   {{140, raw}},
                   std::vector<std::byte>(raw.begin(), raw.end() - 10)});

  // 13 clusters of compressed data, then 19 sparse: the first unit decompressed, the second
  // (3 + 16 sparse clusters) zeros.
  std::vector<std::byte> big_stream;
  std::vector<std::byte> unit;
  for (int chunk = 0; chunk < 16; ++chunk) {
    if (chunk < 12) {
      const auto stored = Pattern(4096, 10 + chunk);
      AppendStoredChunk(big_stream, stored);
      unit.insert(unit.end(), stored.begin(), stored.end());
    } else {
      AppendRepeatChunk(big_stream, static_cast<char>('A' + chunk));
      const auto repeated = RepeatContent(static_cast<char>('A' + chunk));
      unit.insert(unit.end(), repeated.begin(), repeated.end());
    }
  }
  const auto padded = PadToClusters(big_stream);
  EXPECT_EQ(padded.size(), 13u * kCluster);
  cases.push_back({"13 data clusters then 19 sparse",
                   {{13, 160}, {19, -1}},
                   32 * kCluster,
                   kCompressed,
                   {{160, padded}},
                   Join({unit, Zeros(16 * kCluster)})});

  // A last unit cut short by the end of the file (as ntfs-3g writes it): a raw unit, then a
  // unit of 2 clusters of compressed data and 9 sparse ones.
  std::vector<std::byte> tail_stream;
  AppendStoredChunk(tail_stream, Pattern(4096, 30));
  AppendRepeatChunk(tail_stream, 'q');
  AppendRepeatChunk(tail_stream, 'u');
  const auto tail_content = Join({Pattern(4096, 30), RepeatContent('q'), RepeatContent('u')});
  const auto raw_unit = Pattern(16 * kCluster, 6);
  const std::uint64_t tail_size = 16 * kCluster + 10000;
  cases.push_back({"short last unit",
                   {{16, 180}, {2, 200}, {9, -1}},
                   tail_size,
                   kCompressed,
                   {{180, raw_unit}, {200, PadToClusters(tail_stream)}},
                   Join({raw_unit, std::vector<std::byte>(tail_content.begin(),
                                                          tail_content.begin() + 10000)})});

  // The compressed form of the last unit is longer than what is left of the file: 100 bytes
  // of content in a stored chunk that fills two clusters.
  std::vector<std::byte> long_form;
  AppendStoredChunk(long_form, Pattern(4096, 40));
  const auto head = Pattern(16 * kCluster, 7);
  const auto long_tail = Pattern(4096, 40);
  cases.push_back(
      {"compressed form longer than the rest of the file",
       {{16, 210}, {2, 230}, {14, -1}},
       16 * kCluster + 100,
       kCompressed,
       {{210, head}, {230, PadToClusters(long_form)}},
       Join({head, std::vector<std::byte>(long_tail.begin(), long_tail.begin() + 100)})});
  return cases;
}

TEST_F(NtfsRestore, NonResidentDataMatchesTheContent) {
  const auto cases = DataCases();
  std::uint32_t number = 16;
  for (const DataCase &c : cases) {
    for (const auto &[lcn, bytes] : c.clusters)
      image.WriteClusters(lcn, bytes);
    AddFile(number, u"f" + std::u16string(1, static_cast<char16_t>(u'a' + number)), c.runs, c.size,
            c.flags);
    ++number;
  }
  ScanDrive = testing::AddMemoryDrive(image.Finish(), "NTFS");
  ASSERT_EQ(ScanNtfsVolume(), 1);
  ASSERT_EQ(FoundFiles.Count(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string path = Out("restored" + std::to_string(i));
    BytesDone = 0;
    EXPECT_EQ(RestoreNtfsFile(FoundFiles[i], path), RestoreOutcome::kRestored) << cases[i].what;
    EXPECT_EQ(testing::ReadFileBytes(path), cases[i].expected) << cases[i].what;
    EXPECT_EQ(BytesDone, static_cast<std::int64_t>(cases[i].size)) << cases[i].what;
    EXPECT_TRUE(host.Logged(" Undeleted successfully: " + path)) << cases[i].what;
  }
}

// Clusters the volume's bitmap gives to a file again may hold that file's data now: the copy
// goes on, but the file counts as partly restored.
TEST_F(NtfsRestore, ClustersInUseAgainMakeTheFilePartlyRestored) {
  image.WriteClusters(40, Pattern(2 * kCluster, 7));
  AddFile(16, u"taken.bin", {{2, 40}}, 2 * kCluster);
  image.MarkUsed(41, 1);
  const FoundFile file = ScanFor(16);
  EXPECT_EQ(RestoreNtfsFile(file, Out("taken.bin")), RestoreOutcome::kPartlyRestored);
  EXPECT_EQ(testing::ReadFileBytes(Out("taken.bin")), Pattern(2 * kCluster, 7));
  EXPECT_EQ(host.log.back(),
            " Error: only part of the data could be restored: " + Out("taken.bin"));
}

// The files of one run are checked in one bitmap window, read once: each file is still rated by
// its own clusters, whichever file came before it.
TEST_F(NtfsRestore, FilesOfARunAreEachCheckedByTheirOwnClusters) {
  struct Case {
    std::u16string_view name;
    std::uint64_t first_cluster;
    bool in_use_again;
  };
  const std::vector<Case> cases = {
      {u"a.bin", 40, false}, {u"b.bin", 44, true}, {u"c.bin", 48, false}, {u"d.bin", 52, true}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    image.WriteClusters(cases[i].first_cluster, Pattern(2 * kCluster, static_cast<int>(i)));
    AddFile(static_cast<std::uint32_t>(16 + i), cases[i].name,
            {{2, static_cast<std::int64_t>(cases[i].first_cluster)}}, 2 * kCluster);
    if (cases[i].in_use_again)
      image.MarkUsed(cases[i].first_cluster + 1, 1);
  }
  ScanDrive = testing::AddMemoryDrive(image.Finish(), "NTFS");
  ASSERT_EQ(ScanNtfsVolume(), 1);
  ASSERT_EQ(FoundFiles.Count(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const FoundFile &file = FoundFiles[i];
    const auto n = static_cast<std::size_t>(file.EntryNo - 16);
    EXPECT_EQ(RestoreNtfsFile(file, Out(file.Name)),
              cases[n].in_use_again ? RestoreOutcome::kPartlyRestored : RestoreOutcome::kRestored)
        << file.Name;
    EXPECT_EQ(testing::ReadFileBytes(Out(file.Name)), Pattern(2 * kCluster, static_cast<int>(n)));
  }
}

// When the volume's bitmap cannot be read, nothing tells whether the file's clusters were given
// to another file since: the list rates the file overwritten, and the restore does not say it
// is whole.
TEST_F(NtfsRestore, AnUnreadableBitmapLeavesTheFilePartlyRestored) {
  image.WriteClusters(40, Pattern(2 * kCluster, 7));
  AddFile(16, u"unknown.bin", {{2, 40}}, 2 * kCluster);
  const auto bytes = image.Finish();
  // $Bitmap's data lies past the end of the volume.
  const auto bitmap = image.NewRecord(0x0001)
                          .FileName(5, u"$Bitmap", 3)
                          .NonResident(kAttrData, {{1, 1000}}, 32)
                          .Build();
  std::copy(bitmap.begin(), bitmap.end(),
            bytes->begin() + static_cast<std::ptrdiff_t>(image.RecordByte(6)));
  ScanDrive = testing::AddMemoryDrive(bytes, "NTFS");
  ASSERT_EQ(ScanNtfsVolume(), 1);
  ASSERT_EQ(FoundFiles.Count(), 1u);
  const FoundFile file = FoundFiles[0];
  EXPECT_EQ(file.Status, 0);
  EXPECT_EQ(RestoreNtfsFile(file, Out("unknown.bin")), RestoreOutcome::kPartlyRestored);
  EXPECT_EQ(testing::ReadFileBytes(Out("unknown.bin")), Pattern(2 * kCluster, 7));
  EXPECT_EQ(host.log.back(),
            " Error: only part of the data could be restored: " + Out("unknown.bin"));
}

TEST_F(NtfsRestore, ProgressEveryFiveHundredClustersAndStop) {
  image = NtfsImage({.clusters = 2048});
  AddFile(16, u"large.bin", {{1200, 100}}, 1200 * kCluster);
  const FoundFile file = ScanFor(16);
  host.progress.clear();
  BytesDone = 0;
  BytesTotal = 2 * 1200 * kCluster;
  ASSERT_EQ(RestoreNtfsFile(file, Out("large.bin")), RestoreOutcome::kRestored);
  EXPECT_EQ(host.progress, (std::vector<int>{21, 42})); // at VCNs 500 and 1000 of 2400 total

  host.on_pump = [](int pumps) {
    if (pumps == 100)
      StopRequested = true;
  };
  host.pumps = 0;
  ASSERT_EQ(RestoreNtfsFile(file, Out("stopped.bin")), RestoreOutcome::kPartlyRestored);
  EXPECT_EQ(fs::file_size(Out("stopped.bin")), 100u * kCluster);
  EXPECT_TRUE(host.Logged(" Process interrupted: " + Out("stopped.bin")));
}

TEST_F(NtfsRestore, RestoringAgainReplacesTheFirstCopy) {
  image.WriteClusters(40, Pattern(kCluster, 9));
  AddFile(16, u"twice.bin", {{1, 40}}, 3000);
  const FoundFile file = ScanFor(16);
  std::ofstream(Out("twice.bin")) << std::string(10000, 'x');
  ASSERT_EQ(RestoreFile(file, false), RestoreOutcome::kRestored);
  ASSERT_EQ(RestoreFile(file, false), RestoreOutcome::kRestored);
  const auto expected = Pattern(kCluster, 9);
  EXPECT_EQ(testing::ReadFileBytes(Out("twice.bin")),
            std::vector<std::byte>(expected.begin(), expected.begin() + 3000));
}

TEST_F(NtfsRestore, FailuresLeaveNoFileAndSayWhy) {
  AddFile(16, u"gone.bin", {{1, 40}}, 3000);
  image.Put(17, image.NewRecord(0).FileName(5, u"no data.bin", 1).Build());
  const FoundFile file = ScanFor(16);
  FoundFile no_data;
  for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
    if (FoundFiles[i].EntryNo == 17)
      no_data = FoundFiles[i];
  FoundFile vanished = file;
  vanished.EntryNo = 40; // beyond the records the MFT holds
  FoundFile drive_gone = file;
  drive_gone.DriveIndex = 7;
  struct Case {
    const char *what;
    const FoundFile &file;
    std::string name;
    std::string line; // after " Error: "
  };
  const Case cases[] = {
      {"the destination's folder does not exist", file, "missing/gone.bin", std::strerror(ENOENT)},
      {"the record cannot be read", vanished, "vanished.bin",
       "the file's record can no longer be read, nothing restored: " + Out("vanished.bin")},
      {"the record has no data", no_data, "no data.bin",
       "the file's record holds no data, nothing restored: " + Out("no data.bin")},
      {"the drive is no longer listed", drive_gone, "drive.bin",
       "the file's drive is no longer listed, nothing restored: " + Out("drive.bin")},
  };
  for (const Case &c : cases) {
    host.log.clear();
    EXPECT_EQ(RestoreNtfsFile(c.file, Out(c.name)), RestoreOutcome::kNotRestored) << c.what;
    EXPECT_EQ(host.log, std::vector<std::string>{" Error: " + c.line}) << c.what;
    EXPECT_FALSE(fs::exists(Out(c.name))) << c.what;
  }
}

// A destination that takes fewer bytes than the file has (here a file-size limit) is an
// error, never a success: the short file is removed.
TEST_F(NtfsRestore, WritesTheDestinationRefusesAreErrors) {
  image.WriteClusters(40, Pattern(3 * kCluster, 5));
  AddFile(16, u"clusters.bin", {{3, 40}}, 3 * kCluster);
  image.Put(17, image.NewRecord(0)
                    .FileName(5, u"resident.bin", 1)
                    .Resident(kAttrData, Pattern(600, 6))
                    .Build());
  ScanDrive = testing::AddMemoryDrive(image.Finish(), "NTFS");
  ASSERT_EQ(ScanNtfsVolume(), 1);
  ASSERT_EQ(FoundFiles.Count(), 2u);
  const testing::FileSizeLimit limit(100);
  for (std::size_t i = 0; i < FoundFiles.Count(); ++i) {
    const std::string path = Out(FoundFiles[i].Name);
    host.log.clear();
    EXPECT_EQ(RestoreFile(FoundFiles[i], false), RestoreOutcome::kNotRestored) << path;
    EXPECT_EQ(host.log, std::vector<std::string>{" Error: " + std::string(std::strerror(EFBIG)) +
                                                 ": " + path});
    EXPECT_FALSE(fs::exists(path));
  }
}

// The record at the file's number is read again before anything is written: taken by another
// file, or changed to another name or folder since the scan, it is refused.
TEST_F(NtfsRestore, ARecordChangedSinceTheScanIsRefused) {
  const auto record = [&](std::uint16_t flags, std::uint32_t parent, std::u16string_view name) {
    return image.NewRecord(flags)
        .FileName(parent, name, 1)
        .Resident(kAttrData, testing::Bytes("someone else's bytes"))
        .Build();
  };
  image.Put(16, record(0, 5, u"mine.txt"));
  const FoundFile file = ScanFor(16);
  struct Case {
    const char *what;
    std::vector<std::byte> now;
    RestoreOutcome outcome;
  };
  const Case cases[] = {
      {"unchanged", record(0, 5, u"mine.txt"), RestoreOutcome::kRestored},
      {"in use by a live file", record(kRecordInUse, 5, u"mine.txt"), RestoreOutcome::kRefused},
      {"a folder now", record(kRecordIsDirectory, 5, u"mine.txt"), RestoreOutcome::kRefused},
      {"another name", record(0, 5, u"theirs.txt"), RestoreOutcome::kRefused},
      {"another folder", record(0, 30, u"mine.txt"), RestoreOutcome::kRefused},
  };
  for (const Case &c : cases) {
    TBuffer writer(Drives[static_cast<std::size_t>(file.DriveIndex)].Letter, 8);
    ASSERT_EQ(writer.WriteRawSectors(static_cast<std::uint16_t>(c.now.size() / 512), c.now.data(),
                                     static_cast<std::int64_t>(image.RecordByte(16) / 512)),
              static_cast<std::int64_t>(c.now.size()));
    const std::string path = Out("mine.txt");
    fs::remove(path);
    EXPECT_EQ(RestoreNtfsFile(file, path), c.outcome) << c.what;
    EXPECT_TRUE(host.LastLineTells(c.outcome)) << c.what;
    EXPECT_EQ(fs::exists(path), c.outcome == RestoreOutcome::kRestored) << c.what;
  }
}

TEST_F(NtfsRestore, RunsThatDoNotCoverTheDataAreReported) {
  image.WriteClusters(40, Pattern(kCluster, 9));
  image.Put(16, image.NewRecord(0)
                    .FileName(5, u"short runs.bin", 1)
                    .NonResidentRaw(kAttrData, testing::EncodeRuns({{1, 40}}), 0, 7, 8 * kCluster)
                    .Build());
  const FoundFile file = ScanFor(16);
  EXPECT_EQ(RestoreNtfsFile(file, Out("short.bin")), RestoreOutcome::kPartlyRestored);
  EXPECT_EQ(testing::ReadFileBytes(Out("short.bin")), Pattern(kCluster, 9));
  EXPECT_EQ(host.log, std::vector<std::string>{" Error: only part of the data could be restored: " +
                                               Out("short.bin")});
}

TEST_F(NtfsRestore, MftThatCannotBeLoadedShowsTheBox) {
  AddFile(16, u"a.bin", {{1, 40}}, 10);
  const FoundFile file = ScanFor(16);
  // Break record 0 on the volume behind the drive.
  auto bytes = image.Finish();
  std::memcpy(bytes->data() + image.RecordByte(0), "XXXX", 4);
  testing::ResetAll();
  FoundFile moved = file;
  moved.DriveIndex = testing::AddMemoryDrive(bytes, "NTFS");
  host.boxes.clear();
  host.log.clear();
  EXPECT_EQ(RestoreNtfsFile(moved, Out("a.bin")), RestoreOutcome::kNotRestored);
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.boxes[0].text, "Cannot load MFT");
  EXPECT_EQ(host.log, std::vector<std::string>{
                          " Error: the file's record can no longer be read, nothing restored: " +
                          Out("a.bin")});
  EXPECT_FALSE(fs::exists(Out("a.bin")));
}

// Within a run the volume of the last drive stays open between files: a run that alternates
// between two volumes of different geometry gets each one's own data, a raw write made during
// the run is seen by the next file, and the engine keeps the figures of the last volume read.
TEST_F(NtfsRestore, ARunAlternatingDrivesAndWritingReadsWhatIsOnEachDisk) {
  NtfsImage other{NtfsImage::Geometry{.cluster_size = 512, .clusters = 2048, .mft_lcn = 64}};
  const auto resident = [&](NtfsImage &volume, const char *content) {
    return volume.NewRecord(0)
        .FileName(5, u"f.bin", 1)
        .Resident(kAttrData, testing::Bytes(content))
        .Build();
  };
  image.Put(16, resident(image, "first volume"));
  other.Put(16, resident(other, "second volume"));
  const auto first_bytes = image.Finish();
  const auto second_bytes = other.Finish();
  FoundFile a;
  a.DriveIndex = testing::AddMemoryDrive(first_bytes, "NTFS");
  a.EntryNo = 16;
  a.SetName("f.bin");
  a.ParentId = 5;
  FoundFile b = a;
  b.DriveIndex = testing::AddMemoryDrive(second_bytes, "NTFS");
  const auto restore = [&](const FoundFile &file) {
    EXPECT_EQ(RestoreNtfsFile(file, Out("f.bin")), RestoreOutcome::kRestored);
    return testing::ReadFileBytes(Out("f.bin"));
  };
  const auto boot_of = [](const auto &bytes) {
    return std::equal(Ntfs().NtfsBoot.begin(), Ntfs().NtfsBoot.end(), bytes->begin());
  };
  EXPECT_EQ(restore(a), testing::Bytes("first volume"));
  EXPECT_EQ(restore(b), testing::Bytes("second volume"));
  EXPECT_TRUE(boot_of(second_bytes));
  EXPECT_EQ(restore(a), testing::Bytes("first volume"));
  EXPECT_TRUE(boot_of(first_bytes));

  const auto changed = resident(image, "written meanwhile");
  TBuffer writer(Drives[static_cast<std::size_t>(a.DriveIndex)].Letter, 8);
  ASSERT_EQ(writer.WriteRawSectors(static_cast<std::uint16_t>(changed.size() / 512), changed.data(),
                                   static_cast<std::int64_t>(image.RecordByte(16) / 512)),
            static_cast<std::int64_t>(changed.size()));
  EXPECT_EQ(restore(a), testing::Bytes("written meanwhile"));
}

// Every file of a held run is read as a volume opened for it alone would read it: a file whose
// data is the volume's last cluster cuts a window load short, and the files after it still
// come whole.
TEST_F(NtfsRestore, AFileAtTheVolumeEndLeavesTheRestOfTheRunWhole) {
  image = NtfsImage({.cluster_size = 512, .clusters = 2048, .mft_lcn = 64});
  const std::uint64_t last = 2047; // the volume's last cluster
  image.WriteClusters(last, Pattern(512, 3));
  image.WriteClusters(600, Pattern(3 * 512, 4));
  image.Put(16, image.NewRecord(0)
                    .FileName(5, u"last.bin", 1)
                    .NonResident(kAttrData, {{1, static_cast<std::int64_t>(last)}}, 500)
                    .Build());
  image.Put(17, image.NewRecord(0)
                    .FileName(5, u"next.txt", 1)
                    .Resident(kAttrData, testing::Bytes("after the end"))
                    .Build());
  image.Put(18, image.NewRecord(0)
                    .FileName(5, u"third.bin", 1)
                    .NonResident(kAttrData, {{3, 600}}, 3 * 512)
                    .Build());
  ScanDrive = testing::AddMemoryDrive(image.Finish(), "NTFS");
  ASSERT_EQ(ScanNtfsVolume(), 1);
  ASSERT_EQ(FoundFiles.Count(), 3u);
  for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
    EXPECT_EQ(RestoreFile(FoundFiles[i], false), RestoreOutcome::kRestored) << FoundFiles[i].Name;
  const auto end = Pattern(512, 3);
  EXPECT_EQ(testing::ReadFileBytes(Out("last.bin")),
            std::vector<std::byte>(end.begin(), end.begin() + 500));
  EXPECT_EQ(testing::ReadFileBytes(Out("next.txt")), testing::Bytes("after the end"));
  EXPECT_EQ(testing::ReadFileBytes(Out("third.bin")), Pattern(3 * 512, 4));
}

TEST_F(NtfsRestore, NeverWritesToTheSourceVolume) {
  const auto content = Pattern(3 * kCluster, 11);
  image.WriteClusters(60, content);
  AddFile(16, u"source.bin", {{3, 60}}, 3 * kCluster);
  const auto bytes = image.Finish();
  ScanDrive = testing::AddMemoryDrive(bytes, "NTFS");
  ASSERT_EQ(ScanNtfsVolume(), 1);
  const std::vector<std::byte> before = *bytes;
  ASSERT_EQ(RestoreFile(FoundFiles[0], true), RestoreOutcome::kRestored);
  EXPECT_EQ(*bytes, before);
  EXPECT_EQ(testing::ReadFileBytes(Out("source.bin")), content);
}

} // namespace
} // namespace vantrel
