#include "platform/image_source.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "platform/container_images.h"

namespace vantrel {

std::int64_t ImageSource::WriteAt(std::uint64_t, std::span<const std::byte>) {
  errno = EROFS;
  return -1;
}

const char *ImageKindName(ImageKind kind) {
  switch (kind) {
  case ImageKind::kRaw:
    return "raw";
  case ImageKind::kDevice:
    return "device";
  case ImageKind::kSplitRaw:
    return "split raw";
  case ImageKind::kEwf:
  case ImageKind::kEwf2:
    return "EWF";
  case ImageKind::kVhd:
    return "VHD/VHDX";
  case ImageKind::kVmdk:
    return "VMDK";
  case ImageKind::kQcow:
    return "QCOW";
  }
  return "raw";
}

std::int64_t ReadFully(int fd, std::uint64_t position, std::byte *out, std::uint64_t count) {
  std::uint64_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd, out + done, count - done, static_cast<off_t>(position + done));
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

namespace {

std::uint64_t DescriptorSize(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return 0;
  if (S_ISBLK(info.st_mode)) {
    std::uint64_t bytes = 0;
    return ::ioctl(fd, BLKGETSIZE64, &bytes) == 0 ? bytes : 0;
  }
  return static_cast<std::uint64_t>(info.st_size);
}

class FileImage final : public ImageSource {
public:
  FileImage(int fd, bool writable) : fd_(fd), writable_(writable), size_(DescriptorSize(fd)) {}
  ~FileImage() override { ::close(fd_); }
  FileImage(const FileImage &) = delete;
  FileImage &operator=(const FileImage &) = delete;

  std::int64_t ReadAt(std::uint64_t position, std::span<std::byte> out) override {
    return ReadFully(fd_, position, out.data(), out.size());
  }

  void WillRead(std::uint64_t position, std::uint64_t length) override {
    // Asking walks every page of the range even when all are cached, which costs a hot scan
    // more than it saves; bytes whose last page is cached were read in order already.
    if (length == 0 || Cached(position + length - 1))
      return;
    ::posix_fadvise(fd_, static_cast<off_t>(position), static_cast<off_t>(length),
                    POSIX_FADV_WILLNEED);
  }

  std::int64_t WriteAt(std::uint64_t position, std::span<const std::byte> in) override {
    if (!writable_)
      return ImageSource::WriteAt(position, in);
    std::uint64_t done = 0;
    while (done < in.size()) {
      const ssize_t put =
          ::pwrite(fd_, in.data() + done, in.size() - done, static_cast<off_t>(position + done));
      if (put < 0 && errno == EINTR)
        continue;
      if (put <= 0)
        return -1;
      done += static_cast<std::uint64_t>(put);
    }
    return static_cast<std::int64_t>(done);
  }

  // Taken once at opening: every read asks for it, and a source does not change size while
  // it is read.
  std::uint64_t Size() const override { return size_; }
  bool Writable() const override { return writable_; }

private:
  // Whether the byte at position is in the page cache: a read that may not wait for the disk
  // gets it only then (a kernel that cannot tell says no).
  bool Cached(std::uint64_t position) const {
    std::byte probe{};
    iovec piece{&probe, 1};
    return ::preadv2(fd_, &piece, 1, static_cast<off_t>(position), RWF_NOWAIT) == 1;
  }

  int fd_;
  bool writable_;
  std::uint64_t size_;
};

class MemoryImageSource final : public ImageSource {
public:
  explicit MemoryImageSource(std::shared_ptr<std::vector<std::byte>> memory)
      : memory_(std::move(memory)) {}

  std::int64_t ReadAt(std::uint64_t position, std::span<std::byte> out) override {
    const std::uint64_t count = Fitting(position, out.size());
    if (count > 0)
      std::memcpy(out.data(), memory_->data() + position, count);
    return static_cast<std::int64_t>(count);
  }

  std::int64_t WriteAt(std::uint64_t position, std::span<const std::byte> in) override {
    if (Fitting(position, in.size()) != in.size()) {
      errno = ENOSPC;
      return -1;
    }
    if (!in.empty())
      std::memcpy(memory_->data() + position, in.data(), in.size());
    return static_cast<std::int64_t>(in.size());
  }

  std::uint64_t Size() const override { return memory_->size(); }
  bool Writable() const override { return true; }

private:
  std::uint64_t Fitting(std::uint64_t position, std::uint64_t wanted) const {
    const std::uint64_t total = memory_->size();
    return position >= total ? 0 : std::min(wanted, total - position);
  }

  std::shared_ptr<std::vector<std::byte>> memory_;
};

// A raw image cut into pieces (name.001, name.002, ...) read as one.
class SplitRawImage final : public ImageSource {
public:
  SplitRawImage(std::vector<int> fds, std::vector<std::uint64_t> starts, std::uint64_t size)
      : fds_(std::move(fds)), starts_(std::move(starts)), size_(size) {}
  ~SplitRawImage() override {
    for (int fd : fds_)
      ::close(fd);
  }
  SplitRawImage(const SplitRawImage &) = delete;
  SplitRawImage &operator=(const SplitRawImage &) = delete;

