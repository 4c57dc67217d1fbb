/*
 * Holds the process-wide state and the containers that scans fill. Append hands out blank records
 * from fixed blocks, so references stay valid until Clear, and publishes the earlier ones through
 * finished_ for a reading thread. That thread goes through Finished and FinishedBlock; the other
 * members belong to the scanning side. Folder lists pair a vector with an index from Id to
 * position.
 */
#include "engine/records.h"

#include <algorithm>

#include "i18n/message_ids.h"
#include "platform/prefault.h"

namespace vantrel {

std::vector<DriveInfo> Drives;
std::int32_t ScanDrive = 0;
FoundFileCatalogue &FoundFiles = *new FoundFileCatalogue;
std::atomic<bool> StopRequested{false};
std::int64_t BytesDone = 0;
std::int64_t BytesTotal = 0;
std::uint16_t ReaderBufferSectors = 64;
std::uint16_t TableBufferSectors = 2;

std::size_t CutLength(std::string_view value, std::size_t capacity) {
  if (value.size() <= capacity) // no more characters than bytes
    return value.size();
  std::size_t characters = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const bool starts_character = (static_cast<unsigned char>(value[i]) & 0xC0) != 0x80;
    // Stops at the first byte of the character after the last one that fits. For "äbc" and
    // capacity 2, "ä" takes two bytes, so "c" at byte 3 ends the cut and 3 is returned.
    if (starts_character && characters++ == capacity)
      return i;
  }
  return value.size();
}

std::string CutText(std::string_view value, std::size_t capacity) {
  return std::string(value.substr(0, CutLength(value, capacity)));
}

int StatusMessageIndex(int status) {
  // The negative codes must be tested before the range checks, since status <= 0 would report them
  // as overwritten.
  if (status == kStatusError)
    return msg::kStatusError;
  if (status == kStatusCompressed)
    return msg::kStatusCompressed;
  if (status == kStatusEncrypted)
    return msg::kStatusEncrypted;
  if (status <= 0)
    return msg::kStatusOverwritten;
  if (status <= 33)
    return msg::kStatusBad;
  if (status <= 66)
    return msg::kStatusMiddle;
  if (status <= 99)
    return msg::kStatusGood;
  return msg::kStatusVeryGood;
}

std::string_view OriginName(FileOrigin origin) {
  switch (origin) {
  case FileOrigin::kEntry:
    return "entry";
  case FileOrigin::kLost:
    return "lost";
  case FileOrigin::kCarved:
    return "carved";
  }
  return "entry";
}

std::string_view OutcomeName(RestoreOutcome outcome) {
  switch (outcome) {
  case RestoreOutcome::kRestored:
    return "restored";
  case RestoreOutcome::kPartlyRestored:
    return "partly restored";
  case RestoreOutcome::kNotRestored:
    return "not restored";
  case RestoreOutcome::kRefused:
    return "refused";
  }
  return "not restored";
}

void FolderList::Add(std::int32_t id, std::string_view file_system, char drive_letter,
                     std::int32_t parent_id, std::string_view name, bool deleted) {
  FolderEntry entry;
  entry.Id = id;
  entry.FileSystem = CutText(file_system, kFileSystemCapacity);
  entry.DriveLetter = drive_letter;
  entry.ParentId = parent_id;
  entry.Name = CutText(name, kNameCapacity);
  entry.Deleted = deleted;
  // emplace leaves an existing Id alone, so a duplicate is stored in entries_ but Find keeps
  // yielding the first.
  index_.emplace(id, entries_.size());
  entries_.push_back(std::move(entry));
}

// The pointer goes into a vector, so a later Add, Rearrange or Clear may invalidate it.
const FolderEntry *FolderList::Find(std::int32_t id) const {
  const auto found = index_.find(id);
  return found == index_.end() ? nullptr : &entries_[found->second];
}

void FolderList::Clear() {
  entries_.clear();
  entries_.shrink_to_fit();
  index_.clear();
}

void FolderList::RebuildIndex() {
  index_.clear();
  for (std::size_t i = 0; i < entries_.size(); ++i)
    index_.emplace(entries_[i].Id, i);
}

FoundFile &FoundFileCatalogue::Append() {
  if (count_ % kGrowth == 0 && count_ / kGrowth == blocks_.size()) {
    const std::size_t block_bytes = kGrowth * sizeof(FoundFile);
    const std::size_t room = blocks_.size() / kBlocksPerRoom;
    const std::size_t in_room = blocks_.size() % kBlocksPerRoom;
    if (room == rooms_.size())
      rooms_.emplace_back(kBlocksPerRoom * block_bytes);
    // Every record of the block is written as the scan goes on: its pages are made present at
    // once, before the records are made blank.
    rooms_[room].MakePresent(in_room * block_bytes, block_bytes);
    auto *block = reinterpret_cast<FoundFile *>(rooms_[room].data() + in_room * block_bytes);
    std::uninitialized_value_construct_n(block, kGrowth);
    // Only the change to blocks_ needs the lock, because FinishedBlock may be reading the vector
    // on another thread.
    const std::lock_guard lock(blocks_mutex_);
    blocks_.push_back(block);
  }
  // Publishes the records before the new one: the fifth Append stores 4, covering records 0 to 3.
  // The release order makes their fields visible to a thread that reads the count through
  // Finished.
  finished_.store(count_, std::memory_order_release);
  // A block's records are made blank with it, and each is handed out once.
  FoundFile &record = (*this)[count_];
  ++count_;
  return record;
}

void FoundFileCatalogue::Clear() {
  const std::lock_guard lock(blocks_mutex_);
  // The records were constructed in raw room memory, so their strings and shared pointers are
  // freed only by destroying them here.
  for (FoundFile *block : blocks_)
    std::destroy_n(block, kGrowth);
  blocks_.clear();
  // The first room is kept for the next scan, which then writes its records into memory that
  // is present already, not into fresh pages.
  rooms_.resize(std::min<std::size_t>(rooms_.size(), 1));
  count_ = 0;
  finished_.store(0, std::memory_order_release);
  removed_ = 0;
}

void FoundFileCatalogue::ClearAndRelease() {
  Clear();
  rooms_.clear();
}

const FoundFile *FoundFileCatalogue::FinishedBlock(std::size_t i) const {
  const std::lock_guard lock(blocks_mutex_);
  return blocks_[i / kGrowth];
}

// The record keeps its slot, so other indices and Count stay the same. Each call raises removed_,
// so call it once per record.
void FoundFileCatalogue::Remove(std::size_t index) {
  FoundFile &record = (*this)[index];
  record.Name.clear();
  record.Checked = 0;
  ++removed_;
}

// at throws std::out_of_range when the list is empty or ScanDrive is out of range; a negative
// value converts to a huge index and throws too.
DriveInfo &CurrentDrive() { return Drives.at(static_cast<std::size_t>(ScanDrive)); }

void ClearCatalogue() {
  FoundFiles.Clear();
  for (DriveInfo &drive : Drives)
    drive.Folders.Clear();
}

void ResetProcessState() {
  Drives.clear();
  ScanDrive = 0;
  FoundFiles.Clear();
  StopRequested = false;
  BytesDone = 0;
  BytesTotal = 0;
  ReaderBufferSectors = 64;
  TableBufferSectors = 2;
}

} // namespace vantrel
