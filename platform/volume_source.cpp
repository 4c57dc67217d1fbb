#include "platform/volume_source.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vantrel {

namespace {

// Bytes of a request of size wanted at position that lie inside a region of length limit
// (limit 0 = unbounded).
std::uint64_t ClampToRegion(std::uint64_t position, std::uint64_t wanted, std::uint64_t limit) {
  if (limit == 0)
    return wanted;
  if (position >= limit)
    return 0;
  return std::min(wanted, limit - position);
}

class FileVolumeSource final : public VolumeSource {
public:
  FileVolumeSource(int fd, std::uint64_t offset, std::uint64_t length)
      : fd_(fd), offset_(offset), length_(length) {}
  ~FileVolumeSource() override { ::close(fd_); }
  FileVolumeSource(const FileVolumeSource &) = delete;
  FileVolumeSource &operator=(const FileVolumeSource &) = delete;

  std::int64_t ReadAt(std::uint64_t position, std::span<std::byte> out) override {
    const std::uint64_t count = ClampToRegion(position, out.size(), length_);
    std::uint64_t done = 0;
    while (done < count) {
      const ssize_t got = ::pread(fd_, out.data() + done, count - done,
                                  static_cast<off_t>(offset_ + position + done));
      if (got < 0 && errno == EINTR)
        continue;
      if (got < 0)
        return done > 0 ? static_cast<std::int64_t>(done) : -1;
      if (got == 0)
        break;
      done += static_cast<std::uint64_t>(got);
    }
    return static_cast<std::int64_t>(done);
  }

  std::uint64_t Size() const override {
    struct stat info {};
    std::uint64_t whole = 0;
    if (::fstat(fd_, &info) == 0 && S_ISBLK(info.st_mode)) {
      if (::ioctl(fd_, BLKGETSIZE64, &whole) != 0)
        whole = 0;
    } else if (::fstat(fd_, &info) == 0) {
      whole = static_cast<std::uint64_t>(info.st_size);
    }
    const std::uint64_t rest = whole > offset_ ? whole - offset_ : 0;
    return length_ == 0 ? rest : std::min(rest, length_);
  }

  std::int64_t WriteAt(std::uint64_t position, std::span<const std::byte> in) override {
    if (ClampToRegion(position, in.size(), length_) != in.size()) {
      errno = ENOSPC;
      return -1;
    }
    std::uint64_t done = 0;
    while (done < in.size()) {
      const ssize_t put = ::pwrite(fd_, in.data() + done, in.size() - done,
                                   static_cast<off_t>(offset_ + position + done));
      if (put < 0 && errno == EINTR)
        continue;
      if (put <= 0)
        return -1;
      done += static_cast<std::uint64_t>(put);
    }
    return static_cast<std::int64_t>(done);
  }

private:
  int fd_;
  std::uint64_t offset_;
  std::uint64_t length_;
};

class MemoryVolumeSource final : public VolumeSource {
public:
  MemoryVolumeSource(std::shared_ptr<std::vector<std::byte>> memory, std::uint64_t offset,
                     std::uint64_t length)
      : memory_(std::move(memory)), offset_(offset), length_(length) {}

  std::int64_t ReadAt(std::uint64_t position, std::span<std::byte> out) override {
    const std::uint64_t count = Available(position, out.size());
    if (count > 0)
      std::memcpy(out.data(), memory_->data() + offset_ + position, count);
    return static_cast<std::int64_t>(count);
  }

  std::uint64_t Size() const override { return Available(0, memory_->size()); }

  std::int64_t WriteAt(std::uint64_t position, std::span<const std::byte> in) override {
    if (Available(position, in.size()) != in.size()) {
      errno = ENOSPC;
      return -1;
    }
    if (!in.empty())
      std::memcpy(memory_->data() + offset_ + position, in.data(), in.size());
    return static_cast<std::int64_t>(in.size());
  }

private:
  std::uint64_t Available(std::uint64_t position, std::uint64_t wanted) const {
    const std::uint64_t total = memory_->size();
    if (offset_ >= total)
      return 0;
    const std::uint64_t region =
        length_ == 0 ? total - offset_ : std::min(length_, total - offset_);
    return ClampToRegion(position, wanted, region);
  }

  std::shared_ptr<std::vector<std::byte>> memory_;
  std::uint64_t offset_;
  std::uint64_t length_;
};

} // namespace

std::unique_ptr<VolumeSource> OpenVolumeSource(const VolumeLocation &where, bool writable,
                                               int &error) {
  error = 0;
  if (where.memory) {
    return std::make_unique<MemoryVolumeSource>(where.memory, where.offset, where.length);
  }
  const int fd = ::open(where.source.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  return std::make_unique<FileVolumeSource>(fd, where.offset, where.length);
}

} // namespace vantrel
