// The exFAT engine on damaged volumes: a copy of the fixture volume (4 KiB clusters) held in
// memory with fields changed by hand — boot regions, looping folder chains, clusters past the
// heap, a valid data length short of the size — and the parts that read them: the boot checks,
// timestamps and the up-case table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "engine/conversions.h"
#include "engine/exfat_layout.h"
#include "engine/exfat_unit.h"
#include "engine/le_reader.h"
#include "engine/records.h"
#include "engine/undelete_unit.h"
#include "tests/support/recording_host.h"
#include "tests/support/test_volumes.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using Image = std::shared_ptr<std::vector<std::byte>>;

class ExfatDamage : public ::testing::Test {
protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "making exFAT volumes needs root (loop device, exfat-fuse mount)";
    const fs::path dir =
        fs::read_symlink("/proc/self/exe").parent_path() / "exfat-fixtures" / "c4096";
    const fs::path script = fs::path(VANTREL_FIXTURE_DIR) / "make_exfat_image.sh";
    ASSERT_EQ(testing::RunCommand("bash '" + script.string() + "' '" + dir.string() + "' 4096"), 0);
    image = std::make_shared<std::vector<std::byte>>(testing::ReadFileBytes(dir / "exfat.img"));
    geometry = *CheckExfatBootRegion(*image);
    testing::ResetAll();
  }
  void TearDown() override {
    SaveFolder.clear();
    testing::ResetAll();
  }

  // Scans the image as it is now; yields ScanVolume's result.
  std::int32_t Scan() {
    testing::ResetAll();
    ScanDrive = testing::AddMemoryDrive(image, "exFAT");
    return ScanVolume();
  }
  const FoundFile *Found(const std::string &name) const {
    for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
      if (FoundFiles[i].Name == name)
        return &FoundFiles[i];
    return nullptr;
  }
  std::span<std::byte> At(std::uint64_t position, std::size_t count) {
    return std::span<std::byte>(*image).subspan(position, count);
  }
  std::uint64_t SetPosition(const FoundFile &file) const {
    return static_cast<std::uint64_t>(
        geometry.ClusterPosition(static_cast<std::uint32_t>(file.EntryCluster)) + file.EntryOffset);
  }
  // Changes a field of the stream extension of a found file's set and puts its checksum right.
  void PatchStream(const FoundFile &file, std::size_t field, std::uint64_t value, unsigned width) {
    const std::uint64_t set = SetPosition(file);
    const std::size_t count = std::to_integer<std::size_t>((*image)[set + 1]) + 1;
    WriteLe(At(set + exfat::kEntryBytes, exfat::kEntryBytes), field, value, width);
    WriteLe(At(set, 4), exfat::kFileSetChecksum,
            EntrySetChecksum(At(set, count * exfat::kEntryBytes), count, true), 2);
  }
  void SetFat(std::uint32_t cluster, std::uint32_t value) {
    WriteLe(*image, static_cast<std::uint64_t>(geometry.FatEntryPosition(cluster)), value, 4);
  }

  Image image;
  ExfatGeometry geometry;
  testing::RecordingHost host;
  testing::TempDir out;
};

TEST_F(ExfatDamage, UnsoundMainBootRegionFallsBackToTheBackupAndBothUnsoundScanNothing) {
  ASSERT_EQ(Scan(), 1);
  const std::size_t sound_count = FoundFiles.Count();
  const std::uint64_t sector = geometry.bytes_per_sector;
  const auto read = [this](std::uint64_t position, std::span<std::byte> into) {
    const std::uint64_t n = std::min<std::uint64_t>(into.size(), image->size() - position);
    std::copy_n(image->begin() + static_cast<std::ptrdiff_t>(position), n, into.begin());
    return static_cast<std::int64_t>(n);
  };
  // One field at a time in the main region: each makes it unsound, the backup takes over.
  for (const auto &[offset, value, width] :
       std::vector<std::tuple<std::size_t, std::uint64_t, unsigned>>{
           {exfat::kFatOffset, 1, 4},             // inside the boot regions
           {exfat::kClusterCount, 0xFFFFFFF0, 4}, // more than the volume holds
           {exfat::kBytesPerSectorShift, 13, 1},
           {exfat::kNumberOfFats, 3, 1},
           {exfat::kMustBeZero + 5, 1, 1},
           {exfat::kChecksumSector * sector + 8, 0, 4}}) { // the checksum sector itself
    const auto saved = std::vector<std::byte>(image->begin(), image->begin() + 12 * sector);
    WriteLe(*image, offset, value, width);
    const auto found = ReadExfatGeometry(read);
    ASSERT_TRUE(found.has_value()) << offset;
    EXPECT_TRUE(found->from_backup) << offset;
    EXPECT_EQ(found->cluster_count, geometry.cluster_count);
    std::copy(saved.begin(), saved.end(), image->begin());
  }
  // A byte the checksum covers but no check reads: only the checksum tells.
  WriteLe(*image, sector * 9 + 100, 0x55, 1);
  ASSERT_TRUE(ReadExfatGeometry(read)->from_backup);
  ASSERT_EQ(Scan(), 1);
  EXPECT_EQ(FoundFiles.Count(), sound_count);
  // The backup too.
  WriteLe(*image, (exfat::kBackupBootSector + 9) * sector + 100, 0x55, 1);
  EXPECT_FALSE(ReadExfatGeometry(read).has_value());
  EXPECT_EQ(Scan(), 0);
  EXPECT_EQ(FoundFiles.Count(), 0u);
}

