// Containers as sources: the demo NTFS volume and a partitioned disk (FAT16 in a primary, NTFS
// in a logical partition), converted into every container kind by the real tools
// (tests/fixtures/make_containers.sh), give the same drives, the same catalogue and the same
// restored bytes as the raw images they were made from; their drives name the container by
// its first file; writes to them are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/disk_image.h"
#include "engine/drive_list.h"
#include "engine/records.h"
#include "engine/undelete_unit.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"
#include "platform/image_source.h"
#include "platform/letter_table.h"
#include "platform/volume_probe.h"
#include "platform/volume_source.h"
#include "tests/support/recording_host.h"
#include "tests/support/test_volumes.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

fs::path Containers() {
  const fs::path out = fs::read_symlink("/proc/self/exe").parent_path() / "containers";
  const fs::path script = fs::path(VANTREL_FIXTURE_DIR) / "make_containers.sh";
  EXPECT_EQ(testing::RunCommand("bash " + testing::Quoted(script.string()) + " " +
                                testing::Quoted(out.string())),
            0);
  return out;
}

// One container kind: the file handed to the program, and the file its drives must name.
struct Kind {
  const char *name;
  const char *given; // folder/name pattern, {} for the base name
  const char *first; // the file that names the whole source
  ImageKind kind;
};

const Kind kKinds[] = {
    {"e01", "e01/{}.E01", "e01/{}.E01", ImageKind::kEwf},
    {"e01_set_middle_segment", "e01-set/{}.E03", "e01-set/{}.E01", ImageKind::kEwf},
    {"vhd", "vhd/{}.vhd", "vhd/{}.vhd", ImageKind::kVhd},
    {"vhdx", "vhdx/{}.vhdx", "vhdx/{}.vhdx", ImageKind::kVhd},
    {"vmdk", "vmdk/{}.vmdk", "vmdk/{}.vmdk", ImageKind::kVmdk},
    {"qcow2", "qcow2/{}.qcow2", "qcow2/{}.qcow2", ImageKind::kQcow},
    {"split_second_piece", "split/{}.002", "split/{}.001", ImageKind::kSplitRaw},
};

std::string Fill(const char *pattern, const std::string &base) {
  std::string text = pattern;
  text.replace(text.find("{}"), 2, base);
  return text;
}

// What a source gives: its drives, its catalogue and the bytes of every restored file.
struct Outcome {
  std::vector<std::string> drives;
  std::vector<std::string> files;
  std::map<std::string, std::vector<std::byte>> restored;
  std::map<std::string, RestoreOutcome> outcomes; // by the file's folder and name
  std::vector<std::string> sources;               // the source each drive names
};

