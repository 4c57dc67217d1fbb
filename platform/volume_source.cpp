/*
 * Maps positions inside a volume onto the image behind it. Reads, writes and read-ahead hints are
 * measured against Size(), shifted by offset_ and handed to the shared ImageSource. Reads and
 * hints are shortened at the volume's end, while a write that does not fit is refused whole.
 */
#include "platform/volume_source.h"

#include <algorithm>
#include <cerrno>

namespace vantrel {

namespace {

// Bytes of a request of size wanted at position that lie inside a region of length limit.
std::uint64_t ClampToRegion(std::uint64_t position, std::uint64_t wanted, std::uint64_t limit) {
  // Tested first because limit - position is unsigned and would wrap. With limit 100, position 90
  // and wanted 20 give 10.
  if (position >= limit)
    return 0;
  return std::min(wanted, limit - position);
}

} // namespace

std::uint64_t VolumeSource::Size() const {
  const std::uint64_t whole = image_->Size();
  // An offset beyond the image's end leaves 0 bytes, not a wrapped huge size.
  const std::uint64_t rest = whole > offset_ ? whole - offset_ : 0;
  return length_ == 0 ? rest : std::min(rest, length_);
}

std::int64_t VolumeSource::ReadAt(std::uint64_t position, std::span<std::byte> out) {
  const std::uint64_t count = ClampToRegion(position, out.size(), Size());
  if (count == 0)
    return 0;
  return image_->ReadAt(offset_ + position, out.first(count));
}

void VolumeSource::WillRead(std::uint64_t position, std::uint64_t length) {
  const std::uint64_t count = ClampToRegion(position, length, Size());
  if (count > 0)
    image_->WillRead(offset_ + position, count);
}

std::int64_t VolumeSource::WriteAt(std::uint64_t position, std::span<const std::byte> in) {
  if (!image_->Writable()) {
    errno = EROFS;
    return -1;
  }
  // An empty write passes at any position, since both sides are then 0.
  if (ClampToRegion(position, in.size(), Size()) != in.size()) {
    errno = ENOSPC;
    return -1;
  }
  return image_->WriteAt(offset_ + position, in);
}

std::unique_ptr<VolumeSource> OpenVolumeSource(const VolumeLocation &where, bool writable,
                                               int &error) {
  error = 0;
  std::shared_ptr<ImageSource> image;
  // A held source serves readers only; a writable open goes on to the memory buffer or the path.
  if (where.held && !writable)
    image = where.held;
  else
    image = where.memory ? MemoryImage(where.memory) : OpenImage(where.source, writable, error);
  if (!image)
    return nullptr;
  return std::make_unique<VolumeSource>(std::move(image), where.offset, where.length);
}

bool SourceCanBeWritten(const VolumeLocation &where) {
  if (where.memory)
    return true;
  ImageIdentity identity;
  int error = 0;
  if (!IdentifyImage(where.source, identity, error))
    return true; // nothing to tell yet: the write itself will fail and say why
  return identity.kind == ImageKind::kRaw || identity.kind == ImageKind::kDevice;
}

} // namespace vantrel
