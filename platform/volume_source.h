#pragma once
// Byte-addressed access to one volume: a region of an image file or block device,
// or a buffer in memory. Reads and writes never leave the region.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vantrel {

// Where a volume's bytes live.
struct VolumeLocation {
  std::string source;       // image file or block device path (empty for a memory volume)
  std::uint64_t offset = 0; // byte offset of the volume inside the source
  std::uint64_t length = 0; // byte length of the volume; 0 = up to the end of the source
  std::shared_ptr<std::vector<std::byte>> memory; // set for a volume held in memory
};

class VolumeSource {
public:
  virtual ~VolumeSource() = default;
  // Reads up to out.size() bytes at position; yields the count read (0 at or past the end).
  // A failure yields -1 with errno set.
  virtual std::int64_t ReadAt(std::uint64_t position, std::span<std::byte> out) = 0;
  // Writes in.size() bytes at position; yields the count written, -1 on failure.
  virtual std::int64_t WriteAt(std::uint64_t position, std::span<const std::byte> in) = 0;
  // Byte length of the volume.
  virtual std::uint64_t Size() const = 0;
};

// Opens the volume for reading (writable = false) or reading and writing. On failure
// yields nullptr and stores the system's error code in error.
std::unique_ptr<VolumeSource> OpenVolumeSource(const VolumeLocation &where, bool writable,
                                               int &error);

} // namespace vantrel
