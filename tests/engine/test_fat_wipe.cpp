// Wipe of found FAT files: the scrub pattern over short and long-name entries, across cluster
// boundaries and in the root region, the check before writing, and a rescan after the wipe.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/fat_unit.h"
#include "engine/undelete_unit.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"
#include "tests/engine/test_fat_support.h"
#include "tests/support/recording_host.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using fat_test::CraftedFat;
using fat_test::DirEntry;
using fat_test::Found;
using fat_test::LongEntries;
using fat_test::ShortEntry;

// These are values of the attribute byte at offset 11 of a FAT directory entry. Folders are built
// with kDir and files with kArchive; one case below also writes kDir over a file's attribute to
// turn it into a folder.
constexpr std::uint8_t kDir = 0x10;
constexpr std::uint8_t kArchive = 0x20;

// The 32 bytes of entry after the scrub: mark, ten "Z", no first cluster, no size; the
// attribute, times and dates as they were.
DirEntry Scrubbed(DirEntry entry) {
  // The parameter is a copy, so the caller's entry keeps its old bytes. The same offsets serve
  // long-name pieces, where they hold other things: bytes 1 to 10 are the first five UTF-16 units,
  // 20 and 21 the ninth, 28 to 31 the last two. The units at 14 to 19 and 22 to 25 therefore stay.
  WriteLe(entry.span(), 0, 0xE5, 1);
  for (std::size_t i = 1; i <= 10; ++i)
    WriteLe(entry.span(), i, 'Z', 1);
  // FAT splits the first cluster number: the high 16 bits are at 20, the low 16 bits at 26. Both
  // halves must be zero for no cluster to remain.
  WriteLe(entry.span(), 20, 0, 2);
  WriteLe(entry.span(), 26, 0, 2);
  WriteLe(entry.span(), 28, 0, 4);
  return entry;
}

std::vector<std::byte> Bytes(const std::vector<DirEntry> &entries) {
  std::vector<std::byte> bytes;
  for (const DirEntry &e : entries)
    bytes.insert(bytes.end(), e.bytes.begin(), e.bytes.end());
  return bytes;
}

// The wipe writes into the same image the CraftedFat holds, so a test scans, copies the image,
// wipes, and compares the copy with volume.image(). Drives, catalogue and stop flag are engine
// globals, hence the reset on both sides of a test.
class FatWipe : public ::testing::Test {
protected:
  void SetUp() override { testing::ResetAll(); }
  void TearDown() override { testing::ResetAll(); }

  // Scans the volume and yields its only found file.
  const FoundFile &ScanOne(const CraftedFat &volume) {
    ScanDrive = fat_test::AddDrive(volume);
    ClearCatalogue();
    EXPECT_EQ(ScanVolume(), 1);
    // ASSERT_ macros need a function that returns void, so the checks here are EXPECT_ ones.
    EXPECT_EQ(FoundFiles.Count(), 1u);
    // The reference points into the catalogue: use it before the next ClearCatalogue, or copy the
    // record.
    return FoundFiles[0];
  }
  // The image's bytes at [position, position + count).
  static std::vector<std::byte> At(const CraftedFat &volume, std::uint64_t position,
                                   std::size_t count) {
    // The range must lie inside the image; nothing here checks it.
    const auto &image = *volume.image();
    return {image.begin() + static_cast<std::ptrdiff_t>(position),
            image.begin() + static_cast<std::ptrdiff_t>(position + count)};
  }
  // Positions where two images differ.
  static std::vector<std::size_t> Changed(const std::vector<std::byte> &a,
                                          const std::vector<std::byte> &b) {
    // Positions come out in ascending order, so front() and back() bound the whole change. Both
    // images must have the same size.
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i])
        at.push_back(i);
    return at;
  }
  testing::RecordingHost host;
};

