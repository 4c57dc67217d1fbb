/*
 * Serves byte reads of a volume from one cached window of 512-byte sectors. The constructor reads
 * sector 0 and derives the geometry, whose sector limit bounds later reads. ReadBytes copies from
 * the window on a hit; on a miss it moves the window and calls LoadWindow, which tries one large
 * read and falls back to single sectors when that yields nothing. ReadAll loops over ReadBytes,
 * while ReadDirect and WriteRawSectors leave the window alone. The window state has no lock; just
 * the write counter is shared between readers.
 */
#include "engine/rda_buffering.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <span>

#include "engine/boot_layout.h"
#include "engine/cluster_size.h"
#include "engine/exfat_geometry.h"
#include "engine/host.h"
#include "engine/le_reader.h"
#include "engine/ntfs_layout.h"
#include "platform/letter_table.h"

namespace vantrel {

namespace {

// Cylinders of a floppy, whose size the boot sector gives as sectors per track and heads.
constexpr std::int64_t kFloppyCylinders = 80;

// On FAT volumes the bytes at offset 40 hold other fields and read as an arbitrary count;
// capping it keeps the sector limit, TotalClusters × SectorsPerCluster in 4 KiB volume sectors
// (eight reader sectors each), plus one, inside 64 bits.
constexpr std::uint64_t kMaxSectorCount = std::uint64_t{1} << 59;

} // namespace

// WindowBytes is declared before Window in the class, so it already has its value when it sizes
// the vector.
TBuffer::TBuffer(char drive_letter, std::uint16_t window_sectors)
    : DriveLetter(1, drive_letter),
      WindowBytes(static_cast<std::uint32_t>(window_sectors) * kSectorSize), Window(WindowBytes) {
  if (ReadRawSectors(1, 0) == 0) {
    out_text(" Unable to read drive. Administrator rights may be required.", kError, true);
    State = 2;
    return;
  }
  // An exFAT boot sector holds zeros where FAT and NTFS keep sectors per cluster, so this test has
  // to come before the one that rejects a zero there.
  if (HasExfatName(std::span<const std::byte>(Window.data(), kSectorSize))) {
    TakeExfatGeometry();
    return;
  }
  if (SectorsPerClusterFromBoot(std::to_integer<std::uint8_t>(Window[bpb::kSectorsPerCluster])) ==
      0) {
    out_text(" Sector Per Cluster - Zero", kError, true);
    State = 1;
    return;
  }
  TakeGeometry();
}

TBuffer::~TBuffer() = default;

void TBuffer::TakeGeometry() {
  const LeReader boot(Window.data(), kSectorSize);
  SectorsPerCluster = SectorsPerClusterFromBoot(*boot.U8(bpb::kSectorsPerCluster));
  std::uint64_t sectors = std::min(*boot.U64(ntfs::kTotalSectors), kMaxSectorCount);
  // A count below one cluster on floppy media means the 64-bit field is of no use, so the size
  // comes from the track layout: 18 sectors per track and 2 heads give 18 * 2 * 80 = 2880 sectors.
  if (sectors / static_cast<std::uint64_t>(SectorsPerCluster) == 0 &&
      *boot.U8(bpb::kMediaDescriptor) == bpb::kMediaFloppy) {
    sectors =
        std::uint64_t{*boot.U16(bpb::kSectorsPerTrack)} * *boot.U16(bpb::kHeads) * kFloppyCylinders;
  }
  TotalClusters =
      static_cast<std::int64_t>(sectors / static_cast<std::uint64_t>(SectorsPerCluster));
  // The boot sector counts in its own sectors; on volumes with 4 KiB (or 1, 2 KiB) sectors the
  // limit in the reader's 512-byte sectors is that many times larger.
  const std::uint16_t bytes_per_sector = *boot.U16(bpb::kBytesPerSector);
  // Any other value, such as one that is no multiple of 512, leaves the scale at 1.
  if (bytes_per_sector > kSectorSize && bytes_per_sector <= 4096 &&
      bytes_per_sector % kSectorSize == 0)
    sector_scale_ = bytes_per_sector / kSectorSize;
}

void TBuffer::TakeExfatGeometry() {
  // Reads through source_ directly, which the constructor's read of sector 0 has already opened.
  const auto geometry = ReadExfatGeometry([this](std::uint64_t position, std::span<std::byte> out) {
    return source_->ReadAt(position, out);
  });
  if (!geometry) {
    out_text(" Sector Per Cluster - Zero", kError, true);
    State = 1;
    return;
  }
  SectorsPerCluster = geometry->sectors_per_cluster;
  TotalClusters =
      static_cast<std::int64_t>(geometry->volume_sectors / geometry->sectors_per_cluster);
  sector_scale_ = geometry->bytes_per_sector / kSectorSize;
}

bool TBuffer::OpenSource() {
  if (source_)
    return true;
  int error = ENOENT;
  if (const LetterEntry *entry = FindLetter(DriveLetter.empty() ? 0 : DriveLetter[0]))
    source_ = OpenVolumeSource(entry->where, false, error);
  if (!source_) {
    out_text("Open disk error - " + std::to_string(error), kError, true);
    return false;
  }
  return true;
}

// Fills Window from its first byte but leaves WindowStart and WindowEnd as they were; LoadWindow's
// caller keeps them in step. A read error and the end of the source both come back as 0, so the
// caller cannot tell them apart here.
std::int64_t TBuffer::ReadRawSectors(std::uint16_t count, std::int64_t start) {
  ++loads_;
  if (!OpenSource())
    return 0;
  if (start < 0 || start > std::numeric_limits<std::int64_t>::max() / kSectorSize)
    return 0;
  const std::size_t wanted =
      std::min<std::size_t>(static_cast<std::size_t>(count) * kSectorSize, Window.size());
  const std::int64_t got = source_->ReadAt(static_cast<std::uint64_t>(start) * kSectorSize,
                                           std::span<std::byte>(Window.data(), wanted));
  return got > 0 ? got : 0;
}

namespace {
std::atomic<std::uint64_t> RawWrites{0};
} // namespace

std::uint64_t TBuffer::WriteCount() { return RawWrites.load(); }

std::int64_t TBuffer::WriteRawSectors(std::uint16_t count, const std::byte *source,
                                      std::int64_t start) {
  // Counted before any check, so a failed attempt counts too: a reader comparing counts may reload
  // needlessly, but does not miss a write.
  ++RawWrites;
  const LetterEntry *entry = FindLetter(DriveLetter.empty() ? 0 : DriveLetter[0]);
  if (entry == nullptr || start < 0 ||
      start > std::numeric_limits<std::int64_t>::max() / kSectorSize)
    return 0;
  int error = 0;
  const auto target = OpenVolumeSource(entry->where, true, error);
  if (!target)
    return 0;
  const std::int64_t put = target->WriteAt(
      static_cast<std::uint64_t>(start) * kSectorSize,
      std::span<const std::byte>(source, static_cast<std::size_t>(count) * kSectorSize));
  return put > 0 ? put : 0;
}

void TBuffer::LogRangeCheck(const char *what, std::int64_t value, std::int64_t position) const {
  out_text(std::string(what) + std::to_string(value) + "||" + std::to_string(position) + "||" +
               std::to_string(TotalClusters) + "||" + std::to_string(SectorsPerCluster),
           kError, false);
}

std::int64_t TBuffer::ReadBytes(std::uint32_t count, std::byte *destination,
                                std::int64_t position) {
  std::int64_t offset = 0;
  const bool end_fits = position <= std::numeric_limits<std::int64_t>::max() - count;
  // The end test rounds up by a sector. With sectors 0 to 63 held (WindowEnd 64), 24 bytes at 1000
  // give 1024 / 512 + 1 = 3 and hit, but a read ending at byte 32768 gives 65 and reloads.
  const bool hit = WindowBytes != 0 && end_fits &&
                   (position + count) / kSectorSize + 1 <= WindowEnd &&
                   position / kSectorSize >= WindowStart;
  if (hit) {
    offset = position % kSectorSize + (position / kSectorSize - WindowStart) * kSectorSize;
  } else {
    const std::int64_t limit = SectorLimit();
    WindowStart = position / kSectorSize;
    WindowEnd = WindowStart + WindowBytes / kSectorSize;
    if (WindowEnd > limit + 1)
      WindowEnd = limit;
    WindowCount = std::min<std::int64_t>(WindowEnd - WindowStart, WindowBytes / kSectorSize);
    if (WindowCount > limit || WindowCount < 0) {
      LogRangeCheck("Sector count invalid", WindowCount, position);
      WindowCount = 0;
    }
    if (WindowStart > limit || WindowStart < 0 || WindowStart > WindowEnd) {
      LogRangeCheck("Start Sector invalid", WindowStart, position);
      WindowStart = 0;
    }
    if (WindowEnd > limit || WindowEnd < 0) {
      LogRangeCheck("End Sector invalid", WindowEnd, position);
      WindowEnd = 0;
    }
    const std::int64_t delivered = LoadWindow();
    if (delivered <= 0) {
      // An empty window makes the next read load again instead of hitting bytes that were never
      // delivered.
      WindowEnd = WindowStart;
      return 0;
    }
    // WindowBytes is also the size of the next load. After a load cut to 10 sectors, later windows
    // stay at 10 sectors until RestoreWindow is called.
    WindowBytes = static_cast<std::uint32_t>(delivered);
    WindowEnd = WindowStart + delivered / kSectorSize;
    offset = position % kSectorSize;
  }
  if (offset < 0 || static_cast<std::int64_t>(WindowBytes) < offset) {
    out_text("Start Offset Error" + std::to_string(offset) + "||" + std::to_string(position) +
                 "||512",
             kError, true);
    offset = 0;
  }
  const std::int64_t held = static_cast<std::int64_t>(WindowBytes) - offset;
  // A read that crosses the window's end or meets a bad sector is cut short, so callers must use
  // the returned count.
  const std::int64_t copied = std::min({std::int64_t{count}, held, ReadableFrom(offset)});
  if (copied > 0)
    std::memcpy(destination, Window.data() + offset, static_cast<std::size_t>(copied));
  return copied;
}

std::int64_t TBuffer::LoadWindow() {
  window_bad_.clear();
  const auto count = static_cast<std::uint16_t>(WindowCount & 0xFFFF);
  const auto known_bad = bad_sectors_.lower_bound(WindowStart);
  // The set is ordered, so the first bad sector at or after WindowStart decides: for 64 sectors
  // from 128, a bad sector 200 lies past 191 and the whole read is still tried.
  if (known_bad == bad_sectors_.end() || *known_bad >= WindowStart + count) {
    const std::int64_t loaded = ReadRawSectors(count, WindowStart);
    if (loaded > 0 || count == 0)
      return loaded;
  }
  return LoadSectorBySector();
}

std::int64_t TBuffer::LoadSectorBySector() {
  if (!OpenSource())
    return 0;
  const auto count =
      std::min<std::int64_t>(WindowCount, static_cast<std::int64_t>(Window.size()) / kSectorSize);
  std::int64_t loaded = 0;
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t sector = WindowStart + i;
    const std::span<std::byte> bytes(Window.data() + i * kSectorSize, kSectorSize);
    std::int64_t got = -1;
    if (!bad_sectors_.contains(sector)) {
      ++loads_;
      got = source_->ReadAt(static_cast<std::uint64_t>(sector) * kSectorSize, bytes);
    }
    // Only a negative result marks a sector bad. Zero or a short count means the source ended, and
    // the loop stops there.
    if (got >= 0) { // a whole sector, or the part of one before the source ends
      loaded = i * kSectorSize + got;
      if (got < kSectorSize)
        break;
      continue;
    }
    // A bad sector keeps its place in the window, so that later windows keep their size.
    bad_sectors_.insert(sector);
    window_bad_.push_back(i);
    std::fill(bytes.begin(), bytes.end(), std::byte{0});
    loaded = (i + 1) * kSectorSize;
  }
  return loaded;
}

