#pragma once
// TBuffer: raw access to one drive's 512-byte sectors through one cached window.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/volume_source.h"

namespace vantrel {

inline constexpr std::int64_t kSectorSize = 512;

class TBuffer {
public:
  // Opens the drive of drive_letter (through the letter table), allocates a window of
  // window_sectors sectors and takes the geometry from sector 0. State tells the outcome.
  TBuffer(char drive_letter, std::uint16_t window_sectors);
  ~TBuffer();
  TBuffer(const TBuffer &) = delete;
  TBuffer &operator=(const TBuffer &) = delete;

  // Reads count sectors from sector start into Window; yields the bytes read (0 on failure).
  std::int64_t ReadRawSectors(std::uint16_t count, std::int64_t start);
  // Writes count sectors from source at sector start; yields the bytes written (0 on failure).
  // The window is not touched.
  std::int64_t WriteRawSectors(std::uint16_t count, const std::byte *source, std::int64_t start);
  // Copies count bytes at byte position of the volume through the window into destination;
  // yields the bytes copied, 0 when the sectors could not be loaded.
  std::int64_t ReadBytes(std::uint32_t count, std::byte *destination, std::int64_t position);

  // ReadBytes repeated until count bytes are copied, however small the window has become;
  // yields the bytes copied, fewer than count only where the volume ends or a load fails.
  std::int64_t ReadAll(std::uint32_t count, std::byte *destination, std::int64_t position);
  // Reads up to out.size() bytes at byte position straight into out, past the window (which
  // is left as it is), never beyond the sector limit; yields the bytes read, 0 on failure. A
  // read starting past the limit goes to ReadBytes, which logs it and yields 0.
  std::int64_t ReadDirect(std::span<std::byte> out, std::int64_t position);
  // Gives a reader whose window shrank after a load cut short at the volume's end its whole
  // window back, empty, as a new reader has it; a reader with its whole window keeps it.
  void RestoreWindow();

  // TotalClusters × SectorsPerCluster, in 512-byte sectors: the sector limit of reads.
  std::int64_t SectorLimit() const { return TotalClusters * SectorsPerCluster * sector_scale_; }
  // Number of window loads so far.
  std::uint64_t LoadCount() const { return loads_; }
  // Number of raw writes made by any reader of this process: a reader kept open across
  // files compares it to tell whether its window may no longer match the disk.
  static std::uint64_t WriteCount();

  std::int32_t State = 0; // 0 usable, 1 zero sectors per cluster, 2 unreadable
  std::string DriveLetter;
  std::uint32_t WindowBytes = 0;
  std::int64_t WindowStart = 0;
  std::int64_t WindowEnd = 0;
  std::int64_t WindowCount = 0;
  std::int64_t TotalClusters = 0;
  std::int64_t SectorsPerCluster = 0;
  std::vector<std::byte> Window;

private:
  bool OpenSource();
  void TakeGeometry();
  // The geometry of an exFAT volume, from its main boot region or else its backup.
  void TakeExfatGeometry();
  void LogRangeCheck(const char *what, std::int64_t value, std::int64_t position) const;
  // Loads WindowCount sectors from WindowStart into the window; yields the bytes loaded. A
  // window that fails as a whole (a bad sector fails it all), or holds a sector found bad
  // before, is read sector by sector.
  std::int64_t LoadWindow();
  std::int64_t LoadSectorBySector();
  // The bytes of the window from offset on before its first bad sector.
  std::int64_t ReadableFrom(std::int64_t offset) const;

  std::unique_ptr<VolumeSource> source_;
  // The sectors this reader found bad, never read again, and those of the window (by their
  // index in it), which hold zeros there.
  std::set<std::int64_t> bad_sectors_;
  std::vector<std::int64_t> window_bad_;
  std::uint64_t loads_ = 0;
  std::int64_t sector_scale_ = 1; // volume sector size ÷ 512
};

} // namespace vantrel