TEST_F(FatWipe, ShortEntryOnlyChangesThatEntry) {
  CraftedFat volume(12, 1, 2048);
  // A hex escape takes as many hex digits as follow it, so the character after \xE5 must not be
  // 0-9 or A-F; here W ends it. The mark replaced the first letter, which is why the name is found
  // as "_WRL0001.TMP".
  const DirEntry entry = ShortEntry("\xE5WRL0001TMP", kArchive, 30, 900, 0x3C21, 0x6123);
  // The live file fills slot 0 and the deleted one slot 1, so a write that strays below byte 32 of
  // the root shows up as damage to a neighbour.
  volume.Put(volume.RootPosition(), {ShortEntry("LIVE    TXT", kArchive, 40, 10), entry});
  const FoundFile &file = ScanOne(volume);
  EXPECT_EQ(file.Name, "_WRL0001.TMP");
  const auto before = *volume.image();
  EXPECT_TRUE(WipeFatFile(file));
  const auto changed = Changed(before, *volume.image());
  ASSERT_FALSE(changed.empty());
  EXPECT_GE(changed.front(), volume.RootPosition() + 32);
  EXPECT_LT(changed.back(), volume.RootPosition() + 64);
  EXPECT_EQ(At(volume, volume.RootPosition() + 32, 32), Bytes({Scrubbed(entry)}));
  EXPECT_EQ(host.log, (std::vector<std::string>{" Wiped successfully: _WRL0001.TMP"}));
  // A second scan finds nothing: the size is 0.
  ClearCatalogue();
  EXPECT_EQ(ScanVolume(), 1);
  EXPECT_EQ(FoundFiles.Count(), 0u);
}

