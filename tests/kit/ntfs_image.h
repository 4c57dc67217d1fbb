#pragma once
// Hand-made NTFS structures for the engine tests and the fuzz seeds: file records with
// attributes and run lists, protected by their update sequence, and small volumes in memory
// made of a boot sector, an MFT, the MFT's bitmap and the volume's cluster bitmap.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/le_reader.h"

namespace vantrel::testing {

inline std::size_t Align8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

inline std::vector<std::byte> Bytes(std::string_view text) {
  std::vector<std::byte> bytes(text.size());
  std::memcpy(bytes.data(), text.data(), text.size());
  return bytes;
}

inline std::vector<std::byte> Utf16Bytes(std::u16string_view text) {
  std::vector<std::byte> bytes(text.size() * 2);
  for (std::size_t i = 0; i < text.size(); ++i)
    WriteLe(bytes, 2 * i, text[i], 2);
  return bytes;
}

// One run of a run list to encode: length clusters at lcn (absolute); sparse when lcn < 0.
struct RunSpec {
  std::uint64_t length;
  std::int64_t lcn;
};

// Smallest number of bytes holding value as a signed little-endian number.
inline unsigned SignedWidth(std::int64_t value) {
  for (unsigned width = 1; width < 8; ++width) {
    const std::int64_t limit = std::int64_t{1} << (8 * width - 1);
    if (value >= -limit && value < limit)
      return width;
  }
  return 8;
}

// Encodes runs as a run list (entries with relative LCN offsets, then the end marker).
inline std::vector<std::byte> EncodeRuns(const std::vector<RunSpec> &runs) {
  std::vector<std::byte> out;
  std::int64_t previous = 0;
  for (const RunSpec &run : runs) {
    unsigned length_width = 1;
    while (length_width < 8 && (run.length >> (8 * length_width)) != 0)
      ++length_width;
    const bool sparse = run.lcn < 0;
    const std::int64_t delta = sparse ? 0 : run.lcn - previous;
    const unsigned offset_width = sparse ? 0 : SignedWidth(delta);
    const std::size_t at = out.size();
    out.resize(at + 1 + length_width + offset_width);
    out[at] = static_cast<std::byte>(length_width | (offset_width << 4));
    WriteLe(out, at + 1, run.length, length_width);
    if (!sparse) {
      WriteLe(out, at + 1 + length_width, static_cast<std::uint64_t>(delta), offset_width);
      previous = run.lcn;
    }
  }
  out.push_back(std::byte{0});
  return out;
}

// A file record under construction.
class RecordBuilder {
public:
  explicit RecordBuilder(std::size_t size = 1024, std::uint16_t flags = 0,
                         std::uint32_t cluster_size = 4096)
      : size_(size), cluster_size_(cluster_size) {
    bytes_.assign(size, std::byte{0});
    std::memcpy(bytes_.data(), "FILE", 4);
    usa_count_ = static_cast<std::uint16_t>(size / 512 + 1);
    WriteLe(bytes_, 4, kUsaOffset, 2);
    WriteLe(bytes_, 6, usa_count_, 2);
    next_ = Align8(kUsaOffset + 2u * usa_count_);
    WriteLe(bytes_, 20, next_, 2);
    WriteLe(bytes_, 22, flags, 2);
  }

  RecordBuilder &Flags(std::uint16_t flags) {
    WriteLe(bytes_, 22, flags, 2);
    return *this;
  }

  RecordBuilder &StandardInformation(std::int64_t created, std::int64_t changed) {
    std::vector<std::byte> value(48);
    WriteLe(value, 0, static_cast<std::uint64_t>(created), 8);
    WriteLe(value, 16, static_cast<std::uint64_t>(changed), 8);
    return Resident(0x10, value);
  }

