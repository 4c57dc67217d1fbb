// Wipe of a found FAT file: its long-name entries and its short entry are scrubbed in place,
// after checking that they are still the deleted entries the scan found.
#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "engine/fat_layout.h"
#include "engine/fat_unit.h"
#include "engine/host.h"
#include "engine/le_reader.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"

namespace vantrel {

namespace {

constexpr std::uint8_t kScrubLetter = 0x5A;

// One directory block (a cluster, or a cluster-sized part of the root region) as read.
struct Block {
  std::int64_t position = 0;
  std::vector<std::byte> bytes;
};

// Where an entry of the file's sequence lies: block index and offset in it.
struct EntryPlace {
  std::size_t block = 0;
  std::int64_t offset = 0;
};

void Scrub(std::span<std::byte> entry) {
  // The deleted mark, then the rest of the name and the extension.
  WriteLe(entry, fat::kEntryName, fat::kDeletedMark, 1);
  for (std::size_t i = fat::kEntryName + 1; i < fat::kEntryAttributes; ++i)
    WriteLe(entry, i, kScrubLetter, 1);
  WriteLe(entry, fat::kEntryClusterHigh, 0, 2);
  WriteLe(entry, fat::kEntryClusterLow, 0, 2);
  WriteLe(entry, fat::kEntryFileSize, 0, 4);
}

// The file's entries as they are on the volume now, block by block, following the sequence
// from the first entry the scan recorded to its short entry.
class WipePlan {
public:
  WipePlan(const FoundFile &file, const DriveInfo &drive, TBuffer &data, TBuffer &table)
      : file_(file), drive_(drive), data_(data), table_(table),
        in_root_(IsFat1216(drive) && file.EntryCluster == 0), width_(FatEntryWidth(drive)),
        cluster_bytes_(FatClusterBytes()) {}

  // Reads the sequence; none when it is what the scan found, otherwise the reason it is not
  // (a message index).
  std::optional<int> Prepare() {
    if (cluster_bytes_ <= 0)
      return msg::kBootNoClusterSize;
    std::int64_t offset = file_.EntryOffset;
    if (in_root_) {
      root_block_ = offset / cluster_bytes_;
      offset %= cluster_bytes_;
    } else {
      cluster_ = static_cast<std::uint64_t>(file_.EntryCluster);
      if (!InDataRegion(cluster_))
        return msg::kEntryOutsideData;
      visited_.insert(cluster_);
    }
    if (offset < 0)
      return msg::kEntryOutsideDirectory;
    if (const auto reason = LoadBlock())
      return reason;
    for (;;) {
      if (!EntryFitsAt(offset))
        return msg::kEntryOutsideDirectory;
      places_.push_back({blocks_.size() - 1, offset});
      if (Attribute(places_.back()) != fat::kAttrLongName)
        return Verify();
      offset += std::int64_t{fat::kEntryBytes};
      if (EntryFitsAt(offset))
        continue;
      if (!MoveToNextBlock())
        return msg::kEntriesChanged;
      if (const auto reason = LoadBlock())
        return reason;
      offset = 0;
    }
  }

  // Scrubs every entry of the sequence and writes each block back; false when a write failed.
  bool Write() {
    for (const EntryPlace &place : places_) {
      std::span<std::byte> bytes(blocks_[place.block].bytes);
      Scrub(bytes.subspan(static_cast<std::size_t>(place.offset), fat::kEntryBytes));
    }
    bool written = true;
    for (const Block &block : blocks_) {
      const auto sectors = static_cast<std::uint16_t>(block.bytes.size() / kSectorSize);
      written = data_.WriteRawSectors(sectors, block.bytes.data(), block.position / kSectorSize) ==
                    static_cast<std::int64_t>(block.bytes.size()) &&
                written;
    }
    return written;
  }

private:
  bool InDataRegion(std::uint64_t cluster) const {
    return cluster >= 2 && cluster < FatEndOfChain(width_);
  }

  // An entry at offset lies inside the last block read.
  bool EntryFitsAt(std::int64_t offset) const {
    return offset + std::int64_t{fat::kEntryBytes} <=
           static_cast<std::int64_t>(blocks_.back().bytes.size());
  }

  LeReader EntryAt(const EntryPlace &place) const {
    const Block &block = blocks_[place.block];
    return LeReader(block.bytes.data() + place.offset, fat::kEntryBytes);
  }
  std::uint8_t Attribute(const EntryPlace &place) const {
    return *EntryAt(place).U8(fat::kEntryAttributes);
  }

