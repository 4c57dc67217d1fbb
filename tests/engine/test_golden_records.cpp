// Structures as real tools wrote them: an MFT record that mkntfs and ntfs-3g left for a deleted
// file, and a directory block that mkfs.fat and mtools left with deleted entries, taken from the
// fixture images byte for byte. The readers must take them as they are and refuse each one with
// a single field broken, whatever the hand-made builders of the other tests believe.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/le_reader.h"
#include "engine/ntfs_mft.h"
#include "engine/ntfs_scan.h"
#include "engine/records.h"
#include "engine/undelete_unit.h"
#include "tests/engine/test_fat_support.h"
#include "tests/support/recording_host.h"

namespace vantrel {
namespace {

std::vector<std::byte> FromHex(std::initializer_list<const char *> rows) {
  std::vector<std::byte> bytes;
  for (const char *row : rows)
    for (std::size_t i = 0; row[i] != '\0'; i += 2)
      bytes.push_back(static_cast<std::byte>(std::stoi(std::string(row + i, 2), nullptr, 16)));
  return bytes;
}

// MFT record 65 of the 4 KiB-cluster NTFS fixture: "small.txt" in the root, deleted, with 47
// bytes of resident data; as on disk, before its fixups. Past its used 424 bytes the record is
// zeros but for the update sequence number at the end of each 512-byte block.
std::vector<std::byte> GoldenMftRecord() {
  std::vector<std::byte> record = FromHex({
      "46494c453000030000000000000000000200000038000000a801000000040000",
      "0000000000000000040000004100000006000000000000001000000048000000",
      "0000000000000000300000001800000081ea7850918ddd0166ee7850918ddd01",
      "66ee7850918ddd0181ea7850918ddd0120000000000000000000000000000000",
      "3000000070000000000000000000030054000000180001000500000000000500",
      "81ea7850918ddd0181ea7850918ddd0181ea7850918ddd0181ea7850918ddd01",
      "300000000000000000000000000000002000000000000000090073006d006100",
      "6c006c002e007400780074001800000050000000680000000000000000000100",
      "5000000018000000010004801400000024000000000000003400000001020000",
      "0000000520000000200200000102000000000005200000002002000002001c00",
      "0100000000031400ff011f000101000000000001000000008000000048000000",
      "00000000000002002f000000180000006120736d616c6c207265736964656e74",
      "2066696c652074686174207468652077697065206d7573742065726173650a00",
      "ffffffff00000000",
  });
  record.resize(1024);
  WriteLe(record, 510, 0x0006, 2);
  WriteLe(record, 1022, 0x0006, 2);
  return record;
}

TEST(GoldenMftRecord, ReadAsItIsAndRefusedWithOneFieldBroken) {
  struct Case {
    const char *what;
    std::size_t offset;
    unsigned width;
    std::uint64_t value;
    bool fixed_up;
    bool sound;
    std::string name;
    std::int32_t parent;
    bool in_use;
  };
  const Case cases[] = {
      {"as found", 0, 0, 0, true, true, "small.txt", 5, false},
      {"in use again", 22, 2, 1, true, true, "small.txt", 5, true},
      {"another parent", 0x98, 6, 64, true, true, "small.txt", 64, false},
      {"update sequence array past the record", 4, 2, 1020, false, false, "", 0, false},
      {"more fixup blocks than the record has", 6, 2, 4, false, false, "", 0, false},
      {"first attribute past the record", 20, 2, 1024, true, false, "", 0, false},
      {"an attribute of length 0", 0x84, 4, 0, true, false, "", 0, false},
      {"$DATA longer than the record", 0x15C, 4, 0x400, true, false, "", 0, false},
      {"$DATA's value outside its attribute", 0x168, 4, 0x100, true, false, "", 0, false},
      {"a name longer than its $FILE_NAME", 0xD8, 1, 0x7F, true, true, "", 5, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::byte> record = GoldenMftRecord();
    if (c.width > 0)
      WriteLe(record, c.offset, c.value, c.width);
    ASSERT_TRUE(HasFileSignature(record));
    ASSERT_EQ(ApplyFixups(record), c.fixed_up);
    if (!c.fixed_up)
      continue;
    ASSERT_EQ(AttributesAreSound(record), c.sound);
    EXPECT_EQ((RecordFlags(record) & kRecordInUse) != 0, c.in_use);
    if (!c.sound)
      continue;
    const AttributeList attributes(record);
    EXPECT_EQ(PickFileName(attributes), c.name);
    EXPECT_EQ(ParentOfRecord(attributes), c.parent);
    const auto data = attributes.Find(kAttrData, 0);
    ASSERT_TRUE(data.has_value());
    const auto value = data->Value();
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(value.data()), value.size()),
              "a small resident file that the wipe must erase\n");
  }
  std::vector<std::byte> record = GoldenMftRecord();
  std::memcpy(record.data(), "FILX", 4);
  EXPECT_FALSE(HasFileSignature(record));
}

// The first 256 bytes of the DOCS folder of the FAT16 fixture: ".", "..", the live SUB and
// REPORT.TXT, then "Old Report 2019.txt" (two long-name slots and LDREP~1.TXT, first cluster
// 16, 2500 bytes) and ~WRL0001.TMP (first cluster 19, 900 bytes), both deleted by mtools.
std::vector<std::byte> GoldenDirectoryBlock() {
  return FromHex({
      "2e20202020202020202020100000cd98905d905d0000cd98905d020000000000",
      "2e2e202020202020202020100000cd98905d905d0000cd98905d000000000000",
      "5355422020202020202020100000cd98905d905d0000cd98905d030000000000",
      "5245504f525420205458542018000060213c213c00000060213c0d00b80b0000",
      "e5310039002e00740078000f005474000000ffffffffffffffff0000ffffffff",
      "e54f006c006400200052000f0054650070006f00720074002000000032003000",
      "e54c445245507e315458542000000060213c213c00000060213c1000c4090000",
      "e557524c30303031544d502000000060213c213c00000060213c130084030000",
  });
}

TEST(GoldenDirectoryBlock, ScannedAsItIsAndWithOneFieldChanged) {
  struct Case {
    const char *what;
    std::size_t offset;
    unsigned width;
    std::uint64_t value;
    std::string name; // of the file that starts at cluster 16; empty when none is found
    std::int64_t size;
  };
  const Case cases[] = {
      {"as found", 0, 0, 0, "Old Report 2019.txt", 2500},
      {"another size", 0xDC, 4, 2501, "Old Report 2019.txt", 2501},
      {"first unit of the long name", 0xA1, 1, 'N', "Nld Report 2019.txt", 2500},
      {"unit at offset 28 of a long-name slot", 0xBC, 1, '3', "Old Report 3019.txt", 2500},
      {"short entry live again", 0xC0, 1, 'L', "", 0},
      {"short entry a folder", 0xCB, 1, 0x10, "", 0},
  };
  testing::RecordingHost host;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    testing::ResetAll();
    fat_test::CraftedFat volume(16, 1, 8192);
    volume.Put(volume.RootPosition(), {fat_test::ShortEntry("DOCS       ", 0x10, 2, 0)});
    volume.Chain({2});
    volume.Chain({3});
    volume.Chain({13});
    std::vector<std::byte> block = GoldenDirectoryBlock();
    if (c.width > 0)
      WriteLe(block, c.offset, c.value, c.width);
    const auto docs = volume.Span(volume.ClusterPosition(2), block.size());
    std::copy(block.begin(), block.end(), docs.begin());
    ScanDrive = fat_test::AddDrive(volume);
    ClearCatalogue();
    ASSERT_EQ(ScanVolume(), 1);
    const FoundFile *at16 = nullptr;
    const FoundFile *at19 = nullptr;
    for (std::size_t i = 0; i < FoundFiles.Count(); ++i) {
      if (FoundFiles[i].StartCluster == 16)
        at16 = &FoundFiles[i];
      if (FoundFiles[i].StartCluster == 19)
        at19 = &FoundFiles[i];
    }
    ASSERT_NE(at19, nullptr);
    EXPECT_EQ(at19->Name, "_WRL0001.TMP");
    EXPECT_EQ(at19->Path, "C:\\DOCS\\");
    EXPECT_EQ(at19->Size, 900);
    if (c.name.empty()) {
      EXPECT_EQ(at16, nullptr);
      continue;
    }
    ASSERT_NE(at16, nullptr);
    EXPECT_EQ(at16->Name, c.name);
    EXPECT_EQ(at16->Path, "C:\\DOCS\\");
    EXPECT_EQ(at16->Size, c.size);
  }
  testing::ResetAll();
}

} // namespace
} // namespace vantrel
