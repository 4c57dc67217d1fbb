// The MFT record reader: fixups, the attribute walk, run lists, bits and times on hand-made
// records, and record reads on small volumes in memory.
#include "engine/ntfs_mft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/conversions.h"
#include "engine/records.h"
#include "tests/kit/ntfs_image.h"
#include "tests/support/recording_host.h"
#include "tests/support/test_volumes.h"

namespace vantrel {
namespace {

using testing::NtfsImage;
using testing::RecordBuilder;
using testing::RunSpec;

// Reads the first $FILE_NAME of a record, or gives an empty string if there is none. Byte 64 of
// the value holds the length in UTF-16 units, not bytes, and the characters start at 66. The
// length is read without a check, so the value must hold at least 65 bytes.
std::string NameOf(std::span<const std::byte> record) {
  const auto name = FindAttribute(record, kAttrFileName, 0);
  if (!name)
    return {};
  const LeReader value(name->Value());
  return WideToAnsi(Utf16FromLeBytes(value.bytes().data() + 66, *value.U8(64)));
}

// --- Fixups ---------------------------------------------------------------------------------

TEST(NtfsFixups, ReplaceTheLastTwoBytesOfEveryBlock) {
  std::vector<std::byte> record = RecordBuilder().FileName(5, u"a", 1).Build();
  // The array's entries go back in place whatever the block ends hold.
  WriteLe(record, 50, 0x1111, 2);
  // The sequence number takes bytes 48 and 49, so the entries for the two 512-byte blocks lie at
  // 50 and 52. The blocks end at 510 and 1022, where the entries have to arrive.
  WriteLe(record, 52, 0x2222, 2);
  WriteLe(record, 510, 0xBEEF, 2);
  WriteLe(record, 1022, 0xCAFE, 2);
  ASSERT_TRUE(ApplyFixups(record));
  EXPECT_EQ(LeReader(record).U16(510), 0x1111);
  EXPECT_EQ(LeReader(record).U16(1022), 0x2222);
}

TEST(NtfsFixups, RefuseArraysThatDoNotFit) {
  struct Case {
    const char *what;
    std::uint16_t usa_offset;
    std::uint16_t usa_count;
  };
  // A 1024-byte record has two blocks, so the array holds three entries: the sequence number and
  // one for each block. Four entries would need a third block, and three entries at 1020 would end
  // at 1026.
  const Case cases[] = {
      {"more entries than 512-byte blocks", 48, 4},
      {"array offset past the record", 1030, 3},
      {"array running off the record", 1020, 3},
      {"huge count", 48, 0xFFFF},
  };
  for (const Case &c : cases) {
    std::vector<std::byte> record = RecordBuilder().Build();
    WriteLe(record, 4, c.usa_offset, 2);
    WriteLe(record, 6, c.usa_count, 2);
    // A refusal must not leave half the fixups applied, so the whole record is compared with its
    // state before the call.
    const std::vector<std::byte> before = record;
    EXPECT_FALSE(ApplyFixups(record)) << c.what;
    EXPECT_EQ(record, before) << c.what;
  }
}

// --- The attribute walk ---------------------------------------------------------------------

TEST(NtfsAttributes, FindUnnamedAttributesByTypeAndIndex) {
  // The order matters: the short name comes before the long one, and the named stream before the
  // unnamed $DATA, so a search that ignored stream names would return "stream".
  const auto record = RecordBuilder()
                          .StandardInformation(1, 2)
                          .FileName(5, u"LONGNA~1.TXT", 2)
                          .FileName(5, u"long name.txt", 1)
                          .Resident(kAttrData, testing::Bytes("stream"), u"secret")
                          .Resident(kAttrData, testing::Bytes("content"))
                          .Build();
  auto fixed = record;
  ASSERT_TRUE(ApplyFixups(fixed));
  EXPECT_TRUE(AttributesAreSound(fixed));
  EXPECT_EQ(NameOf(fixed), "LONGNA~1.TXT");
  const auto second = FindAttribute(fixed, kAttrFileName, 1);
  ASSERT_TRUE(second);
  // A $FILE_NAME value has 66 fixed bytes, then two for each of the 13 characters of "long
  // name.txt": 92 in all.
  EXPECT_EQ(second->Value().size(), 66u + 2 * 13);
  EXPECT_FALSE(FindAttribute(fixed, kAttrFileName, 2));
  const auto data = FindAttribute(fixed, kAttrData, 0);
  ASSERT_TRUE(data);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(data->Value().data()), data->Value().size()),
            "content");
  // The index counts unnamed attributes only. If "secret" were counted, index 1 would find
  // something here.
  EXPECT_FALSE(FindAttribute(fixed, kAttrData, 1));
  EXPECT_FALSE(FindAttribute(fixed, kAttrBitmap, 0));
}