Outcome ScanAndRestore(const std::string &source) {
  testing::RecordingHost host;
  testing::ResetAll();
  Outcome outcome;
  std::vector<std::string> errors;
  BuildDrives({source}, false, errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  for (const LetterEntry &entry : LetterTable())
    outcome.sources.push_back(entry.where.source);
  for (std::size_t i = 0; i < Drives.size(); ++i) {
    const DriveInfo &drive = Drives[i];
    std::ostringstream line;
    line << drive.Letter << ' ' << drive.FileSystem << ' ' << drive.TotalBytes << ' '
         << drive.FreeBytes << ' ' << drive.ClusterSize;
    outcome.drives.push_back(line.str());
    ScanDrive = static_cast<std::int32_t>(i);
    EXPECT_EQ(ScanVolume(), 1) << line.str();
  }
  testing::TempDir out;
  SaveFolder = out.path().string();
  BeginRestoreRun();
  for (std::size_t i = 0; i < FoundFiles.Count(); ++i) {
    const FoundFile &file = FoundFiles[i];
    std::ostringstream line;
    line << file.DriveLetter << '|' << file.Path << '|' << file.Name << '|' << file.Size << '|'
         << static_cast<int>(file.Status) << '|' << file.Created << '|' << file.Modified << '|'
         << file.EntryNo << '|' << file.EntryCluster << '|' << file.EntryOffset;
    outcome.files.push_back(line.str());
    ScanDrive = file.DriveIndex;
    outcome.outcomes[file.Path + file.Name] = RestoreFile(file, true);
  }
  EndRestoreRun();
  SaveFolder.clear();
  for (const auto &entry : fs::recursive_directory_iterator(out.path()))
    if (entry.is_regular_file())
      outcome.restored[fs::relative(entry.path(), out.path()).string()] =
          testing::ReadFileBytes(entry.path());
  testing::ResetAll();
  return outcome;
}

class ContainerKinds : public ::testing::TestWithParam<std::tuple<std::string, Kind>> {
protected:
  // Opens the container of the test, and its raw image's bytes into raw: as long as the
  // container's contents, which may be a little longer (a VHD's size is rounded to a disk
  // geometry) in zeros.
  std::shared_ptr<ImageSource> OpenWithRaw(std::vector<std::byte> &raw) {
    const auto &[base, kind] = GetParam();
    const fs::path dir = Containers();
    raw = testing::ReadFileBytes(dir / "raw" / (base + ".img"));
    int error = 0;
    auto image = OpenImage((dir / Fill(kind.given, base)).string(), false, error);
    EXPECT_NE(image, nullptr) << error;
    if (image == nullptr)
      return nullptr;
    EXPECT_GE(image->Size(), raw.size());
    EXPECT_LT(image->Size(), raw.size() + (1 << 20));
    raw.resize(image->Size(), std::byte{0});
    return image;
  }
};

TEST_P(ContainerKinds, GiveTheDrivesCatalogueAndBytesOfTheRawImage) {
  const auto &[base, kind] = GetParam();
  const fs::path dir = Containers();
  const Outcome raw = ScanAndRestore((dir / "raw" / (base + ".img")).string());
  ASSERT_FALSE(raw.files.empty());
  ASSERT_FALSE(raw.restored.empty());

  const std::string given = (dir / Fill(kind.given, base)).string();
  ImageIdentity identity;
  int error = 0;
  ASSERT_TRUE(IdentifyImage(given, identity, error));
  EXPECT_EQ(identity.kind, kind.kind);

  const Outcome contained = ScanAndRestore(given);
  EXPECT_EQ(contained.drives, raw.drives);
  EXPECT_EQ(contained.files, raw.files);
  EXPECT_EQ(contained.restored.size(), raw.restored.size());
  for (const auto &[path, bytes] : raw.restored) {
    const auto found = contained.restored.find(path);
    ASSERT_NE(found, contained.restored.end()) << path;
    EXPECT_TRUE(found->second == bytes) << path;
  }
  ASSERT_EQ(contained.sources.size(), raw.sources.size());
  for (const std::string &source : contained.sources)
    EXPECT_EQ(source, (dir / Fill(kind.first, base)).string());
}

// Reads of every size, straddling the container's blocks, running into its end and jumping
// back and forth (as a scan does between its long reads and the cluster bitmap) give the raw
// image's bytes.
TEST_P(ContainerKinds, ReadsOfAnySizeAndOrderGiveTheRawBytes) {
  std::vector<std::byte> raw;
  const auto image = OpenWithRaw(raw);
  ASSERT_NE(image, nullptr);
  const std::size_t sizes[] = {1, 511, 32767, 32769, 100000, 1 << 20};
  std::vector<std::byte> piece;
  std::uint64_t forward = 0;
  for (std::size_t i = 0; forward < raw.size(); ++i) {
    const std::size_t size = sizes[i % std::size(sizes)];
    // Every other read goes back to a fixed place far behind.
    const std::uint64_t at = i % 2 == 1 ? raw.size() / 3 + 7 : forward;
    piece.assign(size, std::byte{0xEE});
    const std::int64_t got = image->ReadAt(at, piece);
    const std::size_t expected =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, raw.size() - at));
    ASSERT_EQ(got, static_cast<std::int64_t>(expected)) << "at " << at << " size " << size;
    ASSERT_TRUE(std::equal(piece.begin(), piece.begin() + got,
                           raw.begin() + static_cast<std::ptrdiff_t>(at)))
        << "at " << at << " size " << size;
    if (i % 2 == 0)
      forward += size;
  }
  EXPECT_EQ(image->ReadAt(raw.size(), piece), 0);
}