TEST_F(ExfatDamage, LoopingFolderChainsEndTheWalk) {
  ASSERT_EQ(Scan(), 1);
  const std::size_t sound_count = FoundFiles.Count();
  const FoundFile *big = Found("entry number 000 of the big folder.txt");
  ASSERT_NE(big, nullptr);
  const std::uint32_t big_first = static_cast<std::uint32_t>(big->EntryCluster);
  // The root and the big folder (whose entries fill several clusters) each point back to
  // their first cluster.
  SetFat(geometry.root_cluster, geometry.root_cluster);
  SetFat(big_first, big_first);
  ASSERT_EQ(Scan(), 1);
  EXPECT_GT(FoundFiles.Count(), 0u);
  EXPECT_LT(FoundFiles.Count(), sound_count);
  EXPECT_NE(Found("entry number 000 of the big folder.txt"), nullptr);
  EXPECT_NE(Found("frag1.bin"), nullptr);
}

TEST_F(ExfatDamage, ChainsEndAtTheirFirstClusterTakenAgain) {
  // Chains laid over the heap's last clusters, each pointing back into itself at the end:
  // short ones are checked by looking through them, long ones through a map of the heap.
  const std::uint32_t end = static_cast<std::uint32_t>(geometry.cluster_count) + 2;
  for (const auto &[length, back_to] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {1, 0}, {10, 3}, {64, 0}, {65, 64}, {65, 10}, {300, 299}, {300, 100}}) {
    SCOPED_TRACE(std::to_string(length) + " clusters back to " + std::to_string(back_to));
    const std::uint32_t first = end - length;
    for (std::uint32_t i = 0; i + 1 < length; ++i)
      SetFat(first + i, first + i + 1);
    SetFat(first + length - 1, first + back_to);
    testing::ResetAll();
    const int drive = testing::AddMemoryDrive(image, "exFAT");
    ExfatVolume volume;
    ASSERT_TRUE(volume.Open(Drives[static_cast<std::size_t>(drive)].Letter));
    const std::vector<std::uint32_t> clusters = volume.StreamClusters(first, 1000, false);
    ASSERT_EQ(clusters.size(), length);
    for (std::uint32_t i = 0; i < length; ++i)
      EXPECT_EQ(clusters[i], first + i);
    EXPECT_EQ(volume.StreamClusters(first, length / 2, false).size(), length / 2);
  }
}

TEST_F(ExfatDamage, ClustersPastTheHeapAreNeverRead) {
  ASSERT_EQ(Scan(), 1);
  const FoundFile *file = Found("frag1.bin");
  const FoundFile *folder_file = Found("b.bin"); // in OLD\INNER, a deleted folder
  ASSERT_NE(file, nullptr);
  ASSERT_NE(folder_file, nullptr);
  PatchStream(*file, exfat::kStreamFirstCluster, 0xFFFFFFF0, 4);
  // OLD's set in the root: make its first cluster lie past the heap as well.
  const FoundFile *old_file = Found("a.txt");
  ASSERT_NE(old_file, nullptr);
  for (std::uint64_t at =
           static_cast<std::uint64_t>(geometry.ClusterPosition(geometry.root_cluster));
       at < static_cast<std::uint64_t>(geometry.ClusterPosition(geometry.root_cluster)) +
                geometry.ClusterBytes();
       at += exfat::kEntryBytes) {
    const auto sets = ParseEntrySets(At(at, 3 * exfat::kEntryBytes), {});
    if (!sets.empty() && WideToAnsi(sets[0].name) == "OLD") {
      FoundFile fake;
      fake.EntryCluster = geometry.root_cluster;
      fake.EntryOffset = static_cast<std::int32_t>(
          at - static_cast<std::uint64_t>(geometry.ClusterPosition(geometry.root_cluster)));
      PatchStream(fake, exfat::kStreamFirstCluster, 0xFFFFFFF0, 4);
    }
  }
  ASSERT_EQ(Scan(), 1);
  file = Found("frag1.bin");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Status, kStatusOverwritten);
  EXPECT_EQ(Found("b.bin"), nullptr);
  SaveFolder = out.path().string();
  EXPECT_EQ(RestoreFile(*file, false), RestoreOutcome::kPartlyRestored);
  EXPECT_EQ(fs::file_size(out.path() / "frag1.bin"), static_cast<std::uintmax_t>(file->Size));
}

