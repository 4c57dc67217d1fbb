#pragma once
// Small FAT volumes made by hand in memory, entry by entry: for the engine tests and for the
// fuzz targets' seeds, where a structure no formatting tool writes is wanted.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/le_reader.h"

namespace vantrel::fat_test {

using Bytes = std::vector<std::byte>;

// A 32-byte directory entry.
struct DirEntry {
  std::array<std::byte, 32> bytes{};
  std::span<std::byte> span() { return bytes; }
};

// A short entry: name11 is the 8+3 field as stored (blank padded, first byte may be 0xE5).
inline DirEntry ShortEntry(const std::string &name11, std::uint8_t attribute, std::uint32_t cluster,
                           std::uint32_t size, std::uint16_t date = 0x3C21,
                           std::uint16_t time = 0x6000) {
  DirEntry entry;
  for (std::size_t i = 0; i < 11; ++i)
    entry.bytes[i] = static_cast<std::byte>(i < name11.size() ? name11[i] : ' ');
  WriteLe(entry.span(), 11, attribute, 1);
  WriteLe(entry.span(), 14, time, 2);
  WriteLe(entry.span(), 16, date, 2);
  WriteLe(entry.span(), 20, cluster >> 16, 2);
  WriteLe(entry.span(), 22, time, 2);
  WriteLe(entry.span(), 24, date, 2);
  WriteLe(entry.span(), 26, cluster & 0xFFFF, 2);
  WriteLe(entry.span(), 28, size, 4);
  return entry;
}

// The long-name pieces of an ASCII or UTF-16 name, in their on-disk order (last piece first),
// each starting with first_byte (0xE5 for a deleted file, else the order number).
inline std::vector<DirEntry> LongEntries(const std::u16string &name, bool deleted) {
  std::u16string padded = name;
  if (padded.size() % 13 != 0) {
    padded += u'\0';
    while (padded.size() % 13 != 0)
      padded += static_cast<char16_t>(0xFFFF);
  }
  const std::size_t pieces = padded.size() / 13;
  std::vector<DirEntry> entries;
  for (std::size_t p = pieces; p-- > 0;) {
    DirEntry entry;
    const std::uint8_t order = static_cast<std::uint8_t>(p + 1) | (p + 1 == pieces ? 0x40 : 0);
    WriteLe(entry.span(), 0, deleted ? 0xE5 : order, 1);
    WriteLe(entry.span(), 11, 0x0F, 1);
    static constexpr std::size_t kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (std::size_t i = 0; i < 13; ++i)
      WriteLe(entry.span(), kOffsets[i], padded[p * 13 + i], 2);
    entries.push_back(entry);
  }
  return entries;
}

// A small FAT volume in memory: 512-byte sectors, 1 reserved sector, one FAT, a 32-entry root
// region on FAT12/FAT16 (the root is cluster 2 on FAT32). The entry width follows from the
// size, as the drive list would tell it: under 4087 clusters FAT12.
class CraftedFat {
public:
  // width 12, 16 or 32; sectors per cluster; total sectors of the volume.
  CraftedFat(unsigned width, std::uint8_t per_cluster, std::uint32_t sectors)
      : width_(width), per_cluster_(per_cluster),
        image_(std::make_shared<Bytes>(std::size_t{sectors} * 512)) {
    const std::uint64_t clusters = sectors / per_cluster + 2;
    fat_sectors_ = static_cast<std::uint32_t>((clusters * width / 8 + 511) / 512 + 1);
    auto boot = Span(0, 512);
    WriteLe(boot, 11, 512, 2);
    WriteLe(boot, 13, per_cluster, 1);
    WriteLe(boot, 14, 1, 2);
    WriteLe(boot, 16, 1, 1);
    WriteLe(boot, 21, 0xF8, 1);
    if (width == 32) {
      WriteLe(boot, 36, fat_sectors_, 4);
      WriteLe(boot, 44, 2, 4);
      SetFat(2, 0x0FFFFFFF);
    } else {
      WriteLe(boot, 17, kRootEntries, 2);
      WriteLe(boot, 22, fat_sectors_, 2);
      WriteLe(boot, 39, 0x12345678, 4); // serial and label: the reader's sector limit
      for (std::size_t i = 43; i < 54; ++i)
        WriteLe(boot, i, 'X', 1);
    }
    SetFat(0, 0xFFFFFFF8);
    SetFat(1, 0xFFFFFFFF);
  }

  static constexpr std::uint32_t kRootEntries = 32;

  std::shared_ptr<Bytes> image() const { return image_; }
  std::uint32_t ClusterBytes() const { return per_cluster_ * 512u; }
  std::uint32_t EndOfChain() const {
    return width_ == 12 ? 0xFFF : width_ == 16 ? 0xFFFF : 0x0FFFFFFF;
  }
  std::uint64_t TablePosition() const { return 512; }
  std::uint64_t RootPosition() const { return 512 + std::uint64_t{fat_sectors_} * 512; }
  std::uint64_t ClusterPosition(std::uint32_t n) const {
    const std::uint64_t data = width_ == 32 ? RootPosition() : RootPosition() + kRootEntries * 32;
    return data + std::uint64_t{n - 2} * ClusterBytes();
  }

  void SetFat(std::uint32_t n, std::uint32_t value) {
    auto table = Span(TablePosition(), std::size_t{fat_sectors_} * 512);
    if (width_ == 12) {
      const std::uint64_t at = n + n / 2;
      const std::uint16_t pair = *LeReader(table).U16(at);
      const std::uint16_t merged =
          (n & 1) ? static_cast<std::uint16_t>((pair & 0x000F) | (value & 0xFFF) << 4)
                  : static_cast<std::uint16_t>((pair & 0xF000) | (value & 0xFFF));
      WriteLe(table, at, merged, 2);
    } else if (width_ == 16) {
      WriteLe(table, n * 2ull, value & 0xFFFF, 2);
    } else {
      WriteLe(table, n * 4ull, value, 4);
    }
  }
  // Links the clusters into one chain ending with end of chain.
  void Chain(std::initializer_list<std::uint32_t> clusters) {
    const std::vector<std::uint32_t> list(clusters);
    for (std::size_t i = 0; i < list.size(); ++i)
      SetFat(list[i], i + 1 < list.size() ? list[i + 1] : EndOfChain());
  }

  // Writes entries one after another from byte position.
  void Put(std::uint64_t position, const std::vector<DirEntry> &entries) {
    for (const DirEntry &entry : entries) {
      auto target = Span(position, 32);
      std::copy(entry.bytes.begin(), entry.bytes.end(), target.begin());
      position += 32;
    }
  }
  void Fill(std::uint64_t position, std::size_t count, std::uint8_t value) {
    auto target = Span(position, count);
    std::fill(target.begin(), target.end(), static_cast<std::byte>(value));
  }
  std::span<std::byte> Span(std::uint64_t position, std::size_t count) {
    return std::span<std::byte>(*image_).subspan(position, count);
  }
  // The file-system name the drive list gives such a volume.
  const char *FileSystemName() const {
    return width_ == 32 ? "FAT32" : width_ == 16 ? "FAT16" : "FAT12";
  }

private:
  unsigned width_;
  std::uint32_t per_cluster_;
  std::uint32_t fat_sectors_ = 0;
  std::shared_ptr<Bytes> image_;
};

} // namespace vantrel::fat_test