  std::optional<int> LoadBlock() {
    Block block;
    std::int64_t length = cluster_bytes_;
    if (in_root_) {
      const std::int64_t start = root_block_ * cluster_bytes_;
      if (start >= FatRootLength())
        return msg::kEntryOutsideRoot;
      length = std::min(cluster_bytes_, FatRootLength() - start);
      block.position = FatRootPosition() + start;
    } else {
      block.position = FatClusterPosition(cluster_, IsFat1216(drive_));
    }
    if (block.position < 0 || block.position % kSectorSize != 0 || length % kSectorSize != 0)
      return msg::kBlockNotAligned;
    block.bytes.resize(static_cast<std::size_t>(length));
    if (data_.ReadBytes(static_cast<std::uint32_t>(length), block.bytes.data(), block.position) !=
        length)
      return msg::kEntriesUnreadable;
    blocks_.push_back(std::move(block));
    return {};
  }

  bool MoveToNextBlock() {
    if (in_root_) {
      ++root_block_;
      return root_block_ * cluster_bytes_ < FatRootLength();
    }
    cluster_ = NextDirCluster(table_, static_cast<std::uint32_t>(cluster_), width_, false);
    return InDataRegion(cluster_) && visited_.insert(cluster_).second;
  }

  // The short entry must still name the file; every entry must still carry the deleted mark,
  // unless the file was found in a deleted folder (whose entries never got the mark).
  std::optional<int> Verify() const {
    const LeReader short_entry = EntryAt(places_.back());
    const std::uint32_t first = std::uint32_t{*short_entry.U16(fat::kEntryClusterHigh)} << 16 |
                                *short_entry.U16(fat::kEntryClusterLow);
    const std::uint8_t attributes = *short_entry.U8(fat::kEntryAttributes);
    if ((attributes & (fat::kAttrDirectory | fat::kAttrVolumeLabel)) != 0 ||
        first != file_.StartCluster || *short_entry.U32(fat::kEntryFileSize) != file_.Size)
      return msg::kEntriesChanged;
    const FolderEntry *folder = drive_.Folders.Find(file_.ParentId);
    if (folder != nullptr && folder->Deleted)
      return {};
    for (const EntryPlace &place : places_)
      if (*EntryAt(place).U8(fat::kEntryName) != fat::kDeletedMark)
        return msg::kEntriesChanged;
    return {};
  }

  const FoundFile &file_;
  const DriveInfo &drive_;
  TBuffer &data_;
  TBuffer &table_;
  const bool in_root_;
  const unsigned width_;
  const std::int64_t cluster_bytes_;
  std::int64_t root_block_ = 0;
  std::uint64_t cluster_ = 0;
  std::unordered_set<std::uint64_t> visited_;
  std::vector<Block> blocks_;
  std::vector<EntryPlace> places_;
};

std::uint16_t DataWindowSectors() {
  const std::int64_t cluster_sectors = (FatClusterBytes() + kSectorSize - 1) / kSectorSize;
  return static_cast<std::uint16_t>(
      std::clamp<std::int64_t>(cluster_sectors, ReaderBufferSectors, 0xFFFF));
}

} // namespace

std::optional<int> FatEntryChange(const FoundFile &file, const DriveInfo &drive, TBuffer &data,
                                  TBuffer &table) {
  return WipePlan(file, drive, data, table).Prepare();
}

bool WipeFatFile(const FoundFile &file) {
  if (file.DriveIndex < 0 || static_cast<std::size_t>(file.DriveIndex) >= Drives.size())
    return false;
  const DriveInfo &drive = Drives[static_cast<std::size_t>(file.DriveIndex)];
  auto data = std::make_unique<TBuffer>(drive.Letter, ReaderBufferSectors);
  if (data->State != 0)
    return false;
  ReadFatBoot(*data);
  // A block is read whole, so the window must hold a cluster.
  if (DataWindowSectors() > ReaderBufferSectors)
    data = std::make_unique<TBuffer>(drive.Letter, DataWindowSectors());
  TBuffer table(drive.Letter, TableBufferSectors);
  WipePlan plan(file, drive, *data, table);
  if (const auto reason = plan.Prepare()) {
    out_text(LangText(msg::kError) + file.Name + " - " + LangText(*reason), kError, false);
    return true;
  }
  ReportWipe(file, plan.Write());
  return true;
}

void ReportWipe(const FoundFile &file, bool written) {
  if (!written)
    out_text(LangText(msg::kError) + file.Name + " - " + LangText(msg::kEntriesNotWritten), kError,
             false);
  else if (StopRequested)
    out_text(LangText(msg::kInterruptedFile) + file.Name, kWarning, false);
  else
    out_text(LangText(msg::kWipedFile) + file.Name, kInformation, false);
}

} // namespace vantrel
