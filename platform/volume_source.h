#pragma once
// Byte-addressed access to one volume: a region of a source (an image file, a block device, a
// split raw image, a container) or a buffer in memory. Reads and writes never leave the region.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/image_source.h"

namespace vantrel {

// Where a volume's bytes live.
struct VolumeLocation {
  std::string source;       // the source's path (a split or EWF set: its first segment); empty
                            // for a memory volume
  std::uint64_t offset = 0; // byte offset of the volume inside the source's contents
  std::uint64_t length = 0; // byte length of the volume; 0 = up to the end of the source
  std::shared_ptr<std::vector<std::byte>> memory = {}; // set for a volume held in memory
  // A container's source, held open while the volume is known: its readers read through it
  // instead of opening it again (an E01's chunk tables take as long to load as a small scan).
  std::shared_ptr<ImageSource> held = {};
};

class VolumeSource {
public:
  VolumeSource(std::shared_ptr<ImageSource> image, std::uint64_t offset, std::uint64_t length)
      : image_(std::move(image)), offset_(offset), length_(length) {}

  // Reads up to out.size() bytes at position; yields the count read (0 at or past the end).
  // A failure yields -1 with errno set.
  std::int64_t ReadAt(std::uint64_t position, std::span<std::byte> out);
  // Tells the source that bytes at position will be read soon (see ImageSource::WillRead).
  void WillRead(std::uint64_t position, std::uint64_t length);
  // Writes in.size() bytes at position; yields the count written, -1 on failure (EROFS for a
  // source that cannot be written).
  std::int64_t WriteAt(std::uint64_t position, std::span<const std::byte> in);
  // Byte length of the volume.
  std::uint64_t Size() const;

private:
  std::shared_ptr<ImageSource> image_;
  std::uint64_t offset_;
  std::uint64_t length_;
};

// Opens the volume for reading (writable = false; through its held source when it has one) or
// reading and writing. On failure yields nullptr and stores the system's error code in error
// (EROFS: the source is a kind that cannot be written).
std::unique_ptr<VolumeSource> OpenVolumeSource(const VolumeLocation &where, bool writable,
                                               int &error);

// Whether the volume's source is a kind that can be written (a raw image file, a block device,
// memory); false for split raw images and containers.
bool SourceCanBeWritten(const VolumeLocation &where);

} // namespace vantrel