TEST(NtfsAttributes, OnlyANamedStreamIsNoData) {
  auto record = RecordBuilder().Resident(kAttrData, testing::Bytes("ads"), u"x").Build();
  ASSERT_TRUE(ApplyFixups(record));
  EXPECT_FALSE(FindAttribute(record, kAttrData, 0));
}

TEST(NtfsAttributes, InitializedSizeOnlyOfAWholeNonResidentHeader) {
  // A sound non-resident header that ends after the data size: its run list (only the end
  // marker) takes the place of the initialized size.
  std::vector<std::byte> cut(ntfs::kNonResidentHeaderBytes + 4);
  // The stated length equals the vector's size, so the walk can step over this attribute to the
  // next one. The four bytes behind the header stay zero, and the first of them ends the run list.
  WriteLe(cut, ntfs::kAttrType, kAttrBitmap, 4);
  WriteLe(cut, ntfs::kAttrLength, cut.size(), 4);
  WriteLe(cut, ntfs::kAttrNonResident, 1, 1);
  WriteLe(cut, ntfs::kNonResidentRunList, ntfs::kNonResidentHeaderBytes, 2);
  auto record = RecordBuilder()
                    .StandardInformation(1, 2)
                    .NonResident(kAttrData, {{4, 100}}, 5000)
                    .Raw(cut)
                    .Build();
  ASSERT_TRUE(ApplyFixups(record));
  const AttributeList attributes(record);
  const auto data = attributes.Find(kAttrData, 0);
  const auto resident = attributes.Find(kAttrStandardInformation, 0);
  const auto short_header = attributes.Find(kAttrBitmap, 0);
  // The short header must be found first; otherwise the last check would only show that the walk
  // had rejected it.
  ASSERT_TRUE(data && resident && short_header);
  EXPECT_EQ(data->InitializedSize(), 5000);
  EXPECT_FALSE(resident->InitializedSize());
  EXPECT_FALSE(short_header->InitializedSize());
}

// A record whose walk must fail, made by damaging a good one.
struct Damage {
  const char *what;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  void (*apply)(std::vector<std::byte> &);
};

// The records damaged below (GoodRecord) hold a resident $FILE_NAME as their first attribute
// (at offset 56, value at 24) and a non-resident $DATA as their second.
constexpr std::size_t kFirst = 56;
// Relies on the first attribute's length, so it must be called while that field is still intact.
// The damages that use it leave the length alone.
std::size_t Second(const std::vector<std::byte> &record) {
  return kFirst + LeReader(record).U32(kFirst + 4).value();
}

// Each entry works on a record whose fixups are already applied. Within an attribute, the length
// is at 4, the name length at 9, a resident value's length at 16 and the run list offset at 32;
// the run list itself starts at 64 here. In a run's first byte the low half counts length bytes:
// 0x19 asks for nine, 0x44 for four plus four offset bytes.
const Damage kDamages[] = {
    {"attribute length 0", [](auto &r) { WriteLe(r, kFirst + 4, 0, 4); }},
    {"attribute longer than the record", [](auto &r) { WriteLe(r, kFirst + 4, 4000, 4); }},
    {"first attribute past the record", [](auto &r) { WriteLe(r, 20, 1100, 2); }},
    {"first attribute in the last bytes", [](auto &r) { WriteLe(r, 20, 1022, 2); }},
    {"resident value past its attribute", [](auto &r) { WriteLe(r, kFirst + 16, 500, 4); }},
    {"name past its attribute", [](auto &r) { WriteLe(r, kFirst + 9, 200, 1); }},
    {"run list offset past its attribute", [](auto &r) { WriteLe(r, Second(r) + 32, 900, 2); }},
    {"run entry wider than 8 bytes", [](auto &r) { WriteLe(r, Second(r) + 64, 0x19, 1); }},
    {"run list without end inside its attribute",
     [](auto &r) {
       // The attribute ends right after a run entry whose bytes claim to go on.
       WriteLe(r, Second(r) + 64, 0x44, 1);
     }},
    {"no end marker",
     [](auto &r) {
       // Every word from the end of $DATA to the end of the record is overwritten, the end marker
       // among them, so nothing is left that could stop the walk regularly.
       const std::size_t end = Second(r) + LeReader(r).U32(Second(r) + 4).value();
       for (std::size_t p = end; p + 4 <= r.size(); p += 4)
         WriteLe(r, p, 0x80, 4);
     }},
};