// The name has 31 units and a piece holds 13, which makes three pieces and, with the short entry,
// four slots. From slot 14 they take 14 and 15 in one 512-byte block and 16 and 17 in the next;
// from slot 15 only the first piece is in the earlier block.
TEST_F(FatWipe, LongNameSequencesAcrossClustersAndRootBlocks) {
  struct Case {
    const char *what;
    unsigned width;
    std::size_t slot; // slot of the first piece in its directory (16 slots per cluster)
    bool in_root;
  };
  const Case cases[] = {
      {"inside one cluster of a FAT16 folder", 16, 4, false},
      {"across a cluster boundary of a FAT16 folder", 16, 14, false},
      {"across a cluster boundary on FAT32", 32, 15, false},
      {"in the second block of a FAT12 root region", 12, 20, true},
      {"across the two blocks of a FAT16 root region", 16, 14, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    testing::ResetAll();
    host.log.clear();
    CraftedFat volume(c.width, 1, c.width == 12 ? 2048 : 8192);
    std::vector<DirEntry> sequence = LongEntries(u"a name of three pieces here.txt", true);
    ASSERT_EQ(sequence.size(), 3u);
    sequence.push_back(ShortEntry("\xE5NAMEOF~1TXT", kArchive, 300, 5000));
    std::vector<DirEntry> directory;
    if (!c.in_root)
      directory = {ShortEntry(".", kDir, 3, 0), ShortEntry("..", kDir, 0, 0)};
    // Live fillers push the sequence to its slot without adding finds. They also leave no gap, as
    // an entry starting with a zero byte ends a FAT directory. For slot 14 in a folder they are F2
    // to F13, after the two dot entries.
    while (directory.size() < c.slot)
      directory.push_back(
          ShortEntry(std::string("F").append(std::to_string(directory.size())), kArchive, 400, 1));
    directory.insert(directory.end(), sequence.begin(), sequence.end());
    std::vector<std::uint64_t> slot_positions;
    if (c.in_root) {
      volume.Put(volume.RootPosition(), directory);
      for (std::size_t i = 0; i < directory.size(); ++i)
        slot_positions.push_back(volume.RootPosition() + 32 * i);
    } else {
      // FAT32 keeps its root in an ordinary cluster chain, here from cluster 2; FAT12 and FAT16
      // have a fixed root region.
      const std::uint64_t root = c.width == 32 ? volume.ClusterPosition(2) : volume.RootPosition();
      volume.Put(root, {ShortEntry("DIR", kDir, 3, 0)});
      volume.Chain({3, 7}); // the folder's second cluster is not the next one on the volume
      for (std::size_t i = 0; i < directory.size(); ++i) {
        // Slot 17, for example, is at byte 32 of cluster 7.
        const std::uint64_t at = volume.ClusterPosition(i < 16 ? 3 : 7) + 32 * (i % 16);
        volume.Put(at, {directory[i]});
        slot_positions.push_back(at);
      }
    }
    const FoundFile file = ScanOne(volume);
    EXPECT_EQ(file.Name, "a name of three pieces here.txt");
    const auto before = *volume.image();
    EXPECT_TRUE(WipeFatFile(file));
    for (std::size_t i = 0; i < sequence.size(); ++i)
      EXPECT_EQ(At(volume, slot_positions[c.slot + i], 32), Bytes({Scrubbed(sequence[i])})) << i;
    // Nothing else changed: only the four entries differ.
    for (std::size_t at : Changed(before, *volume.image())) {
      // The four entries may lie in two separate clusters, so each changed byte is tested against
      // each entry's own 32 bytes, not against one range.
      bool inside = false;
      for (std::size_t i = 0; i < sequence.size(); ++i)
        inside =
            inside || (at >= slot_positions[c.slot + i] && at < slot_positions[c.slot + i] + 32);
      EXPECT_TRUE(inside) << at;
    }
    EXPECT_EQ(host.log, (std::vector<std::string>{" Wiped successfully: " + file.Name}));
  }
}

// The image is altered after the scan, so the catalogue record no longer matches the disk. One
// mismatch anywhere in the sequence, even in a long-name piece, must stop the writing of all of
// it. The result is still true: the refusal shows only in the log.
TEST_F(FatWipe, ChangedEntriesAreNotTouched) {
  struct Case {
    const char *what;
    std::size_t slot; // which entry of the sequence changes
    std::size_t offset;
    std::uint64_t value;
    unsigned width;
  };
  // The 20-unit name gives two pieces, slots 0 and 1, and the short entry is slot 2. Offsets 0,
  // 11, 26 and 28 are its first byte, attribute, low cluster word and size.
  const Case cases[] = {
      {"a live file took the short entry", 2, 0, 'L', 1},
      {"a live file took the first piece's slot", 0, 0, 'L', 1},
      {"the size differs", 2, 28, 4321, 4},
      {"the first cluster differs", 2, 26, 77, 2},
      {"the short entry became a folder", 2, 11, kDir, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    testing::ResetAll();
    host.log.clear();
    CraftedFat volume(16, 1, 8192);
    std::vector<DirEntry> sequence = LongEntries(u"a long name 2019.txt", true);
    sequence.push_back(ShortEntry("\xE5LONGNA~1TXT", kArchive, 300, 5000));
    volume.Put(volume.RootPosition(), sequence);
    const FoundFile file = ScanOne(volume);
    WriteLe(volume.Span(volume.RootPosition() + 32 * c.slot, 32), c.offset, c.value, c.width);
    // Copied after the alteration, so that only writes of the wipe can make a difference.
    const auto before = *volume.image();
    EXPECT_TRUE(WipeFatFile(file));
    EXPECT_EQ(*volume.image(), before);
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_EQ(host.log[0],
              LangText(msg::kError) + "a long name 2019.txt - " + LangText(msg::kEntriesChanged));
  }
}

TEST_F(FatWipe, FileOfADeletedFolderIsWipedWithoutItsMark) {
  CraftedFat volume(16, 1, 8192);
  volume.Put(volume.RootPosition(), {ShortEntry("\xE5OLD", kDir, 3, 0)});
  // Deleting a folder marks the folder's own entry, not those inside it. This entry still starts
  // with K, and the wipe must accept that here, although a live first byte makes it refuse a file
  // in a live folder.
  const DirEntry kept = ShortEntry("KEPT    TXT", kArchive, 40, 100);
  volume.Put(volume.ClusterPosition(3),
             {ShortEntry(".", kDir, 3, 0), ShortEntry("..", kDir, 0, 0), kept});
  const FoundFile &file = ScanOne(volume);
  EXPECT_EQ(file.Path, "C:\\_OLD\\");
  EXPECT_TRUE(WipeFatFile(file));
  EXPECT_EQ(At(volume, volume.ClusterPosition(3) + 64, 32), Bytes({Scrubbed(kept)}));
  EXPECT_EQ(host.log, (std::vector<std::string>{" Wiped successfully: KEPT.TXT"}));
}

// A cluster holds 65536 / 32 = 2048 slots, so slot 1500, at byte 48000, is still in the folder's
// first cluster.
TEST_F(FatWipe, StopOnlyChangesTheLogLineAndLargeClustersAreReadWhole) {
  CraftedFat volume(12, 128, 16384); // 64 KiB clusters (FAT12): larger than the window
  volume.Put(volume.RootPosition(), {ShortEntry("DIR", kDir, 3, 0)});
  volume.Chain({3});
  std::vector<DirEntry> entries = {ShortEntry(".", kDir, 3, 0), ShortEntry("..", kDir, 0, 0)};
  while (entries.size() < 1500)
    entries.push_back(
        ShortEntry(std::string("F").append(std::to_string(entries.size())), kArchive, 90, 1));
  const DirEntry last = ShortEntry("\xE5LAST   TXT", kArchive, 60, 100);
  entries.push_back(last);
  volume.Put(volume.ClusterPosition(3), entries);
  const FoundFile &file = ScanOne(volume);
  EXPECT_EQ(file.EntryOffset, 1500 * 32);
  // Set after the scan, so it can affect only the wipe, which still scrubs the entry and returns
  // true.
  StopRequested = true;
  EXPECT_TRUE(WipeFatFile(file));
  EXPECT_EQ(At(volume, volume.ClusterPosition(3) + 1500 * 32, 32), Bytes({Scrubbed(last)}));
  // The start of the cluster must stay as it was, which catches a write at a wrong offset within
  // it.
  EXPECT_EQ(At(volume, volume.ClusterPosition(3), 64), Bytes({entries[0], entries[1]}));
  EXPECT_EQ(host.log, (std::vector<std::string>{" Process interrupted: _LAST.TXT"}));
}

TEST_F(FatWipe, UnreadableDriveWritesNothing) {
  CraftedFat volume(16, 1, 8192);
  const int drive = fat_test::AddDrive(volume);
  // The record is filled by hand, without a scan, because the wipe should fail on the drive before
  // the entry matters. Unlike changed entries, this gives false and neither a success nor an error
  // line.
  FoundFile file;
  file.DriveIndex = drive;
  file.FileSystem = "FAT";
  Drives[static_cast<std::size_t>(drive)].Letter = 'q'; // no volume behind this letter
  EXPECT_FALSE(WipeFatFile(file));
  EXPECT_FALSE(host.LoggedPrefix(" Wiped"));
  EXPECT_FALSE(host.LoggedPrefix(" Error"));
  file.DriveIndex = 7; // no such drive
  EXPECT_FALSE(WipeFatFile(file));
}

// This is a plain TEST without the fixture, so it makes its own host and resets the engine itself.
TEST(FatWipeImages, WipedFileIsGoneFromTheNextScan) {
  testing::RecordingHost host;
  testing::ResetAll();
  testing::TempDir scratch;
  const fs::path copy = scratch.path() / "fat32.img";
  // The wipe writes to the image, and the fixture images are cached for other tests, so it works
  // on a copy.
  fs::copy_file(fat_test::FixtureImages() / "fat32.img", copy);
  ScanDrive = testing::AddImageDrive(copy);
  ClearCatalogue();
  ASSERT_EQ(ScanVolume(), 1);
  const std::size_t before = FoundFiles.Count();
  const auto hits = Found("Old Report 2019.txt", "C:\\DOCS\\");
  ASSERT_EQ(hits.size(), 1u);
  // WipeFile is called here instead of WipeFatFile, and reports success as 1. The hits point into
  // the catalogue, so this must come before ClearCatalogue.
  EXPECT_EQ(WipeFile(*hits[0]), 1);
  EXPECT_TRUE(host.Logged(" Wiped successfully: Old Report 2019.txt"));
  ClearCatalogue();
  ASSERT_EQ(ScanVolume(), 1);
  // Exactly one record fewer shows that the other deleted files can still be found.
  EXPECT_EQ(FoundFiles.Count(), before - 1);
  EXPECT_TRUE(Found("Old Report 2019.txt", "C:\\DOCS\\").empty());
  // fsck finds nothing wrong with the volume afterwards.
  EXPECT_EQ(testing::RunCommand("fsck.fat -n '" + copy.string() + "' > /dev/null 2>&1"), 0);
  testing::ResetAll();
}

} // namespace
} // namespace vantrel
