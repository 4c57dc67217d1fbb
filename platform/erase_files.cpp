#include "platform/erase_files.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vantrel {

namespace {

// The NTFS drivers (ntfs-3g, ntfs3) keep the attributes here, as four big-endian bytes.
constexpr const char *kNtfsAttributes = "system.ntfs_attrib_be";
// ...and the creation time here, as eight big-endian bytes of NTFS time.
constexpr const char *kNtfsCreationTime = "system.ntfs_crtime_be";

// Bits of the file's inode flags that mark compressed and encrypted data.
constexpr long kInodeCompressed = FS_COMPR_FL;
constexpr long kInodeEncrypted = FS_ENCRYPT_FL;

std::uint32_t FromBigEndian(const std::array<unsigned char, 4> &bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

std::array<unsigned char, 4> ToBigEndian(std::uint32_t value) {
  return {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
          static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
}

// A descriptor that only looks: no link followed, no blocking on a special file.
class LookFd {
public:
  explicit LookFd(const std::string &path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)) {}
  ~LookFd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  LookFd(const LookFd &) = delete;
  LookFd &operator=(const LookFd &) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

std::optional<std::uint32_t> ReadNtfsAttributes(const std::string &path) {
  std::array<unsigned char, 4> bytes{};
  if (::lgetxattr(path.c_str(), kNtfsAttributes, bytes.data(), bytes.size()) != 4)
    return std::nullopt;
  return FromBigEndian(bytes);
}

std::optional<std::uint32_t> ReadFatAttributes(const std::string &path) {
  const LookFd fd(path);
  std::uint32_t bits = 0;
  if (fd.get() < 0 || ::ioctl(fd.get(), FAT_IOCTL_GET_ATTRIBUTES, &bits) != 0)
    return std::nullopt;
  return bits;
}

std::uint32_t InodeFlagBits(const std::string &path) {
  const LookFd fd(path);
  long flags = 0;
  if (fd.get() < 0 || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0)
    return 0;
  std::uint32_t bits = 0;
  if (flags & kInodeCompressed)
    bits |= kDosCompressed;
  if (flags & kInodeEncrypted)
    bits |= kDosEncrypted;
  return bits;
}

int OpenCreating(const std::string &path, int flags) {
  return ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

} // namespace

std::optional<DosAttributes> ReadDosAttributes(const std::string &path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0)
    return std::nullopt;
  DosAttributes attributes;
  attributes.mode = status.st_mode & 07777;
  // Only files and folders are looked into: opening anything else may have side effects.
  if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
    return attributes;
  if (const auto bits = ReadNtfsAttributes(path)) {
    attributes.bits = *bits;
    attributes.store = AttributeStore::kNtfsXattr;
  } else if (const auto fat_bits = ReadFatAttributes(path)) {
    attributes.bits = *fat_bits;
    attributes.store = AttributeStore::kFatIoctl;
  } else {
    attributes.bits = InodeFlagBits(path);
    if ((status.st_mode & 0222) == 0)
      attributes.bits |= kDosReadOnly;
  }
  return attributes;
}

bool WriteDosAttributes(const std::string &path, const DosAttributes &attributes) {
  switch (attributes.store) {
  case AttributeStore::kNtfsXattr: {
    const auto bytes = ToBigEndian(attributes.bits);
    return ::lsetxattr(path.c_str(), kNtfsAttributes, bytes.data(), bytes.size(), 0) == 0;
  }
  case AttributeStore::kFatIoctl: {
    const LookFd fd(path);
    std::uint32_t bits = attributes.bits;
    return fd.get() >= 0 && ::ioctl(fd.get(), FAT_IOCTL_SET_ATTRIBUTES, &bits) == 0;
  }
  case AttributeStore::kPermissions:
    return ::fchmodat(AT_FDCWD, path.c_str(), attributes.mode, 0) == 0;
  }
  return false;
}

DosAttributes NormalAttributes(const DosAttributes &attributes) {
  DosAttributes normal = attributes;
  switch (attributes.store) {
  case AttributeStore::kNtfsXattr:
    normal.bits = kDosNormal;
    break;
  case AttributeStore::kFatIoctl:
    // FAT has no "normal" bit: no bit set is a plain file.
    normal.bits = 0;
    break;
  case AttributeStore::kPermissions:
    normal.bits &= ~kDosReadOnly;
    normal.mode |= S_IWUSR;
    break;
  }
  return normal;
}

bool SetHiddenAttribute(const std::string &path) {
  auto attributes = ReadDosAttributes(path);
  if (!attributes || attributes->store == AttributeStore::kPermissions)
    return false;
  attributes->bits |= kDosHidden;
  return WriteDosAttributes(path, *attributes);
}

std::optional<FileTimes> ReadFileTimes(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0)
    return std::nullopt;
  FileTimes times;
  times.access = status.st_atim;
  times.modify = status.st_mtim;
  std::array<std::byte, 8> creation{};
  if (::fgetxattr(fd, kNtfsCreationTime, creation.data(), creation.size()) == 8)
    times.creation = creation;
  return times;
}

bool RestoreFileTimes(int fd, const FileTimes &times) {
  const timespec both[2] = {times.access, times.modify};
  bool restored = ::futimens(fd, both) == 0;
  if (times.creation)
    restored = ::fsetxattr(fd, kNtfsCreationTime, times.creation->data(), times.creation->size(),
                           0) == 0 &&
               restored;
  return restored;
}

int OpenWriteThrough(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_DSYNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return -1;
  struct stat status {};
  int error = 0;
  if (::fstat(fd, &status) != 0)
    error = errno;
  else if (!S_ISREG(status.st_mode))
    error = EINVAL;
  if (error != 0) {
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

DeleteOnCloseFile::DeleteOnCloseFile(const std::string &path, Creation creation, int extra_flags,
                                     int &error) {
  const int creation_flags = creation == Creation::kReplace ? O_TRUNC : O_EXCL;
  fd_ = OpenCreating(path, creation_flags | extra_flags);
  if (fd_ < 0 && errno == EINVAL && (extra_flags & O_DIRECT) != 0)
    fd_ = OpenCreating(path, creation_flags | (extra_flags & ~O_DIRECT));
  if (fd_ < 0) {
    error = errno;
    return;
  }
  error = 0;
  if (::unlink(path.c_str()) != 0)
    leftover_ = path;
}

DeleteOnCloseFile::~DeleteOnCloseFile() {
  if (fd_ >= 0)
    ::close(fd_);
  if (!leftover_.empty())
    ::unlink(leftover_.c_str());
}

DeleteOnCloseFile::DeleteOnCloseFile(DeleteOnCloseFile &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), leftover_(std::move(other.leftover_)) {
  other.leftover_.clear();
}

std::int64_t WriteAtPosition(int fd, std::span<const std::byte> bytes) {
  ssize_t written = ::write(fd, bytes.data(), bytes.size());
  if (written < 0 && errno == EINVAL) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_DIRECT) != 0 && ::fcntl(fd, F_SETFL, flags & ~O_DIRECT) == 0)
      written = ::write(fd, bytes.data(), bytes.size());
    else
      errno = EINVAL;
  }
  return written;
}