// The record comes in its protected on-disk form: apply the fixups before damaging it, or the
// damage may be overwritten by them.
std::vector<std::byte> GoodRecord() {
  return RecordBuilder(1024, 0)
      .FileName(5, u"name", 1)
      .NonResident(kAttrData, {{4, 100}}, 4096)
      .Build();
}

TEST(NtfsAttributes, DamagedListsEndTheWalk) {
  auto good = GoodRecord();
  ASSERT_TRUE(ApplyFixups(good));
  // The undamaged record has to pass, and Second has to land on $DATA; otherwise the failures
  // below could come from something other than the damage.
  ASSERT_TRUE(AttributesAreSound(good));
  ASSERT_EQ(LeReader(good).U32(Second(good)), kAttrData);
  for (const Damage &damage : kDamages) {
    auto record = good;
    damage.apply(record);
    EXPECT_FALSE(AttributesAreSound(record)) << damage.what;
    // No record here has a $BITMAP, so the search cannot stop early at a match; it has to reach
    // the damage and end there.
    EXPECT_FALSE(FindAttribute(record, kAttrBitmap, 0)) << damage.what;
  }
}

// --- Run lists ------------------------------------------------------------------------------

std::optional<Attribute> DataOf(std::vector<std::byte> &record) {
  // Changes the record in place. The result is empty both when the fixups are refused and when
  // there is no unnamed $DATA.
  if (!ApplyFixups(record))
    return std::nullopt;
  return FindAttribute(record, kAttrData, 0);
}

TEST(NtfsRuns, LookupGivesLcnAndClustersLeft) {
  // 0x21 0x10 0x00 0x01: 16 clusters at 256; 0x11 0x08 0xF0: 8 clusters at 256 - 16;
  // 0x01 0x05: 5 sparse clusters; 0x11 0x04 0x00: offset value 0, also sparse.
  const std::vector<std::byte> runs = {
      std::byte{0x21}, std::byte{0x10}, std::byte{0x00}, std::byte{0x01}, std::byte{0x11},
      std::byte{0x08}, std::byte{0xF0}, std::byte{0x01}, std::byte{0x05}, std::byte{0x11},
      std::byte{0x04}, std::byte{0x00}, std::byte{0x00}};
  // The runs cover 16 + 8 + 5 + 4 = 33 clusters, which makes 32 the last VCN. An offset is signed
  // and relative to the previous run's start: 0xF0 is -16, so the second run starts at 256 - 16 =
  // 240.
  auto record = RecordBuilder().NonResidentRaw(kAttrData, runs, 0, 32, 33 * 4096).Build();
  const auto data = DataOf(record);
  ASSERT_TRUE(data);
  const RunList list(*data, 1000);
  struct Case {
    std::uint64_t vcn;
    bool found;
    std::uint64_t lcn;
    std::uint64_t left;
  };
  // The left value includes the cluster asked for: VCN 15 is LCN 256 + 15 = 271 with one left.
  // Sparse runs are found too, with LCN 0, and the two neighbouring ones stay separate: VCN 28 has
  // one left although 29 is sparse as well.
  const Case cases[] = {
      {0, true, 256, 16}, {15, true, 271, 1},  {16, true, 240, 8}, {23, true, 247, 1},
      {24, true, 0, 5},   {28, true, 0, 1},    {29, true, 0, 4},   {32, true, 0, 1},
      {33, false, 0, 0},  {1000, false, 0, 0},
  };
  for (const Case &c : cases) {
    const auto hit = list.LookupRun(c.vcn);
    ASSERT_EQ(hit.has_value(), c.found) << c.vcn;
    if (!hit)
      continue;
    EXPECT_EQ(hit->lcn, c.lcn) << c.vcn;
    EXPECT_EQ(hit->left, c.left) << c.vcn;
  }
}