// Threads reading at once, each its own way through the image (as the scan's readers ahead
// do), all get the raw image's bytes.
TEST_P(ContainerKinds, ThreadsReadingAtOnceGetTheRawBytes) {
  std::vector<std::byte> raw;
  const auto image = OpenWithRaw(raw);
  ASSERT_NE(image, nullptr);
  constexpr int kThreads = 4;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const std::size_t size = std::size_t{20000} << t; // 20,000 bytes to 160,000
      std::vector<std::byte> piece(size);
      for (std::uint64_t done = 0; done < raw.size(); done += size) {
        const std::uint64_t at = (done + raw.size() / kThreads * t) % raw.size();
        const std::int64_t got = image->ReadAt(at, piece);
        const std::size_t expected =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, raw.size() - at));
        if (got != static_cast<std::int64_t>(expected) ||
            !std::equal(piece.begin(), piece.begin() + got,
                        raw.begin() + static_cast<std::ptrdiff_t>(at)))
          ++wrong;
      }
    });
  for (std::thread &thread : threads)
    thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

std::string KindTestName(const ::testing::TestParamInfo<std::tuple<std::string, Kind>> &param) {
  std::string name = std::get<0>(param.param) + "_" + std::get<1>(param.param).name;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(AllKinds, ContainerKinds,
                         ::testing::Combine(::testing::Values(std::string("demo-ntfs"),
                                                              std::string("disk")),
                                            ::testing::ValuesIn(kKinds)),
                         KindTestName);

// A QCOW2 of small clusters whose plain clusters do not all lie in order in the file, beside
// clusters stored compressed, zeroed in place and discarded.
INSTANTIATE_TEST_SUITE_P(QcowMixedClusters, ContainerKinds,
                         ::testing::Combine(::testing::Values(std::string("mixed")),
                                            ::testing::Values(Kind{"qcow2", "qcow2-mixed/{}.qcow2",
                                                                   "qcow2-mixed/{}.qcow2",
                                                                   ImageKind::kQcow})),
                         KindTestName);

// A sparse VMDK whose tables mark grains zeroed; a snapshot over it that zeroes grains its
// parent holds and leaves the parent's zeroed grains to it; one that leaves them to it without
// marking zeroed grains itself; and a disk of two sparse extent files, zeroed grains in each.
INSTANTIATE_TEST_SUITE_P(
    VmdkZeroedGrains, ContainerKinds,
    ::testing::Combine(::testing::Values(std::string("zeroed"), std::string("zeroed-child"),
                                         std::string("child-of-zeroed"),
                                         std::string("split-zeroed")),
                       ::testing::Values(Kind{"vmdk", "vmdk-zeroed/{}.vmdk", "vmdk-zeroed/{}.vmdk",
                                              ImageKind::kVmdk})),
    KindTestName);

// ---- Snapshots: containers that hold only changes and read the rest through their parents ----

struct Snapshot {
  const char *name;
  const char *child;
};

const Snapshot kSnapshots[] = {
    {"qcow2", "overlay/disk-child.qcow2"},
    {"qcow2_over_smaller_clusters", "overlay/disk-top.qcow2"},
    {"vmdk", "overlay/disk-child.vmdk"},
    {"vhd", "overlay/disk-child.vhd"},
    {"vhdx", "overlay/disk-child.avhdx"},
    {"vhdx_two_checkpoints_down", "overlay/disk-top.avhdx"},
};

class Snapshots : public ::testing::TestWithParam<Snapshot> {};

TEST_P(Snapshots, ReadTheirChangesAndTheRestFromTheParentBesideThem) {
  const fs::path dir = Containers();
  const fs::path child = dir / GetParam().child;
  const std::vector<std::byte> changed = testing::ReadFileBytes(dir / "raw" / "disk-changed.img");
  int error = 0;
  const auto image = OpenImage(child.string(), false, error);
  ASSERT_NE(image, nullptr) << error;
  ASSERT_GE(image->Size(), changed.size());
  std::vector<std::byte> bytes(changed.size());
  ASSERT_EQ(image->ReadAt(0, bytes), static_cast<std::int64_t>(changed.size()));
  EXPECT_TRUE(bytes == changed);

  const Outcome from_child = ScanAndRestore(child.string());
  const Outcome from_raw = ScanAndRestore((dir / "raw" / "disk-changed.img").string());
  EXPECT_EQ(from_child.drives, from_raw.drives);
  EXPECT_EQ(from_child.files, from_raw.files);
  EXPECT_TRUE(from_child.restored == from_raw.restored);
  // The snapshot zeroed the FAT16 volume's boot sector: of the parent's two drives, one is left.
  EXPECT_EQ(from_child.drives.size(), 1u);
  EXPECT_EQ(ScanAndRestore((dir / "raw" / "disk.img").string()).drives.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Snapshots, ::testing::ValuesIn(kSnapshots),
                         [](const ::testing::TestParamInfo<Snapshot> &param) {
                           return std::string(param.param.name);
                         });

// A snapshot whose parent cannot be read through: the files laid out in a folder of their own
// (copied from the fixtures, to the names given), the one opened, and what the error says.
struct BrokenChain {
  const char *name;
  std::vector<std::pair<const char *, const char *>> files; // fixture, name in the folder
  const char *opened;
  ContainerFailure::Parent parent;
  const char *named; // the parent as the snapshot names it; empty for any
  int text;          // the message that words it
};

const BrokenChain kBrokenChains[] = {
    {"parent_missing",
     {{"overlay/disk-child.qcow2", "disk-child.qcow2"}},
     "disk-child.qcow2",
     ContainerFailure::Parent::kMissing,
     "disk-parent.qcow2",
     msg::kParentImageMissing},
    {"another_vmdk_in_the_parents_place",
     {{"overlay/disk-child.vmdk", "disk-child.vmdk"},
      {"overlay/other/disk-parent.vmdk", "disk-parent.vmdk"}},
     "disk-child.vmdk",
     ContainerFailure::Parent::kNotItsParent,
     "disk-parent.vmdk",
     msg::kParentImageMismatch},
    {"another_vhd_in_the_parents_place",
     {{"overlay/disk-child.vhd", "disk-child.vhd"},
      {"overlay/other/disk-parent.vhd", "disk-parent.vhd"}},
     "disk-child.vhd",
     ContainerFailure::Parent::kNotItsParent,
     "disk-parent.vhd",
     msg::kParentImageMismatch},
    // The checkpoint names its parent by the absolute path it had on a Windows host; the file
    // of that name beside it is another disk, not the DataWriteGuid the checkpoint links to.
    {"another_vhdx_in_the_parents_place",
     {{"overlay/disk-child.avhdx", "disk-child.avhdx"},
      {"overlay/other/disk-parent.vhdx", "disk-parent.vhdx"}},
     "disk-child.avhdx",
     ContainerFailure::Parent::kNotItsParent,
     R"(\\?\C:\ProgramData\Microsoft\Windows\Virtual Hard Disks\disk-parent.vhdx)",
     msg::kParentImageMismatch},
    {"parents_in_a_loop",
     {{"overlay/loop-a.qcow2", "loop-a.qcow2"}, {"overlay/loop-b.qcow2", "loop-b.qcow2"}},
     "loop-a.qcow2",
     ContainerFailure::Parent::kTooDeep,
     "",
     msg::kParentChainTooDeep},
    // The parent's whole path, outside the snapshot's folder, is not followed.
    {"parent_named_by_a_path_elsewhere",
     {{"overlay/away/disk-child.qcow2", "disk-child.qcow2"}},
     "disk-child.qcow2",
     ContainerFailure::Parent::kMissing,
     "",
     msg::kParentImageMissing},
};

class BrokenChains : public ::testing::TestWithParam<BrokenChain> {};

TEST_P(BrokenChains, AreReportedWithTheParentTheSnapshotNames) {
  const BrokenChain &chain = GetParam();
  const fs::path dir = Containers();
  testing::TempDir work;
  for (const auto &[fixture, name] : chain.files)
    fs::copy_file(dir / fixture, work.path() / name);
  const std::string opened = (work.path() / chain.opened).string();
  const ProbeResult probe = ProbeSource(opened);
  EXPECT_TRUE(probe.volumes.empty());
  ASSERT_TRUE(probe.error.has_value());
  EXPECT_EQ(probe.error->parent, chain.parent);
  if (*chain.named != '\0') {
    EXPECT_EQ(probe.error->parent_name, chain.named);
  }
  EXPECT_FALSE(probe.error->parent_name.empty());
  EXPECT_NE(
      SourceErrorText(*probe.error).find(LangText(chain.text) + probe.error->parent_name + ")"),
      std::string::npos)
      << SourceErrorText(*probe.error);
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenChains, ::testing::ValuesIn(kBrokenChains),
                         [](const ::testing::TestParamInfo<BrokenChain> &param) {
                           return std::string(param.param.name);
                         });

// A segment of the format's second version (EnCase 7's Ex01), which the library does not read,
// is named as such instead of being read as a raw disk: here a disk whose first bytes carry the
// signature, its partition table left whole.
TEST(ContainerSources, SecondVersionEwfIsNamedInsteadOfReadAsARawDisk) {
  const fs::path dir = Containers();
  testing::TempDir work;
  std::vector<std::byte> bytes = testing::ReadFileBytes(dir / "raw" / "disk.img");
  constexpr std::array<unsigned char, 8> kSignature{'E', 'V', 'F', '2', '\r', '\n', 0x81, 0};
  std::transform(kSignature.begin(), kSignature.end(), bytes.begin(),
                 [](unsigned char c) { return std::byte{c}; });
  const fs::path segment = work.path() / "disk.Ex01";
  std::ofstream(segment, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));

  const ProbeResult probe = ProbeSource(segment.string());
  EXPECT_TRUE(probe.volumes.empty());
  ASSERT_TRUE(probe.error.has_value());
  EXPECT_EQ(SourceErrorText(*probe.error), LangText(msg::kSourceUnopenable) + segment.string() +
                                               " (EWF: " + LangText(msg::kLaterFormatVersion) +
                                               ")");
}

// A QCOW2 that uses features the format gained after this system's library is named as such,
// not left at the library's bare refusal.
TEST(ContainerSources, QcowFeaturesTheLibraryDoesNotReadAreNamed) {
  for (const char *name : {"zstd.qcow2", "extended-l2.qcow2"}) {
    const std::string path = (Containers() / "qcow2-later" / name).string();
    const ProbeResult probe = ProbeSource(path);
    EXPECT_TRUE(probe.volumes.empty()) << name;
    ASSERT_TRUE(probe.error.has_value()) << name;
    EXPECT_EQ(SourceErrorText(*probe.error), LangText(msg::kSourceUnopenable) + path + " (QCOW: " +
                                                 LangText(msg::kLaterFormatVersion) + ")");
  }
}

// A listed container stays open while its drives are listed; listing the drives again opens
// what lies at its path then, not the file that was there before.
TEST(ContainerSources, ListingAgainReadsTheFileNowAtTheContainersPath) {
  const fs::path dir = Containers();
  testing::TempDir work;
  const fs::path container = work.path() / "disk.qcow2";
  fs::copy_file(dir / "qcow2" / "disk.qcow2", container);
  testing::RecordingHost host;
  testing::ResetAll();
  std::vector<std::string> errors;
  BuildDrives({container.string()}, false, errors);
  ASSERT_EQ(Drives.size(), 2u);

  // Another disk put in its place, as a copy made again would be.
  const fs::path other = work.path() / "other.qcow2";
  fs::copy_file(dir / "qcow2" / "demo-ntfs.qcow2", other);
  fs::rename(other, container);
  BuildDrives({container.string()}, false, errors);
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(Drives.size(), 1u);
  EXPECT_EQ(Drives[0].FileSystem, "NTFS");
}

TEST(ContainerSources, WipeIsRefusedWithOneLineAndTheContainerStaysAsItWas) {
  const fs::path dir = Containers();
  testing::TempDir work;
  const fs::path container = work.path() / "disk.qcow2";
  fs::copy_file(dir / "qcow2" / "disk.qcow2", container);
  const auto before = testing::ReadFileBytes(container);

  testing::RecordingHost host;
  testing::ResetAll();
  std::vector<std::string> errors;
  BuildDrives({container.string()}, false, errors);
  ASSERT_EQ(Drives.size(), 2u);
  ScanDrive = 1;
  ASSERT_EQ(ScanVolume(), 1);
  ASSERT_GT(FoundFiles.Count(), 0u);
  const std::string refusal = LangText(msg::kReadOnlySource) + container.string();
  EXPECT_EQ(ReadOnlyRefusal(FoundFiles[0].DriveLetter), refusal);
  host.log.clear();
  WipeFile(FoundFiles[0]);
  EXPECT_EQ(host.log, std::vector<std::string>{refusal});
  EXPECT_TRUE(testing::ReadFileBytes(container) == before);
  testing::ResetAll();
}

TEST(ContainerSources, RawImagesCanBeWrittenAndAreNotRefused) {
  const fs::path dir = Containers();
  testing::ResetAll();
  std::vector<std::string> errors;
  BuildDrives({(dir / "raw" / "disk.img").string()}, false, errors);
  ASSERT_EQ(Drives.size(), 2u);
  EXPECT_EQ(ReadOnlyRefusal(Drives[0].Letter), std::nullopt);
  EXPECT_TRUE(SourceCanBeWritten(LetterTable()[0].where));
  testing::ResetAll();
}

// A container cut short after its header opens, and its bytes before the cut read as in the
// raw image: a long read that runs into the missing part yields the bytes before it.
TEST(ContainerSources, ALongReadIntoTheMissingPartOfACutContainerYieldsTheBytesBeforeIt) {
  const fs::path dir = Containers();
  testing::TempDir work;
  const fs::path cut = work.path() / "disk.qcow2";
  fs::copy_file(dir / "qcow2" / "disk.qcow2", cut);
  fs::resize_file(cut, fs::file_size(cut) / 2);
  const std::vector<std::byte> raw = testing::ReadFileBytes(dir / "raw" / "disk.img");
  int error = 0;
  const auto image = OpenImage(cut.string(), false, error);
  ASSERT_NE(image, nullptr) << error;
  // The first block that cannot be read, in reads of one block.
  constexpr std::size_t kBlock = 32 * 1024;
  std::vector<std::byte> piece(kBlock);
  std::uint64_t missing = 0;
  while (missing < raw.size() && image->ReadAt(missing, piece) > 0)
    missing += kBlock;
  ASSERT_LT(missing, raw.size());
  ASSERT_GE(missing, 100000U);
  piece.assign(1 << 20, std::byte{0xEE});
  const std::uint64_t at = missing - 100000;
  ASSERT_EQ(image->ReadAt(at, piece), 100000);
  EXPECT_TRUE(std::equal(piece.begin(), piece.begin() + 100000,
                         raw.begin() + static_cast<std::ptrdiff_t>(at)));
}

// A damaged chunk of an E01, compressed or stored plainly, is a part of the disk that cannot be
// read, as a bad sector of a failing drive is, not zeros passed off as the disk's bytes: a read
// of it fails, a read running into it yields the bytes before it, and an image of the set
// lists its sectors as bad, with zeros there as the library's own export tool writes them
// (ewfexport -w). Everything else reads as in the raw image.
struct DamagedEwf {
  const char *name;
  const char *folder;       // the set's folder among the fixtures
  const char *segment;      // the segment damaged
  std::uint64_t damaged_at; // a byte of it inside the bytes of a chunk of the FAT16 volume
};

class DamagedEwfChunks : public ::testing::TestWithParam<DamagedEwf> {};

TEST_P(DamagedEwfChunks, AreUnreadableLikeBadSectors) {
  constexpr std::uint64_t kChunkBytes = 64 * 512; // the fixtures' chunks
  const fs::path dir = Containers();
  testing::TempDir work;
  for (const auto &segment : fs::directory_iterator(dir / GetParam().folder))
    if (segment.path().stem() == "disk")
      fs::copy_file(segment.path(), work.path() / segment.path().filename());
  const fs::path damaged = work.path() / "disk.E01";
  {
    std::fstream file(work.path() / GetParam().segment,
                      std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(GetParam().damaged_at));
    file.write(std::string(64, '\x5a').data(), 64);
  }
  const fs::path exported = work.path() / "exported";
  ASSERT_EQ(testing::RunCommand("ewfexport -q -u -w -f raw -t " +
                                testing::Quoted(exported.string()) + " " +
                                testing::Quoted(damaged.string()) + " >/dev/null 2>&1"),
            0);
  const std::vector<std::byte> expected = testing::ReadFileBytes(exported.string() + ".raw");
  const std::vector<std::byte> raw = testing::ReadFileBytes(dir / "raw" / "disk.img");
  ASSERT_EQ(expected.size(), raw.size());
  const auto first_change = std::mismatch(raw.begin(), raw.end(), expected.begin()).first;
  ASSERT_NE(first_change, raw.end()); // the damage shows
  const std::uint64_t chunk_at =
      static_cast<std::uint64_t>(first_change - raw.begin()) / kChunkBytes * kChunkBytes;
  // The export differs from the raw image in that chunk only, and holds zeros there.
  const auto chunk = [&](const std::vector<std::byte> &bytes) {
    return std::span(bytes).subspan(chunk_at, kChunkBytes);
  };
  EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(chunk_at),
                         expected.begin()));
  EXPECT_TRUE(std::equal(raw.begin() + static_cast<std::ptrdiff_t>(chunk_at + kChunkBytes),
                         raw.end(),
                         expected.begin() + static_cast<std::ptrdiff_t>(chunk_at + kChunkBytes)));
  EXPECT_TRUE(std::ranges::all_of(chunk(expected), [](std::byte b) { return b == std::byte{0}; }));

  int error = 0;
  const auto image = OpenImage(damaged.string(), false, error);
  ASSERT_NE(image, nullptr) << error;
  // Sector by sector: the chunk's sectors fail, every other sector is the raw image's.
  std::vector<std::byte> sector(512);
  for (std::uint64_t at = 0; at < raw.size(); at += sector.size()) {
    const std::int64_t got = image->ReadAt(at, sector);
    if (at >= chunk_at && at < chunk_at + kChunkBytes) {
      EXPECT_EQ(got, -1) << at;
      continue;
    }
    ASSERT_EQ(got, 512) << at;
    EXPECT_TRUE(
        std::equal(sector.begin(), sector.end(), raw.begin() + static_cast<std::ptrdiff_t>(at)))
        << at;
  }
  // Long and short reads that run into the chunk yield the bytes before it.
  for (const std::uint64_t before : {std::uint64_t{4096 + 512}, std::uint64_t{300000}}) {
    if (before > chunk_at)
      continue;
    std::vector<std::byte> piece(1 << 20);
    ASSERT_EQ(image->ReadAt(chunk_at - before, piece), static_cast<std::int64_t>(before));
    EXPECT_TRUE(std::equal(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(before),
                           raw.begin() + static_cast<std::ptrdiff_t>(chunk_at - before)));
  }

  // An image of the set: the export's bytes, the chunk listed as bad.
  ImagingOptions options;
  options.out = (work.path() / "copy.img").string();
  options.map = (work.path() / "copy.map").string();
  options.source_name = damaged.string();
  VolumeSource source(image, 0, 0);
  const ImagingResult copied = CopyVolumeImage(source, options);
  ASSERT_TRUE(copied.complete) << copied.error;
  ASSERT_EQ(copied.bad.size(), 1u);
  EXPECT_EQ(copied.bad[0].start, chunk_at);
  EXPECT_EQ(copied.bad[0].length, kChunkBytes);
  EXPECT_TRUE(testing::ReadFileBytes(options.out) == expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedEwfChunks,
                         ::testing::Values(DamagedEwf{"compressed", "e01", "disk.E01", 100000},
                                           DamagedEwf{"stored_plainly", "e01-set", "disk.E02",
                                                      300000}),
                         [](const ::testing::TestParamInfo<DamagedEwf> &param) {
                           return std::string(param.param.name);
                         });

