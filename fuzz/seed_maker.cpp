// Writes crafted seeds for the fuzz targets into a folder: small NTFS volumes (deleted files
// and folders, resident, sparse and compressed data, a fragmented MFT), small FAT volumes with
// structures no formatting tool writes, single file records in the framing of
// fuzz_ntfs_record, and LZNT1 streams in the framing of fuzz_lznt1.
// Usage: fuzz_seed_maker OUTDIR (writes OUTDIR/ntfs, OUTDIR/fat, OUTDIR/records, OUTDIR/lznt1).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/le_reader.h"
#include "tests/kit/fat_image.h"
#include "tests/kit/ntfs_image.h"

namespace {

namespace fs = std::filesystem;
using vantrel::WriteLe;
using vantrel::testing::NtfsImage;
using vantrel::testing::RecordBuilder;
using vantrel::testing::RunSpec;
using Bytes = std::vector<std::byte>;

constexpr std::uint16_t kInUse = 0x0001;
constexpr std::uint16_t kDirectory = 0x0002;
constexpr std::uint16_t kCompressed = 0x0001;
constexpr std::size_t kChunk = 4096;

// Creates missing parent folders and replaces a file of the same name, so the tool can be rerun
// into the same folder.
void Write(const fs::path &file, const Bytes &bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Builds exactly size bytes of repeating words, cutting the last one short if needed. The same
// seed gives the same text on every run, which keeps the seeds reproducible, and the small
// vocabulary gives CompressChunk matches to find.
Bytes Text(std::size_t size, unsigned seed) {
  static const char *const kWords[] = {"deleted ", "cluster ", "record ", "the ",  "volume ",
                                       "restore ", "of ",      "and ",    "file ", "\n"};
  Bytes out;
  unsigned state = seed;
  while (out.size() < size) {
    // Unsigned arithmetic wraps by definition here. The word is picked from the upper bits because
    // the low bits of such a generator repeat after short periods.
    state = state * 1103515245u + 12345u;
    for (const char *c = kWords[(state >> 16) % 10]; *c != 0 && out.size() < size; ++c)
      out.push_back(static_cast<std::byte>(*c));
  }
  return out;
}

// Bits of a back-reference's length field at position pos (> 0) of a chunk.
unsigned LengthBits(std::size_t pos) {
  // Positions 1 to 16 give 12 bits, 17 gives 11, 33 gives 10 and 4095 gives 4. The offset field
  // gets the rest of the 16 bits, so it can reach back to the chunk's start from any position.
  // Position 0 would wrap pos - 1, which is why the caller tests pos first.
  unsigned bits = 12;
  for (std::size_t p = pos - 1; p >= 16; p >>= 1)
    --bits;
  return bits;
}

// One chunk of at most 4096 bytes, compressed greedily (or stored when that is shorter).
Bytes CompressChunk(const std::byte *data, std::size_t size) {
  Bytes body;
  std::size_t pos = 0;
  while (pos < size) {
    // Each group of up to eight items is led by a flag byte whose bits tell tokens from literals.
    // It is pushed as 0 and filled in later through its index, since a reference would dangle once
    // the body grows.
    const std::size_t flag_at = body.size();
    body.push_back(std::byte{0});
    for (unsigned bit = 0; bit < 8 && pos < size; ++bit) {
      std::size_t best_length = 0;
      std::size_t best_offset = 0;
      if (pos > 0) {
        const unsigned length_bits = LengthBits(pos);
        // The stored length is biased by 3: 12 bits reach 4098 bytes, 4 bits reach 18.
        const std::size_t max_length = (std::size_t{1} << length_bits) - 1 + 3;
        const std::size_t max_offset = std::size_t{1} << (16 - length_bits);
        for (std::size_t offset = 1; offset <= std::min(pos, max_offset); ++offset) {
          std::size_t length = 0;
          // The match may run past pos into the bytes it is producing itself, so offset 1 covers a
          // long run of one repeated byte. A decoder must therefore copy byte by byte, in order.
          while (pos + length < size && length < max_length &&
                 data[pos + length] == data[pos + length - offset])
            ++length;
          // The strict comparison keeps the nearest offset among equally long matches.
          if (length > best_length) {
            best_length = length;
            best_offset = offset;
          }
        }
      }
      // A token costs two bytes, so shorter matches gain nothing, and best_length - 3 would wrap
      // below 3.
      if (best_length >= 3) {
        const unsigned length_bits = LengthBits(pos);
        // At position 20 the length field has 11 bits, so offset 9 with length 8 gives 8 << 11 | 5
        // = 0x4005, written as bytes 05 40.
        const auto token =
            static_cast<std::uint16_t>((best_offset - 1) << length_bits | (best_length - 3));
        body.push_back(static_cast<std::byte>(token & 0xFF));
        body.push_back(static_cast<std::byte>(token >> 8));
        body[flag_at] |= static_cast<std::byte>(1u << bit);
        pos += best_length;
      } else {
        body.push_back(data[pos++]);
      }
    }
  }
  // A body merely as long as the input counts as no gain, so the raw bytes are stored instead.
  const bool compressed = body.size() < size;
  Bytes chunk(2);
  const std::size_t length = compressed ? body.size() : size;
  // The low 12 bits hold the length minus 1 and bit 15 marks compression: a 100-byte compressed
  // body gets 0xB063, a full stored chunk 0x3FFF. The length must be 1 to 4096 to fit, which
  // Compress ensures.
  WriteLe(chunk, 0, (compressed ? 0xB000 : 0x3000) | (length - 1), 2);
  if (compressed)
    chunk.insert(chunk.end(), body.begin(), body.end());
  else
    chunk.insert(chunk.end(), data, data + size);
  return chunk;
}

// Chunks are compressed independently, so no back-reference crosses a 4096-byte boundary. The last
// chunk may be shorter, and empty data gives an empty stream.
Bytes Compress(const Bytes &data) {
  Bytes stream;
  for (std::size_t at = 0; at < data.size(); at += kChunk) {
    const Bytes chunk = CompressChunk(data.data() + at, std::min(kChunk, data.size() - at));
    stream.insert(stream.end(), chunk.begin(), chunk.end());
  }
  return stream;
}

// The framing of fuzz_lznt1: two bytes of output size (in units of 17 bytes), then the stream.
Bytes LznFrame(std::size_t output, const Bytes &stream) {
  Bytes out(2);
  // Adding 1 makes the coded size exceed the requested one: 1000 becomes 59 units, or 1003 bytes.
  // The count has to fit in 16 bits.
  WriteLe(out, 0, output / 17 + 1, 2);
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

// The framing of fuzz_ntfs_record: shape, place (0 record 0, 1 record 6, 2 record 16), record.
Bytes RecordFrame(std::uint8_t shape, std::uint8_t place, const Bytes &record) {
  Bytes out = {static_cast<std::byte>(shape), static_cast<std::byte>(place)};
  out.insert(out.end(), record.begin(), record.end());
  return out;
}

// The volume is 80 KiB. Each record spans two clusters, so the 40 MFT records fill clusters 4 to
// 83, and file data placed from cluster 100 on stays clear of them.
NtfsImage::Geometry SmallGeometry() {
  NtfsImage::Geometry g;
  g.cluster_size = 512;
  g.record_size = 1024;
  g.clusters = 160;
  g.mft_lcn = 4;
  g.mft_records = 40;
  return g;
}

// A volume with a bit of everything the scan and the restore meet.
Bytes MixedVolume() {
  NtfsImage image(SmallGeometry());
  const std::uint32_t cluster = 512;
  image.Put(20, image.NewRecord(kInUse | kDirectory).FileName(5, u"Docs", 1).Build());
  image.Put(21, image.NewRecord(kDirectory).FileName(20, u"Old", 3).Build());
  // The parent, record 21, is itself a deleted folder inside Docs, so the path has to be built
  // through two levels. The two names are the long and the DOS form of one file.
  image.Put(22, image.NewRecord(0)
                    .StandardInformation(132000000000000000, 132000000000000000)
                    .FileName(21, u"report.txt", 1)
                    .FileName(21, u"REPORT.TXT", 2)
                    .Resident(0x80, Text(300, 1))
                    .Build());
  // 1636 bytes need four clusters, 100 to 103, the last only partly filled.
  const Bytes content = Text(3 * cluster + 100, 2);
  image.WriteClusters(100, content);
  image.Put(23, image.NewRecord(0)
                    .FileName(20, u"letter.doc", 1)
                    .NonResident(0x80, {{4, 100}}, content.size())
                    .Build());
  // A start of -1 denotes a hole, so only 2 of the 18 clusters are on disk.
  image.Put(24, image.NewRecord(0)
                    .FileName(5, u"holes.bin", 1)
                    .NonResident(0x80, {{1, 110}, {16, -1}, {1, 111}}, 18 * cluster)
                    .Build());
  // The file is deleted but its first cluster is marked as taken, as if another file had claimed
  // it since.
  image.MarkUsed(110, 1);
  // A compressed file: one unit of 16 clusters stored in 2, then a sparse tail.
  const Bytes plain = Text(16 * cluster, 3);
  Bytes packed = Compress(plain);
  // Brings the stream to exactly the 1024 bytes that the two-cluster run describes.
  packed.resize(2 * cluster);
  image.WriteClusters(120, packed);
  image.Put(25, image.NewRecord(0)
                    .FileName(5, u"packed.txt", 1)
                    .NonResident(0x80, {{2, 120}, {14, -1}}, plain.size(), kCompressed)
                    .Build());
  // The record names itself as its parent, so following parents never arrives at the root.
  image.Put(
      26,
      image.NewRecord(0).FileName(26, u"self parent.txt", 1).Resident(0x80, Text(40, 4)).Build());
  // A folder that is its own parent; record 28 below enters this loop from a child.
  image.Put(27, image.NewRecord(kDirectory).FileName(27, u"loop", 1).Build());
  image.Put(28,
            image.NewRecord(0).FileName(27, u"in loop.txt", 1).Resident(0x80, Text(20, 5)).Build());
  return *image.Finish();
}

// Record 0 lists the MFT in three fragments.
Bytes FragmentedMftVolume() {
  NtfsImage::Geometry g = SmallGeometry();
  NtfsImage image(g);
  // Each run gives the cluster count, then the start: clusters 4 to 23, 30 to 59 and 70 to 79.
  // MarkUsed takes the start first.
  image.FragmentMft({{20, 4}, {30, 30}, {10, 70}});
  image.MarkUsed(30, 30);
  image.MarkUsed(70, 10);
  image.Put(30, image.NewRecord(0).FileName(5, u"far.txt", 1).Resident(0x80, Text(100, 6)).Build());
  return *image.Finish();
}

// Sizes and counts out of all proportion to the volume.
Bytes ClaimsVolume() {
  NtfsImage image(SmallGeometry());
  // The run list covers 4 clusters, 2048 bytes, while the attribute's figures claim 2^62.
  image.Put(20, image.NewRecord(0)
                    .FileName(5, u"huge", 1)
                    .NonResidentRaw(0x80, vantrel::testing::EncodeRuns({{4, 100}}), 0,
                                    std::int64_t{1} << 62, std::uint64_t{1} << 62)
                    .Build());
  // A single hole of 2^40 clusters comes to 2^49 bytes, and the claimed size is twice that.
  // Nothing backs it on disk, so work that follows the claim would hardly end.
  image.Put(21,
            image.NewRecord(0)
                .FileName(5, u"endless hole", 1)
                .NonResidentRaw(0x80, vantrel::testing::EncodeRuns({{std::uint64_t{1} << 40, -1}}),
                                0, (std::int64_t{1} << 40) - 1, std::uint64_t{1} << 50)
                .Build());
  Bytes volume = *image.Finish();
  // Patched after Finish, so the image is laid out with its real geometry and only the boot sector
  // lies.
  WriteLe(volume, 40, std::uint64_t{1} << 40, 8); // a volume of 2^40 sectors
  return volume;
}

// FAT structures no formatting tool writes: a long name whose surrogate pairs straddle its
// pieces and slots, a deleted folder whose chain loops back to its parent, and a deleted file
// whose first cluster lies past the end of the volume.
Bytes CraftedFatVolume(unsigned width) {
  using vantrel::fat_test::CraftedFat;
  using vantrel::fat_test::DirEntry;
  using vantrel::fat_test::LongEntries;
  using vantrel::fat_test::ShortEntry;
  constexpr std::uint8_t kFolder = 0x10;
  constexpr std::uint8_t kArchive = 0x20;
  CraftedFat volume(width, 1, 400); // 200 KiB: inside the fuzz targets' input limit
  const std::uint32_t root_cluster = 2;
  // The emoji takes two UTF-16 units, at positions 4 and 5. A long-name entry's first piece holds
  // five units, so it ends between the two halves. Long-name entries must directly precede their
  // short entry.
  std::vector<DirEntry> root = LongEntries(u"abcd\U0001F600 across \U0001F600 pieces.txt", true);
  // 0xE5 as first byte marks a deleted entry. The literal is split because B, C and D are hex
  // digits and would be read as part of the escape.
  root.push_back(ShortEntry("\xE5"
                            "BCD_A~1TXT",
                            kArchive, 20, 3000));
  for (const DirEntry &entry : LongEntries(u"Looping folder", true))
    root.push_back(entry);
  root.push_back(ShortEntry("\xE5"
                            "OOPIN~1   ",
                            kFolder, 5, 0));
  root.push_back(ShortEntry("\xE5"
                            "AR     BIN",
                            kArchive, 0x0FFFFFF0, 4096));
  // A FAT32 root is an ordinary cluster chain and needs a table entry, whereas a FAT16 root has a
  // fixed area of its own. The eight 32-byte entries fit in one 512-byte cluster.
  if (width == 32) {
    volume.Chain({root_cluster});
    volume.Put(volume.ClusterPosition(root_cluster), root);
  } else {
    volume.Put(volume.RootPosition(), root);
  }
  // The folder's cluster names itself and its parent again.
  volume.Put(volume.ClusterPosition(5),
             {ShortEntry(".", kFolder, 5, 0), ShortEntry("..", kFolder, 0, 0),
              ShortEntry("\xE5"
                         "NNER   TXT",
                         kArchive, 30, 100),
              ShortEntry("\xE5"
                         "OOP       ",
                         kFolder, 5, 0)});
  // The text fills consecutive clusters from 20 on. No chain is written for the deleted file, so
  // its contents can be found only by assuming it was contiguous.
  const auto data = volume.Span(volume.ClusterPosition(20), 3000);
  const Bytes text = Text(data.size(), 9);
  std::copy(text.begin(), text.end(), data.begin());
  return *volume.image();
}

void WriteRecords(const fs::path &dir) {
  // The shape has to agree with the sizes given to RecordBuilder: shape 0 goes with 1024-byte
  // records and 4096-byte clusters, shape 1 with 512-byte clusters. In "runs" the last run reuses
  // cluster 41 of the first, and its 8 clusters exceed the 7 the size needs. In "mft_record0" 6
  // clusters make 24 KiB, or 24 records, matching the 24 bits of its 3-byte bitmap.
  const struct {
    const char *name;
    std::uint8_t shape;
    std::uint8_t place;
    Bytes record;
  } records[] = {
      {"resident", 0, 2,
       RecordBuilder(1024, 0, 4096)
           .StandardInformation(1, 2)
           .FileName(5, u"a.txt", 1)
           .FileName(5, u"A.TXT", 2)
           .Resident(0x80, Text(200, 8))
           .Build()},
      {"runs", 0, 2,
       RecordBuilder(1024, 0, 4096)
           .FileName(5, u"runs.bin", 1)
           .NonResident(0x80, {{2, 40}, {3, -1}, {1, 50}, {2, 41}}, 7 * 4096)
           .Build()},
      {"compressed", 2, 2,
       RecordBuilder(4096, 0, 4096)
           .FileName(5, u"packed", 1)
           .NonResident(0x80, {{2, 40}, {14, -1}, {16, -1}}, 8 * 4096, kCompressed)
           .Build()},
      {"two_clusters_per_record", 1, 2,
       RecordBuilder(1024, 0, 512)
           .FileName(5, u"small clusters", 1)
           .NonResident(0x80, {{3, 300}}, 1500)
           .Build()},
      {"named_stream", 3, 2,
       RecordBuilder(4096, 0, 4096)
           .FileName(17, u"streams", 1)
           .Resident(0x80, Text(30, 9), u"alt")
           .NonResident(0x80, {{1, 42}}, 100)
           .Build()},
      {"mft_record0", 0, 0,
       RecordBuilder(1024, kInUse, 4096)
           .FileName(5, u"$MFT", 3)
           .NonResident(0x80, {{3, 8}, {3, 20}}, 24 * 1024)
           .Resident(0xB0, Bytes(3, std::byte{0x7F}))
           .Build()},
      {"bitmap_record6", 0, 1,
       RecordBuilder(1024, kInUse, 4096)
           .FileName(5, u"$Bitmap", 3)
           .NonResident(0x80, {{1, 1}, {1, -1}}, 8)
           .Build()},
  };
  for (const auto &r : records)
    Write(dir / r.name, RecordFrame(r.shape, r.place, r.record));
}

void WriteLznt1(const fs::path &dir) {
  // 12411 bytes make three full chunks and one of 123 bytes.
  Bytes binary(3 * 4096 + 123);
  for (std::size_t i = 0; i < binary.size(); ++i)
    binary[i] = static_cast<std::byte>((i * i / 7 + i / 300) & 0xFF);
  const Bytes text = Text(2 * 4096 + 700, 10);
  Write(dir / "text", LznFrame(16 * 4096, Compress(text)));
  Write(dir / "binary", LznFrame(16 * 4096, Compress(binary)));
  // Only 1003 bytes of output are allowed for 8892 bytes of text, so decoding has to stop inside
  // the first chunk. The two seeds before it leave room to spare.
  Write(dir / "short_output", LznFrame(1000, Compress(text)));
  Bytes stored = Compress(Text(300, 11));
  Write(dir / "one_chunk", LznFrame(4096, stored));
}

} // namespace

// Takes exactly one argument and returns 2 otherwise. The seeds depend on no clock or random
// source, so repeated runs write the same bytes.
int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  Write(out / "ntfs" / "mixed.img", MixedVolume());
  Write(out / "ntfs" / "fragmented_mft.img", FragmentedMftVolume());
  Write(out / "ntfs" / "claims.img", ClaimsVolume());
  Write(out / "fat" / "crafted_fat16.img", CraftedFatVolume(16));
  Write(out / "fat" / "crafted_fat32.img", CraftedFatVolume(32));
  WriteRecords(out / "records");
  WriteLznt1(out / "lznt1");
  return 0;
}