TEST(NtfsRuns, VcnRangeBoundsTheLookup) {
  // An extension piece: VCNs 10 to 13, runs describing more than that.
  auto record =
      RecordBuilder().NonResidentRaw(kAttrData, testing::EncodeRuns({{8, 50}}), 10, 13, 0).Build();
  const auto data = DataOf(record);
  ASSERT_TRUE(data);
  const RunList list(*data, 1000);
  // The run starts at the attribute's first VCN and not at 0, so VCN 10 maps to LCN 50 and VCN 13
  // to 53.
  EXPECT_FALSE(list.LookupRun(9));
  ASSERT_TRUE(list.LookupRun(10));
  EXPECT_EQ(list.LookupRun(10)->lcn, 50u);
  EXPECT_EQ(list.LookupRun(13)->lcn, 53u);
  EXPECT_FALSE(list.LookupRun(14)); // still inside the run, but past the last VCN
}

TEST(NtfsRuns, ImpossibleRunsEndTheList) {
  struct Case {
    const char *what;
    std::vector<std::byte> second_run;
  };
  // With the previous run at 100 on a volume of 1000 clusters: 0x80 is -128 and leads to -28;
  // 0x03E8 is 1000 and leads to 1100; the eight-byte offset is the largest signed value, so adding
  // 100 overflows; the eight-byte length is 2^64 - 1, which wraps when added to VCN 4.
  const Case cases[] = {
      {"LCN below zero", {std::byte{0x11}, std::byte{0x04}, std::byte{0x80}}},
      {"run past the volume's end",
       {std::byte{0x21}, std::byte{0x04}, std::byte{0xE8}, std::byte{0x03}}},
      {"LCN that wraps",
       {std::byte{0x81}, std::byte{0x04}, std::byte{0xFF}, std::byte{0xFF}, std::byte{0xFF},
        std::byte{0xFF}, std::byte{0xFF}, std::byte{0xFF}, std::byte{0xFF}, std::byte{0x7F}}},
      {"length that wraps the VCN",
       {std::byte{0x18}, std::byte{0xFF}, std::byte{0xFF}, std::byte{0xFF}, std::byte{0xFF},
        std::byte{0xFF}, std::byte{0xFF}, std::byte{0xFF}, std::byte{0xFF}, std::byte{0x01}}},
  };
  for (const Case &c : cases) {
    std::vector<std::byte> runs = testing::EncodeRuns({{4, 100}});
    // Drops the end marker, so that the list goes on with the impossible run and a good one behind
    // it.
    runs.pop_back();
    runs.insert(runs.end(), c.second_run.begin(), c.second_run.end());
    runs.insert(runs.end(), {std::byte{0x11}, std::byte{0x04}, std::byte{0x10}, std::byte{0x00}});
    auto record = RecordBuilder().NonResidentRaw(kAttrData, runs, 0, 11, 0).Build();
    const auto data = DataOf(record);
    // The attribute walk accepts these lists, since their bytes are well formed. Only the run
    // list, which knows the volume's size, can reject them.
    ASSERT_TRUE(data) << c.what;
    const RunList list(*data, 1000);
    ASSERT_TRUE(list.LookupRun(3)) << c.what;
    EXPECT_FALSE(list.LookupRun(4)) << c.what;
    // VCN 9 would fall into the good third run if the impossible one were merely skipped or taken
    // as it stands. Both must fail, because later offsets build on the broken one.
    EXPECT_FALSE(list.LookupRun(9)) << c.what;
  }
}

// --- Bits and times -------------------------------------------------------------------------

TEST(NtfsBits, IsBitSetCountsFromTheLeastSignificantBit) {
  // 0x05 sets bits 0 and 2, and 0x80 in the second byte sets bit 8 + 7 = 15. Bits from 16 on lie
  // past the bitmap and count as clear.
  const std::vector<std::byte> bitmap = {std::byte{0x05}, std::byte{0x80}};
  const std::pair<std::uint64_t, bool> cases[] = {
      {0, true}, {1, false}, {2, true}, {7, false}, {15, true}, {16, false}, {1u << 30, false}};
  for (const auto &[bit, set] : cases)
    EXPECT_EQ(IsBitSet(bitmap, bit), set) << bit;
}

TEST(NtfsTime, ConvertsToDaysSince1899) {
  // The Unix epoch in units of 100 ns since 1601. As a day number it is 25569, and 1601 lies
  // 134774 days before it: 25569 - 134774 = -109205.
  constexpr std::int64_t kEpoch = 116444736000000000;
  const std::pair<std::int64_t, double> cases[] = {
      {0, -109205.0},
      {kEpoch, 25569.0},
      {kEpoch + 9999999, 25569.0}, // sub-second parts are dropped
      {kEpoch - 9999999, 25569.0}, // truncated toward zero
      {kEpoch - 10000000, 25569.0 - 1.0 / 86400},
      {kEpoch + 86400LL * 10000000 * 3 / 2, 25570.5},
  };
  for (const auto &[time, date] : cases)
    EXPECT_DOUBLE_EQ(NtfsTimeToDateTime(time), date) << time;
  // Subtracting the epoch from the smallest 64-bit value would overflow, so the extremes are only
  // required to give a finite number.
  EXPECT_TRUE(std::isfinite(NtfsTimeToDateTime(std::numeric_limits<std::int64_t>::min())));
  EXPECT_TRUE(std::isfinite(NtfsTimeToDateTime(std::numeric_limits<std::int64_t>::max())));
}