// window_bad_ is filled in ascending order, so the first entry ending past offset is the nearest.
// With sector 3 bad, offset 1000 yields 1536 - 1000 = 536 bytes, offset 1600 yields 0, and offset
// 2048 lies beyond it and is unlimited.
std::int64_t TBuffer::ReadableFrom(std::int64_t offset) const {
  for (const std::int64_t bad : window_bad_)
    if ((bad + 1) * kSectorSize > offset)
      return std::max<std::int64_t>(0, bad * kSectorSize - offset);
  return std::numeric_limits<std::int64_t>::max();
}

std::int64_t TBuffer::ReadAll(std::uint32_t count, std::byte *destination, std::int64_t position) {
  std::int64_t done = 0;
  while (done < count) {
    // Asking for no more than a window keeps each step within one load. With a 32768-byte window,
    // 40000 bytes from position 100 arrive as 32668 and then 7332, the second step starting on a
    // sector boundary.
    const std::int64_t piece =
        std::min<std::int64_t>(count - done, std::max<std::int64_t>(WindowBytes, kSectorSize));
    const std::int64_t got =
        ReadBytes(static_cast<std::uint32_t>(piece), destination + done, position + done);
    if (got <= 0)
      break;
    done += got;
  }
  return done;
}

std::int64_t TBuffer::ReadDirect(std::span<std::byte> out, std::int64_t position) {
  const std::int64_t sectors_left = SectorLimit() - position / kSectorSize;
  if (position < 0 || sectors_left < 0) {
    // Past the volume: the read through the window logs its range checks and yields nothing.
    std::byte unused{};
    ReadBytes(1, &unused, position);
    return 0;
  }
  ++loads_;
  if (sectors_left == 0 || !OpenSource())
    return 0;
  std::size_t wanted = out.size();
  // Cuts the read at the sector limit: 2 sectors left, a start 100 bytes into the first and a
  // 4096-byte buffer give 1024 - 100 = 924 bytes.
  if (sectors_left <= static_cast<std::int64_t>(wanted / kSectorSize))
    wanted = static_cast<std::size_t>(sectors_left * kSectorSize - position % kSectorSize);
  const std::int64_t got = source_->ReadAt(static_cast<std::uint64_t>(position), out.first(wanted));
  return got > 0 ? got : 0;
}

void TBuffer::RestoreWindow() {
  if (WindowBytes == Window.size())
    return;
  WindowBytes = static_cast<std::uint32_t>(Window.size());
  window_bad_.clear();
  // Start and end both at 0 let no read hit, so the next one loads a full window.
  WindowStart = 0;
  WindowEnd = 0;
  WindowCount = 0;
}

} // namespace vantrel
