/*
 * Puts data at given positions in an open file or in a memory buffer of limited size. The
 * positions come from the caller, so neither sink depends on the writes being in order; the buffer
 * grows as needed and fills gaps with zeros.
 */
#include "engine/data_sink.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vantrel {

bool FileSink::WriteAt(std::span<const std::byte> bytes, std::int64_t position) {
  // pwrite may take fewer bytes than it was given, so the loop carries on from what is done.
  for (std::uint64_t done = 0; done < bytes.size();) {
    const ssize_t put = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(position + static_cast<std::int64_t>(done)));
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0) {
      // A result of 0 sets no errno, yet callers read it after a false.
      if (put == 0)
        errno = ENOSPC;
      return false;
    }
    done += static_cast<std::uint64_t>(put);
  }
  return true;
}

bool FileSink::SetLength(std::int64_t length) {
  return ::ftruncate(fd_, static_cast<off_t>(length)) == 0;
}

MemorySink::MemorySink(std::vector<std::byte> &out, std::size_t limit) : out_(out), limit_(limit) {
  out_.clear();
}

bool MemorySink::WriteAt(std::span<const std::byte> bytes, std::int64_t position) {
  if (position < 0 || static_cast<std::uint64_t>(position) >= limit_)
    return true;
  const auto start = static_cast<std::size_t>(position);
  // With a limit of 100, 30 bytes at position 90 keep their first 10.
  const std::size_t kept = std::min(bytes.size(), limit_ - start);
  if (out_.size() < start + kept)
    out_.resize(start + kept);
  if (kept > 0)
    std::memcpy(out_.data() + start, bytes.data(), kept);
  return true;
}

bool MemorySink::SetLength(std::int64_t length) {
  out_.resize(std::min(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)), limit_));
  return true;
}

} // namespace vantrel