// --- Volumes in memory ----------------------------------------------------------------------

class NtfsVolumeTest : public ::testing::Test {
protected:
  void SetUp() override { testing::ResetAll(); }
  void TearDown() override {
    // Ntfs() is a volume object apart from the volume member. It is closed before the reset, while
    // its drive is still registered.
    Ntfs().CloseNtfsVolume();
    testing::ResetAll();
  }

  // Registers the image as a drive and opens it with a fresh volume object.
  NtfsVolume &Open(std::shared_ptr<std::vector<std::byte>> image) {
    const int index = testing::AddMemoryDrive(std::move(image), "NTFS");
    // An EXPECT, since gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(volume.OpenNtfsVolume(index));
    return volume;
  }

  testing::RecordingHost host;
  // One object serves all cases of a test, so a loop has to close it and reset the drives before
  // it opens the next image.
  NtfsVolume volume;
};

TEST_F(NtfsVolumeTest, RecordGeometryFollowsTheBootSector) {
  struct Case {
    std::uint32_t cluster;
    std::int8_t boot_value;
    std::uint32_t clusters_read;
    std::uint64_t record13_vcn;
    std::int32_t record13_offset;
  };
  // A negative boot value -n means a record of 2^n bytes, so -10 gives 1024; a positive one counts
  // clusters. Record 13 starts at byte 13312 of the MFT: with 4096-byte clusters that is VCN 3 and
  // 1024 bytes into it, with 512-byte clusters exactly VCN 26.
  const Case cases[] = {
      {4096, -10, 1, 3, 1024}, // 0xF6: four records per cluster
      {512, 2, 2, 26, 0},      // two clusters per record
      {65536, -10, 1, 0, 13 * 1024},
  };
  for (const Case &c : cases) {
    // Each volume has 4 MiB whatever its cluster size. The MFT starts four clusters after the
    // first 64 KiB: at LCN 20 for 4096-byte clusters, 132 for 512 and 5 for 65536.
    NtfsImage image({.cluster_size = c.cluster,
                     .clusters = 4 * 1048576 / c.cluster,
                     .mft_lcn = 65536 / c.cluster + 4});
    image.Put(13, image.NewRecord(0).FileName(5, u"thirteen", 1).Build());
    image.Put(63, image.NewRecord(0).FileName(5, u"last", 1).Build());
    NtfsVolume &v = Open(image.Finish());
    ASSERT_EQ(static_cast<std::int8_t>(v.NtfsBoot[64]), c.boot_value);
    ASSERT_TRUE(v.LoadMft()) << c.cluster;
    EXPECT_EQ(v.MftRecordSize, 1024);
    EXPECT_EQ(v.MftRecordCount, 64u);
    EXPECT_EQ(v.ClustersPerRead(), c.clusters_read);
    const auto record = v.ReadFileRecord(13);
    ASSERT_TRUE(record) << c.cluster;
    EXPECT_EQ(NameOf(record->bytes), "thirteen");
    EXPECT_EQ(record->EntryCluster,
              static_cast<std::int64_t>(image.geometry().mft_lcn + c.record13_vcn));
    EXPECT_EQ(record->EntryOffset, c.record13_offset);
    // The cluster and the offset must together give the record's byte address on the volume as the
    // image builder computes it, independently of the reader.
    EXPECT_EQ(image.RecordByte(13), record->EntryCluster * c.cluster + record->EntryOffset);
    const auto last = v.ReadFileRecord(63);
    ASSERT_TRUE(last);
    EXPECT_EQ(NameOf(last->bytes), "last");
    EXPECT_FALSE(v.ReadFileRecord(64));
    EXPECT_FALSE(v.ReadFileRecord(-1));
    EXPECT_FALSE(v.ReadFileRecord(40)); // never written: no "FILE"
    v.CloseNtfsVolume();
    testing::ResetAll();
  }
}