TEST_F(ExfatDamage, BytesPastTheValidDataLengthRestoreAsZeros) {
  ASSERT_EQ(Scan(), 1);
  const FoundFile *file = Found("contiguous.bin");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->Status, kStatusVeryGood);
  SaveFolder = out.path().string();
  ASSERT_EQ(RestoreFile(*file, false), RestoreOutcome::kRestored);
  const auto whole = testing::ReadFileBytes(out.path() / "contiguous.bin");
  PatchStream(*file, exfat::kStreamValidLength, 5000, 8);
  ASSERT_EQ(Scan(), 1);
  file = Found("contiguous.bin");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(RestoreFile(*file, false), RestoreOutcome::kRestored);
  const auto cut = testing::ReadFileBytes(out.path() / "contiguous.bin");
  ASSERT_EQ(cut.size(), whole.size());
  EXPECT_TRUE(std::equal(cut.begin(), cut.begin() + 5000, whole.begin()));
  EXPECT_TRUE(
      std::all_of(cut.begin() + 5000, cut.end(), [](std::byte b) { return b == std::byte{0}; }));
}

TEST(ExfatDateTime, HundredthsAndUtcOffset) {
  // 2020-02-29 13:45:58 local: date (40 << 9 | 2 << 5 | 29), time (13 << 11 | 45 << 5 | 29).
  const std::uint32_t stamp =
      (std::uint32_t{40 << 9 | 2 << 5 | 29} << 16) | (13 << 11 | 45 << 5 | 29);
  const double local = DateTimeFromCivil({2020, 2, 29, 13, 45, 58});
  constexpr double kSecond = 1.0 / 86400;
  EXPECT_NEAR(ExfatDateTime(stamp, 0, 0), local, 1e-9);
  EXPECT_NEAR(ExfatDateTime(stamp, 150, 0), local + 1.5 * kSecond, 1e-9);
  EXPECT_NEAR(ExfatDateTime(stamp, 250, 0), local, 1e-9); // past 199: ignored
  // UTC+05:30 (22 quarter hours) and UTC−08:00 (−32): UTC is local minus the offset.
  EXPECT_NEAR(ExfatDateTime(stamp, 0, 0x80 | 22), local - 5.5 / 24, 1e-9);
  EXPECT_NEAR(ExfatDateTime(stamp, 0, 0x80 | (0x80 - 32)), local + 8.0 / 24, 1e-9);
  EXPECT_NEAR(ExfatDateTime(stamp, 0, 22), local, 1e-9); // offset not marked valid
  EXPECT_EQ(ExfatDateTime(0, 0, 0x80 | 22), 0);
}

TEST(ExfatUpcase, ExpandsRunsOfIdentityAndHashesTheUpCasedName) {
  // 'a'..'c' map to 'A'..'C' after 0x61 identity units.
  std::vector<std::byte> table;
  for (std::uint16_t unit : {std::uint16_t{0xFFFF}, std::uint16_t{0x61}, std::uint16_t{'A'},
                             std::uint16_t{'B'}, std::uint16_t{'C'}})
    for (int shift : {0, 8})
      table.push_back(static_cast<std::byte>(unit >> shift));
  const std::vector<char16_t> map = ExpandUpcaseTable(table);
  ASSERT_EQ(map.size(), 0x64u);
  EXPECT_EQ(map[0x41], u'A');
  EXPECT_EQ(map[0x61], u'A');
  EXPECT_EQ(map[0x63], u'C');
  EXPECT_EQ(ExfatNameHash(u"abc", map), ExfatNameHash(u"ABC", map));
  EXPECT_NE(ExfatNameHash(u"abc", {}), ExfatNameHash(u"ABC", {}));
}

} // namespace
} // namespace vantrel