  RecordBuilder &FileName(std::uint32_t parent, std::u16string_view name, std::uint8_t name_space) {
    std::vector<std::byte> value(66 + 2 * name.size());
    WriteLe(value, 0, parent | (std::uint64_t{1} << 48), 8);
    WriteLe(value, 64, name.size(), 1);
    WriteLe(value, 65, name_space, 1);
    const auto text = Utf16Bytes(name);
    std::memcpy(value.data() + 66, text.data(), text.size());
    return Resident(0x30, value);
  }

  RecordBuilder &Resident(std::uint32_t type, const std::vector<std::byte> &value,
                          std::u16string_view name = u"") {
    const std::size_t value_offset = Align8(24 + 2 * name.size());
    std::vector<std::byte> attr(Align8(value_offset + value.size()));
    Header(attr, type, false, name, 24);
    WriteLe(attr, 16, value.size(), 4);
    WriteLe(attr, 20, value_offset, 2);
    if (!value.empty())
      std::memcpy(attr.data() + value_offset, value.data(), value.size());
    return Raw(attr);
  }

  RecordBuilder &NonResident(std::uint32_t type, const std::vector<RunSpec> &runs,
                             std::uint64_t data_size, std::uint16_t flags = 0,
                             std::u16string_view name = u"") {
    std::uint64_t clusters = 0;
    for (const RunSpec &run : runs)
      clusters += run.length;
    return NonResidentRaw(type, EncodeRuns(runs), 0, static_cast<std::int64_t>(clusters) - 1,
                          data_size, flags, name);
  }

  RecordBuilder &NonResidentRaw(std::uint32_t type, const std::vector<std::byte> &run_list,
                                std::int64_t first_vcn, std::int64_t last_vcn,
                                std::uint64_t data_size, std::uint16_t flags = 0,
                                std::u16string_view name = u"") {
    const std::size_t runs_offset = Align8(64 + 2 * name.size());
    std::vector<std::byte> attr(Align8(runs_offset + run_list.size()));
    Header(attr, type, true, name, 64);
    WriteLe(attr, 12, flags, 2);
    WriteLe(attr, 16, static_cast<std::uint64_t>(first_vcn), 8);
    WriteLe(attr, 24, static_cast<std::uint64_t>(last_vcn), 8);
    WriteLe(attr, 32, runs_offset, 2);
    if (flags & 0x0001)
      WriteLe(attr, 34, 4, 2); // compression unit of 16 clusters
    WriteLe(attr, 40, static_cast<std::uint64_t>(last_vcn + 1) * cluster_size_, 8);
    WriteLe(attr, 48, data_size, 8);
    WriteLe(attr, 56, data_size, 8);
    std::memcpy(attr.data() + runs_offset, run_list.data(), run_list.size());
    return Raw(attr);
  }

  // Appends attribute bytes as they are.
  RecordBuilder &Raw(const std::vector<std::byte> &attr) {
    if (next_ + attr.size() + 8 > bytes_.size()) // the end marker after it included
      throw std::length_error("the attributes do not fit the record");
    std::memcpy(bytes_.data() + next_, attr.data(), attr.size());
    next_ += attr.size();
    return *this;
  }

  // The record with its end marker, protected by the update sequence (the last two bytes of
  // every 512-byte block moved into the array, the sequence number in their place).
  std::vector<std::byte> Build(std::uint16_t sequence = 0x0042) const {
    std::vector<std::byte> out = bytes_;
    WriteLe(out, next_, 0xFFFFFFFF, 4);
    WriteLe(out, kUsaOffset, sequence, 2);
    for (std::size_t i = 1; i < usa_count_; ++i) {
      std::memcpy(out.data() + kUsaOffset + 2 * i, out.data() + 512 * i - 2, 2);
      WriteLe(out, 512 * i - 2, sequence, 2);
    }
    return out;
  }

  std::size_t size() const { return size_; }

private:
  static constexpr std::size_t kUsaOffset = 48;