  std::int64_t ReadAt(std::uint64_t position, std::span<std::byte> out) override {
    std::uint64_t done = 0;
    const std::uint64_t count =
        position >= size_ ? 0 : std::min<std::uint64_t>(out.size(), size_ - position);
    while (done < count) {
      const std::uint64_t at = position + done;
      const auto piece = static_cast<std::size_t>(
          std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin() - 1);
      const std::uint64_t piece_end = piece + 1 < starts_.size() ? starts_[piece + 1] : size_;
      const std::uint64_t wanted = std::min(count - done, piece_end - at);
      const std::int64_t got =
          ReadFully(fds_[piece], at - starts_[piece], out.data() + done, wanted);
      if (got < 0)
        return done > 0 ? static_cast<std::int64_t>(done) : -1;
      done += static_cast<std::uint64_t>(got);
      if (static_cast<std::uint64_t>(got) < wanted)
        break; // a piece shorter than when it was opened
    }
    return static_cast<std::int64_t>(done);
  }

  std::uint64_t Size() const override { return size_; }

private:
  std::vector<int> fds_;
  std::vector<std::uint64_t> starts_; // byte position of each piece in the whole
  std::uint64_t size_;
};

// The number at the end of a split piece's name ("disk.003" gives 3 and the width 3), or
// nothing when the name does not end in a dot and at least three digits.
struct PieceName {
  std::string stem; // up to and with the dot
  unsigned number = 0;
  std::size_t width = 0;
};

std::optional<PieceName> SplitPieceName(const std::string &path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.size() - dot - 1 < 3 ||
      path.find('/', dot) != std::string::npos)
    return std::nullopt;
  PieceName name{path.substr(0, dot + 1), 0, path.size() - dot - 1};
  const char *begin = path.data() + dot + 1;
  const char *end = path.data() + path.size();
  const auto [stop, status] = std::from_chars(begin, end, name.number);
  if (status != std::errc{} || stop != end)
    return std::nullopt;
  return name;
}

std::string PiecePath(const PieceName &name, unsigned number) {
  std::string digits = std::to_string(number);
  if (digits.size() < name.width)
    digits.insert(0, name.width - digits.size(), '0');
  return name.stem + digits;
}

bool IsRegularFile(const std::string &path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// The pieces of the split raw image a path belongs to, in order; empty when the path is not
// one piece of at least two. Numbering starts at 0 or 1, whichever piece exists.
std::vector<std::string> SplitPieces(const std::string &path) {
  const auto name = SplitPieceName(path);
  if (!name)
    return {};
  unsigned first = name->number;
  while (first > 0 && IsRegularFile(PiecePath(*name, first - 1)))
    --first;
  std::vector<std::string> pieces;
  for (unsigned n = first; IsRegularFile(PiecePath(*name, n)); ++n)
    pieces.push_back(PiecePath(*name, n));
  if (pieces.size() < 2)
    return {};
  return pieces;
}

std::shared_ptr<ImageSource> OpenSplitRaw(const std::vector<std::string> &pieces, int &error) {
  std::vector<int> fds;
  std::vector<std::uint64_t> starts;
  std::uint64_t size = 0;
  for (const std::string &piece : pieces) {
    const int fd = ::open(piece.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error = errno;
      for (int open_fd : fds)
        ::close(open_fd);
      return nullptr;
    }
    fds.push_back(fd);
    starts.push_back(size);
    size += DescriptorSize(fd);
  }
  return std::make_shared<SplitRawImage>(std::move(fds), std::move(starts), size);
}

// Containers open in this process, by their first file: readers of the same container share
// one library handle, which closes with its last reader.
std::shared_ptr<ImageSource> SharedContainer(const ImageIdentity &identity, int &error,
                                             ContainerFailure *why) {
  static std::mutex guard;
  static std::map<std::string, std::weak_ptr<ImageSource>> open;
  const std::lock_guard lock(guard);
  if (auto held = open[identity.first].lock())
    return held;
  auto opened = identity.kind == ImageKind::kSplitRaw
                    ? OpenSplitRaw(identity.segments, error)
                    : OpenContainer(identity.kind, identity.first, error, why);
  if (opened)
    open[identity.first] = opened;
  return opened;
}

} // namespace

bool IdentifyImage(const std::string &path, ImageIdentity &identity, int &error) {
  error = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  struct stat info {};
  const bool device = ::fstat(fd, &info) == 0 && S_ISBLK(info.st_mode);
  ::close(fd);
  identity = {device ? ImageKind::kDevice : ImageKind::kRaw, path, {}};
  if (device)
    return true;
  if (const auto container = ContainerKind(path)) {
    identity.kind = container->kind;
    identity.first = container->first;
    return true;
  }
  if (auto pieces = SplitPieces(path); !pieces.empty()) {
    identity.kind = ImageKind::kSplitRaw;
    identity.first = pieces.front();
    identity.segments = std::move(pieces);
  }
  return true;
}

std::shared_ptr<ImageSource> OpenImage(const std::string &path, bool writable, int &error,
                                       ContainerFailure *why) {
  ImageIdentity identity;
  if (!IdentifyImage(path, identity, error))
    return nullptr;
  if (identity.kind == ImageKind::kRaw || identity.kind == ImageKind::kDevice) {
    const int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
      error = errno;
      return nullptr;
    }
    return std::make_shared<FileImage>(fd, writable);
  }
  if (writable) {
    error = EROFS;
    return nullptr;
  }
  return SharedContainer(identity, error, why);
}

std::shared_ptr<ImageSource> MemoryImage(std::shared_ptr<std::vector<std::byte>> memory) {
  return std::make_shared<MemoryImageSource>(std::move(memory));
}

} // namespace vantrel