// Restores from an E01 with damaged chunks: a file whose bytes come out other than from the raw
// image is never said to be restored.
TEST(ContainerSources, FilesInDamagedEwfChunksAreNotSaidToBeRestored) {
  const fs::path dir = Containers();
  testing::TempDir work;
  const fs::path damaged = work.path() / "demo-ntfs.E01";
  fs::copy_file(dir / "e01" / "demo-ntfs.E01", damaged);
  {
    // Places among the chunks of the volume's clusters, away from the set's own tables.
    std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
    for (const std::streamoff at : {250000, 350000, 450000, 550000}) {
      file.seekp(at);
      file.write(std::string(64, '\x5a').data(), 64);
    }
  }
  const Outcome raw = ScanAndRestore((dir / "raw" / "demo-ntfs.img").string());
  const Outcome read = ScanAndRestore(damaged.string());
  int differing = 0;
  for (const auto &[path, bytes] : raw.restored) {
    const auto found = read.restored.find(path);
    if (found == read.restored.end() || found->second == bytes)
      continue;
    ++differing;
    // Restored with its folders: Documents/a.txt is the file found as C:\Documents\a.txt.
    std::string found_as = "C:\\" + path;
    std::replace(found_as.begin(), found_as.end(), '/', '\\');
    ASSERT_TRUE(read.outcomes.contains(found_as)) << found_as;
    EXPECT_EQ(read.outcomes.at(found_as), RestoreOutcome::kPartlyRestored) << path;
  }
  ASSERT_GE(differing, 3); // the damage falls on files' data
}