TEST_F(NtfsVolumeTest, FollowsAFragmentedMft) {
  NtfsImage image({});
  // With four records to a cluster, record 20 is at VCN 5, the second cluster of the piece at 200.
  // Record 50 is at VCN 12, the third cluster of the piece at 40, with two records before it:
  // offset 2048. The third piece lies before the second on disk, so its run needs a negative
  // offset.
  image.FragmentMft({{4, 16}, {6, 200}, {6, 40}}); // 16 clusters for 64 records, out of order
  image.Put(20, image.NewRecord(0).FileName(5, u"in the second piece", 1).Build());
  image.Put(50, image.NewRecord(0).FileName(5, u"in the third piece", 1).Build());
  NtfsVolume &v = Open(image.Finish());
  ASSERT_TRUE(v.LoadMft());
  const auto second = v.ReadFileRecord(20);
  ASSERT_TRUE(second);
  EXPECT_EQ(NameOf(second->bytes), "in the second piece");
  EXPECT_EQ(second->EntryCluster, 200 + 1);
  const auto third = v.ReadFileRecord(50);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->EntryCluster, 40 + 2);
  EXPECT_EQ(third->EntryOffset, 2048);
}

TEST_F(NtfsVolumeTest, DamagedRecordsAreNone) {
  NtfsImage image({});
  auto good = GoodRecord();
  image.Put(20, good);
  for (std::size_t i = 0; i < std::size(kDamages); ++i) {
    // Damage the record as it lies on disk: fixed-up bytes are those of the protected form.
    auto record = good;
    ASSERT_TRUE(ApplyFixups(record));
    kDamages[i].apply(record);
    // Protected again: the block ends go back into the array, the sequence number in place.
    std::memcpy(record.data() + 50, record.data() + 510, 2);
    // The "no end marker" damage also overwrites the block ends. Without these copies the reader's
    // own fixups would put the old bytes back there and undo that part of the damage.
    std::memcpy(record.data() + 52, record.data() + 1022, 2);
    WriteLe(record, 510, 0x42, 2);
    WriteLe(record, 1022, 0x42, 2);
    image.Put(static_cast<std::uint32_t>(21 + i), record);
  }
  // Nine array entries would need eight blocks, but the record has two. Its slot, 40, lies beyond
  // those taken by the damage table.
  std::vector<std::byte> bad_fixups = good;
  WriteLe(bad_fixups, 6, 9, 2);
  image.Put(40, bad_fixups);
  NtfsVolume &v = Open(image.Finish());
  ASSERT_TRUE(v.LoadMft());
  // The same record without damage is readable, so the refusals below are due to the damage and
  // not to the volume.
  ASSERT_TRUE(v.ReadFileRecord(20));
  MftRecordStream stream(v);
  FileRecord record;
  for (std::size_t i = 0; i < std::size(kDamages); ++i) {
    EXPECT_FALSE(v.ReadFileRecord(static_cast<std::int64_t>(21 + i))) << kDamages[i].what;
    // The stream is a second way to the same records and must apply the same checks as the single
    // read.
    EXPECT_FALSE(stream.Read(static_cast<std::int64_t>(21 + i), record)) << kDamages[i].what;
  }
  EXPECT_FALSE(v.ReadFileRecord(40));
  EXPECT_TRUE(host.boxes.empty());
}

TEST_F(NtfsVolumeTest, StreamServesTheSameRecordsAsSingleReads) {
  for (const std::uint32_t cluster : {512u, 4096u, 65536u}) {
    // An MFT of several pieces, so that some are read ahead while others are taken.
    constexpr std::int64_t kRecords = 5000;
    NtfsImage image({.cluster_size = cluster,
                     .clusters = 16 * 1048576 / cluster,
                     .mft_lcn = 65536 / cluster + 4,
                     .mft_records = kRecords});
    // Only every seventh record from 16 on is written, so both readers also meet slots without a
    // record. The name's length varies with the number, which makes a record from the wrong slot
    // visible.
    for (std::uint32_t n = 16; n < kRecords; n += 7)
      image.Put(n,
                image.NewRecord(0).FileName(5, u"r" + std::u16string(n % 50 + 1, u'x'), 1).Build());
    NtfsVolume &v = Open(image.Finish());
    ASSERT_TRUE(v.LoadMft());
    {
      // The streams, and the pieces they still read ahead, end before the volume closes.
      MftRecordStream stream(v);
      FileRecord streamed;
      for (std::int64_t n = 0; n < kRecords; ++n) {
        const auto single = v.ReadFileRecord(n);
        // The single read is the reference: the stream must agree on which records exist as well
        // as on their bytes and place.
        ASSERT_EQ(stream.Read(n, streamed), single.has_value()) << cluster << " " << n;
        if (!single)
          continue;
        EXPECT_EQ(streamed.bytes, single->bytes) << n;
        EXPECT_EQ(streamed.EntryCluster, single->EntryCluster) << n;
        EXPECT_EQ(streamed.EntryOffset, single->EntryOffset) << n;
      }
      // Backwards in long steps, so that the piece read ahead is never the one asked for next.
      MftRecordStream backwards(v);
      for (std::int64_t n = kRecords - 1; n >= 0; n -= 1201) {
        const auto single = v.ReadFileRecord(n);
        ASSERT_EQ(backwards.Read(n, streamed), single.has_value()) << cluster << " " << n;
        if (single) {
          EXPECT_EQ(streamed.bytes, single->bytes) << n;
        }
      }
    }
    v.CloseNtfsVolume();
    testing::ResetAll();
  }
}