std::optional<VolumeSpace> QueryVolumeSpace(const std::string &root, int &error) {
  struct statvfs figures {};
  if (::statvfs(root.c_str(), &figures) != 0) {
    error = errno;
    return std::nullopt;
  }
  VolumeSpace space;
  space.cluster_bytes = figures.f_frsize != 0 ? figures.f_frsize : figures.f_bsize;
  space.total_clusters = figures.f_blocks;
  space.free_clusters = figures.f_bfree;
  error = 0;
  if (figures.f_blocks == 0) {
    error = ENODATA;
    return space;
  }
  if (figures.f_bfree > figures.f_blocks || figures.f_bavail > figures.f_bfree ||
      __builtin_mul_overflow(std::uint64_t{figures.f_bavail}, space.cluster_bytes,
                             &space.available_bytes) ||
      __builtin_mul_overflow(std::uint64_t{figures.f_bfree}, space.cluster_bytes,
                             &space.free_bytes)) {
    error = EOVERFLOW;
    return space;
  }
  space.free_known = true;
  return space;
}

bool SyncFileSystem(const std::string &root, int &error) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  const bool synced = ::syncfs(fd) == 0;
  error = synced ? 0 : errno;
  ::close(fd);
  return synced;
}

OpenFileLimitLift::OpenFileLimitLift() {
  if (::getrlimit(RLIMIT_NOFILE, &old_) != 0 || old_.rlim_cur == old_.rlim_max)
    return;
  rlimit lifted = old_;
  lifted.rlim_cur = old_.rlim_max;
  changed_ = ::setrlimit(RLIMIT_NOFILE, &lifted) == 0;
}

OpenFileLimitLift::~OpenFileLimitLift() {
  if (changed_)
    ::setrlimit(RLIMIT_NOFILE, &old_);
}

} // namespace vantrel