  static void Header(std::vector<std::byte> &attr, std::uint32_t type, bool non_resident,
                     std::u16string_view name, std::size_t name_offset) {
    WriteLe(attr, 0, type, 4);
    WriteLe(attr, 4, attr.size(), 4);
    WriteLe(attr, 8, non_resident ? 1 : 0, 1);
    WriteLe(attr, 9, name.size(), 1);
    WriteLe(attr, 10, name_offset, 2);
    const auto text = Utf16Bytes(name);
    if (!text.empty())
      std::memcpy(attr.data() + name_offset, text.data(), text.size());
  }

  std::size_t size_;
  std::uint32_t cluster_size_;
  std::vector<std::byte> bytes_;
  std::uint16_t usa_count_ = 0;
  std::size_t next_ = 0;
};

// A small NTFS volume in memory. Layout: boot sector in cluster 0, the cluster bitmap in the
// clusters from 1, the MFT from mft_lcn (contiguous unless fragmented), data anywhere after.
class NtfsImage {
public:
  struct Geometry {
    std::uint32_t cluster_size = 4096;
    std::uint32_t record_size = 1024;
    std::uint64_t clusters = 256;
    std::uint64_t mft_lcn = 16;
    std::uint32_t mft_records = 64;
    std::uint16_t bytes_per_sector = 512;
  };

  explicit NtfsImage(Geometry geometry) : g_(geometry) {
    image_ = std::make_shared<std::vector<std::byte>>(g_.clusters * g_.cluster_size);
    cluster_bitmap_.assign((g_.clusters + 7) / 8, std::byte{0});
    MarkUsed(0, 1);
    MarkUsed(1, BitmapClusters());
    MarkUsed(g_.mft_lcn, MftClusters());
    records_.resize(g_.mft_records);
    Put(5, RecordBuilder(g_.record_size, 0x0003, g_.cluster_size).FileName(5, u".", 3).Build());
  }

  std::uint64_t MftClusters() const {
    return (std::uint64_t{g_.mft_records} * g_.record_size + g_.cluster_size - 1) / g_.cluster_size;
  }
  std::uint64_t BitmapClusters() const {
    return (cluster_bitmap_.size() + g_.cluster_size - 1) / g_.cluster_size;
  }
  const Geometry &geometry() const { return g_; }
  // A record of this volume's record size.
  RecordBuilder NewRecord(std::uint16_t flags) const {
    return RecordBuilder(g_.record_size, flags, g_.cluster_size);
  }

  // Stores a built record as record number; in_use tells the MFT bitmap (default: its flag).
  void Put(std::uint32_t number, std::vector<std::byte> record, int in_use = -1) {
    const bool used = in_use < 0 ? (LeReader(record).U16(22).value_or(0) & 1) != 0 : in_use != 0;
    records_[number] = {std::move(record), used};
  }

  void MarkUsed(std::uint64_t lcn, std::uint64_t count) {
    for (std::uint64_t c = lcn; c < lcn + count; ++c)
      cluster_bitmap_[c / 8] |= static_cast<std::byte>(1u << (c % 8));
  }
  void MarkFree(std::uint64_t lcn, std::uint64_t count) {
    for (std::uint64_t c = lcn; c < lcn + count; ++c)
      cluster_bitmap_[c / 8] &= static_cast<std::byte>(~(1u << (c % 8)));
  }

  // Writes bytes at cluster lcn.
  void WriteClusters(std::uint64_t lcn, const std::vector<std::byte> &bytes) {
    std::memcpy(image_->data() + lcn * g_.cluster_size, bytes.data(), bytes.size());
  }

  // The MFT lies in these runs instead of one run at mft_lcn (their clusters must add up).
  void FragmentMft(std::vector<RunSpec> runs) { mft_runs_ = std::move(runs); }
  // Replaces record 0 as written by Finish (e.g. a damaged one).
  void OverrideRecord0(std::vector<std::byte> record) { record0_override_ = std::move(record); }
  // Leaves out record 0's $BITMAP.
  void DropMftBitmap() { mft_bitmap_ = false; }