TEST_F(NtfsVolumeTest, LoadMftRefusesAnUnusableRecordZero) {
  struct Case {
    const char *what;
    std::vector<std::byte> record0;
  };
  auto no_signature =
      RecordBuilder().FileName(5, u"$MFT", 3).NonResident(kAttrData, {{16, 16}}, 65536).Build();
  std::memcpy(no_signature.data(), "BAAD", 4);
  auto zero_length =
      RecordBuilder().FileName(5, u"$MFT", 3).NonResident(kAttrData, {{16, 16}}, 65536).Build();
  // Offset 56 is the first attribute and 4 its length field. A length of 0 would keep a walk on
  // the same spot forever if it were not refused.
  WriteLe(zero_length, 56 + 4, 0, 4);
  const Case cases[] = {
      {"no FILE signature", no_signature},
      {"attribute length 0", zero_length},
      {"no $DATA", RecordBuilder().FileName(5, u"$MFT", 3).Build()},
      {"only a named $DATA",
       RecordBuilder().NonResident(kAttrData, {{16, 16}}, 65536, 0, u"x").Build()},
  };
  for (const Case &c : cases) {
    NtfsImage image({});
    image.OverrideRecord0(c.record0);
    NtfsVolume &v = Open(image.Finish());
    EXPECT_FALSE(v.LoadMft()) << c.what;
    // A failed load must not leave a record count behind that a caller could take for a usable
    // MFT.
    EXPECT_EQ(v.MftRecordCount, 0u) << c.what;
    v.CloseNtfsVolume();
    testing::ResetAll();
  }
}

TEST_F(NtfsVolumeTest, BootSectorsWithoutAUsableGeometry) {
  // Zeroed: the sector reader refuses the drive.
  {
    NtfsImage image({});
    auto bytes = image.Finish();
    // Finish hands out the shared buffer, so the boot sector can still be changed before the drive
    // is registered.
    std::fill(bytes->begin(), bytes->begin() + 512, std::byte{0});
    const int index = testing::AddMemoryDrive(bytes, "NTFS");
    EXPECT_FALSE(volume.OpenNtfsVolume(index));
    EXPECT_TRUE(host.Logged(" Sector Per Cluster - Zero"));
    testing::ResetAll();
  }
  // Opened, but no record size that fits: the MFT cannot be loaded.
  const std::pair<std::size_t, std::uint64_t> fields[] = {
      {64, 0},    // clusters per record 0
      {64, 0x80}, // 2^128 bytes
      {11, 0},    // no bytes per sector
      {11, 1000}, // records not a whole number of sectors
  };
  for (const auto &[offset, value] : fields) {
    NtfsImage image({});
    auto bytes = image.Finish();
    // Bytes per sector at offset 11 is a two-byte field, the record size at 64 a single byte; a
    // wider write there would damage the next field too.
    WriteLe(*bytes, offset, value, offset == 11 ? 2 : 1);
    const int index = testing::AddMemoryDrive(bytes, "NTFS");
    ASSERT_TRUE(volume.OpenNtfsVolume(index)) << offset << " " << value;
    EXPECT_FALSE(volume.LoadMft()) << offset << " " << value;
    // Without a loaded MFT there is no run list to find a record by, so even the root's record
    // must come back empty.
    EXPECT_FALSE(volume.ReadFileRecord(5));
    volume.CloseNtfsVolume();
    testing::ResetAll();
  }
}