// A set with a segment missing (one disc of the set lost) reads up to the gap: the probe does
// not give up on the whole disk for the end it cannot read, and the partitions before the gap
// are listed as from the raw image.
TEST(ContainerSources, AnEwfSetWithASegmentMissingGivesTheDrivesBeforeTheGap) {
  const fs::path dir = Containers();
  testing::TempDir work;
  for (const auto &segment : fs::directory_iterator(dir / "e01-set"))
    if (segment.path().stem() == "disk" && segment.path().extension() != ".E30")
      fs::copy_file(segment.path(), work.path() / segment.path().filename());
  const std::string set = (work.path() / "disk.E01").string();
  int error = 0;
  const auto image = OpenImage(set, false, error);
  ASSERT_NE(image, nullptr) << error;
  std::vector<std::byte> tail(512);
  ASSERT_EQ(image->ReadAt(image->Size() - tail.size(), tail), -1); // the end is in the gap

  const ProbeResult raw = ProbeSource((dir / "raw" / "disk.img").string());
  const ProbeResult gapped = ProbeSource(set);
  ASSERT_FALSE(gapped.error.has_value()) << SourceErrorText(*gapped.error);
  ASSERT_EQ(gapped.volumes.size(), raw.volumes.size());
  for (std::size_t i = 0; i < raw.volumes.size(); ++i) {
    EXPECT_EQ(gapped.volumes[i].file_system_name, raw.volumes[i].file_system_name) << i;
    EXPECT_EQ(gapped.volumes[i].where.offset, raw.volumes[i].where.offset) << i;
    EXPECT_EQ(gapped.volumes[i].where.length, raw.volumes[i].where.length) << i;
  }
}

TEST(ContainerSources, ADamagedContainerIsReportedWithItsKind) {
  const fs::path dir = Containers();
  testing::TempDir work;
  // A QCOW2 file cut short after its header: the signature is there, the tables are not.
  const fs::path cut = work.path() / "disk.qcow2";
  fs::copy_file(dir / "qcow2" / "disk.qcow2", cut);
  fs::resize_file(cut, 512);
  const ProbeResult probe = ProbeSource(cut.string());
  EXPECT_TRUE(probe.volumes.empty());
  ASSERT_TRUE(probe.error.has_value());
  EXPECT_EQ(probe.error->source, cut.string());
  EXPECT_TRUE(probe.error->detail.starts_with("QCOW: ")) << probe.error->detail;
  EXPECT_NE(SourceErrorText(*probe.error).find(cut.string() + " (QCOW: "), std::string::npos)
      << SourceErrorText(*probe.error);
}

} // namespace
} // namespace vantrel
