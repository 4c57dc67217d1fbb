#pragma once
// Imaging: copies a volume or a whole source into a raw image file the way a careful copy of a
// failing disk goes. Large sequential reads first; a read that fails is skipped and its range
// taken again later in smaller pieces, down to one sector; a sector that still cannot be read
// is filled with zeros in the image and listed as bad in the map file. The map says what is
// copied, what is still to try and what is bad, so a stopped copy resumes where it was. The
// source is only ever read.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/volume_source.h"

namespace vantrel {

inline constexpr std::uint64_t kImageSector = 512;

// The state of a range of the source in the map.
enum class MapState { kUntried, kRetry, kCopied, kBad };

struct MapExtent {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  MapState state = MapState::kUntried;
};

// Which part of the source is in which state: sorted extents that cover the source, with
// neighbours of the same state joined.
class ImageMap {
public:
  explicit ImageMap(std::uint64_t size = 0);
  std::uint64_t Size() const { return size_; }
  const std::vector<MapExtent> &Extents() const { return extents_; }
  // Sets the state of [start, start + length).
  void Mark(std::uint64_t start, std::uint64_t length, MapState state);
  // The bytes in a state.
  std::uint64_t BytesIn(MapState state) const;
  // The extents in a state.
  std::vector<MapExtent> ExtentsIn(MapState state) const;

  // The map as its file holds it (source named for the reader; the size decides resuming).
  std::string Text(const std::string &source) const;
  // A map read back from its file's text; nothing when the text is not a map.
  static std::optional<ImageMap> Parse(const std::string &text);

private:
  std::uint64_t size_;
  std::vector<MapExtent> extents_;
  std::array<std::uint64_t, 4> bytes_in_{}; // by state: a failing disk's map holds many extents
};

struct ImagingProgress {
  std::uint64_t done = 0;  // bytes copied or given up as bad
  std::uint64_t total = 0; // bytes of the source
  std::uint64_t bad = 0;   // bytes given up as bad so far
  double bytes_per_second = 0;
  double seconds_left = -1; // unknown while no speed is known yet
  std::uint64_t piece = 0;  // the read size of the current pass
};

struct ImagingOptions {
  std::string out;               // the raw image to write
  std::string map;               // the map file (read when it exists: resume)
  std::string source_name;       // written into the map for the reader
  std::uint64_t block = 1 << 20; // the read size of the first pass
  std::function<void(const ImagingProgress &)> progress; // called after every read
};

struct ImagingResult {
  bool complete = false; // every byte copied or given up as bad
  bool resumed = false;  // an earlier map was taken up
  std::string error;     // why the copy could not go on; empty when it could
  std::uint64_t size = 0;
  std::vector<MapExtent> bad; // the ranges given up, each a whole number of sectors
  std::string sha256;         // of the finished image, lower-case hex; empty unless complete
};

// Copies source into options.out, keeping options.map up to date; stops early when
// StopRequested is set (the map then lets a later call resume).
ImagingResult CopyVolumeImage(VolumeSource &source, const ImagingOptions &options);

// Why an image of the source at where cannot be written to out (or its map to map): they would
// lie on the source itself. Nothing when they can.
std::optional<std::string> ImageTargetRefusal(const VolumeLocation &where, const std::string &out,
                                              const std::string &map);

// "1:02:03" or "2:03" for a number of seconds.
std::string FormatDuration(double seconds);

// The progress line of a copy: bytes done of all, the speed, the time left and the bad sectors
// so far ("12.00 MB / 1.00 GB  85.00 MB/s  remaining: 0:12").
std::string ImagingProgressText(const ImagingProgress &progress);

} // namespace vantrel