  // The finished image: boot sector, records 0 and 6, every record at its place.
  std::shared_ptr<std::vector<std::byte>> Finish() {
    WriteBoot();
    std::memcpy(image_->data() + g_.cluster_size, cluster_bitmap_.data(), cluster_bitmap_.size());
    Put(6, RecordBuilder(g_.record_size, 0x0001, g_.cluster_size)
               .FileName(5, u"$Bitmap", 3)
               .NonResident(0x80, {{BitmapClusters(), 1}}, cluster_bitmap_.size())
               .Build());
    Put(0, record0_override_.empty() ? Record0() : record0_override_, 1);
    for (std::uint32_t n = 0; n < records_.size(); ++n) {
      if (records_[n].bytes.empty())
        continue;
      const std::uint64_t byte = RecordByte(n);
      std::memcpy(image_->data() + byte, records_[n].bytes.data(), records_[n].bytes.size());
    }
    return image_;
  }

  // Byte position of record n in the image.
  std::uint64_t RecordByte(std::uint32_t n) const {
    const std::uint64_t offset = std::uint64_t{n} * g_.record_size;
    std::uint64_t vcn = offset / g_.cluster_size;
    for (const RunSpec &run : Runs()) {
      if (vcn < run.length)
        return (run.lcn + vcn) * g_.cluster_size + offset % g_.cluster_size;
      vcn -= run.length;
    }
    return 0;
  }

private:
  struct StoredRecord {
    std::vector<std::byte> bytes;
    bool in_use = false;
  };

  std::vector<RunSpec> Runs() const {
    if (!mft_runs_.empty())
      return mft_runs_;
    return {{MftClusters(), static_cast<std::int64_t>(g_.mft_lcn)}};
  }

  std::int8_t ClustersPerRecordValue() const {
    if (g_.record_size >= g_.cluster_size)
      return static_cast<std::int8_t>(g_.record_size / g_.cluster_size);
    int power = 0;
    while ((1u << power) < g_.record_size)
      ++power;
    return static_cast<std::int8_t>(-power);
  }

  // Sectors per cluster as stored: up to 128 as they are, more as a negative power of two.
  std::uint8_t SectorsPerClusterValue() const {
    const std::uint32_t sectors = g_.cluster_size / g_.bytes_per_sector;
    if (sectors <= 128)
      return static_cast<std::uint8_t>(sectors);
    int power = 0;
    while ((1u << power) < sectors)
      ++power;
    return static_cast<std::uint8_t>(256 - power);
  }

  void WriteBoot() {
    std::span<std::byte> boot(image_->data(), 512);
    std::memcpy(boot.data() + 3, "NTFS    ", 8);
    WriteLe(boot, 11, g_.bytes_per_sector, 2);
    WriteLe(boot, 13, SectorsPerClusterValue(), 1);
    WriteLe(boot, 40, g_.clusters * g_.cluster_size / g_.bytes_per_sector, 8);
    WriteLe(boot, 48, g_.mft_lcn, 8);
    WriteLe(boot, 64, static_cast<std::uint8_t>(ClustersPerRecordValue()), 1);
  }

  std::vector<std::byte> Record0() const {
    std::vector<std::byte> bitmap((records_.size() + 7) / 8);
    for (std::size_t n = 0; n < records_.size(); ++n)
      if (records_[n].in_use || n == 0)
        bitmap[n / 8] |= static_cast<std::byte>(1u << (n % 8));
    RecordBuilder record(g_.record_size, 0x0001, g_.cluster_size);
    record.FileName(5, u"$MFT", 3)
        .NonResident(0x80, Runs(), std::uint64_t{g_.mft_records} * g_.record_size);
    if (mft_bitmap_)
      record.Resident(0xB0, bitmap);
    return record.Build();
  }

  Geometry g_;
  std::shared_ptr<std::vector<std::byte>> image_;
  std::vector<std::byte> cluster_bitmap_;
  std::vector<StoredRecord> records_;
  std::vector<RunSpec> mft_runs_;
  std::vector<std::byte> record0_override_;
  bool mft_bitmap_ = true;
};

} // namespace vantrel::testing