TEST_F(NtfsVolumeTest, TruncatedImageGivesNoneForTheMissingRecords) {
  NtfsImage image({.mft_records = 64});
  image.Put(8, image.NewRecord(0).FileName(5, u"kept", 1).Build());
  image.Put(60, image.NewRecord(0).FileName(5, u"cut off", 1).Build());
  auto bytes = image.Finish();
  // The cut falls at the start of record 40, so records 0 to 39 stay whole while the MFT's run
  // list still names clusters past the end.
  bytes->resize(image.RecordByte(40));
  NtfsVolume &v = Open(bytes);
  ASSERT_TRUE(v.LoadMft());
  EXPECT_TRUE(v.ReadFileRecord(8));
  EXPECT_FALSE(v.ReadFileRecord(60));
  MftRecordStream stream(v);
  FileRecord record;
  // The stream reads more than one record at a time, so record 8 must come through although a
  // later part of the MFT is missing.
  EXPECT_TRUE(stream.Read(8, record));
  EXPECT_FALSE(stream.Read(60, record));
}

TEST_F(NtfsVolumeTest, SparseClustersReadAsZerosWithoutTouchingTheDisk) {
  NtfsImage image({});
  std::vector<std::byte> marks(3 * 4096, std::byte{0x5A});
  image.WriteClusters(100, marks);
  // VCN 0 lies at LCN 100, VCNs 1 to 6 are a hole, and VCNs 7 and 8 lie at 101 and 102: nine
  // clusters in all.
  image.Put(30, image.NewRecord(0)
                    .FileName(5, u"holes", 1)
                    .NonResident(kAttrData, {{1, 100}, {6, -1}, {2, 101}}, 9 * 4096)
                    .Build());
  NtfsVolume &v = Open(image.Finish());
  ASSERT_TRUE(v.LoadMft());
  auto record = v.ReadFileRecord(30);
  ASSERT_TRUE(record);
  const RunList runs = v.Runs(*FindAttribute(record->bytes, kAttrData, 0));
  // Filled with a value other than zero, so that the zeros checked below must have been written by
  // the read.
  std::vector<std::byte> out(6 * 4096, std::byte{0x77});
  const std::uint64_t loads = v.Reader()->LoadCount();
  ASSERT_TRUE(v.ReadVcnRange(runs, 6, out, 1));
  // An unchanged load count shows that the hole was filled without asking the sector reader for
  // anything.
  EXPECT_EQ(v.Reader()->LoadCount(), loads);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::byte b) { return b == std::byte{0}; }));
  std::vector<std::byte> all(9 * 4096);
  ASSERT_TRUE(v.ReadVcnRange(runs, 9, all, 0));
  EXPECT_EQ(all[0], std::byte{0x5A});
  EXPECT_EQ(all[7 * 4096], std::byte{0x5A});
  EXPECT_EQ(all[9 * 4096 - 1], std::byte{0x5A});
  // A VCN the runs do not cover ends the read.
  std::vector<std::byte> past(2 * 4096);
  // VCN 8 is covered but 9 is not: a range that is only partly mapped fails as a whole.
  EXPECT_FALSE(v.ReadVcnRange(runs, 2, past, 8));
}

TEST_F(NtfsVolumeTest, LongReadsAreSplitIntoWindowPieces) {
  // 2.8 MB: longer than any reader's window (the long-read reader holds 1 MiB).
  NtfsImage image({.clusters = 1024});
  // The pattern moves on by 7 for each 512 bytes, so a piece read one cluster off would differ by
  // 56 in every byte.
  std::vector<std::byte> pattern(700 * 4096);
  for (std::size_t i = 0; i < pattern.size(); ++i)
    pattern[i] = static_cast<std::byte>(i * 7 / 512);
  image.WriteClusters(200, pattern);
  NtfsVolume &v = Open(image.Finish());
  std::vector<std::byte> out(pattern.size());
  ASSERT_TRUE(v.ReadClusters(700, out, 200));
  EXPECT_EQ(out, pattern);
  // Short reads stay with the main reader's window.
  const std::uint64_t loads = v.Reader()->LoadCount();
  ASSERT_TRUE(v.ReadClusters(2, std::span(out).first(8192), 300));
  ASSERT_TRUE(v.ReadClusters(2, std::span(out).first(8192), 302));
  EXPECT_EQ(v.Reader()->LoadCount(), loads + 1);
  // Past the volume's end nothing is delivered.
  EXPECT_FALSE(v.ReadClusters(2, std::span(out).first(8192), 1023));
}

} // namespace
} // namespace vantrel
