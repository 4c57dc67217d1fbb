#pragma once
// File operations of the cleaning routines on a mounted volume: DOS attributes and times as
// the mounted driver keeps them, write-through and unbuffered writes, files that vanish when
// closed, and the volume's free-space figures.
#include <sys/resource.h>
#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vantrel {

// DOS attribute bits as FAT and NTFS keep them.
inline constexpr std::uint32_t kDosReadOnly = 0x1;
inline constexpr std::uint32_t kDosHidden = 0x2;
inline constexpr std::uint32_t kDosNormal = 0x80;
inline constexpr std::uint32_t kDosSparse = 0x200;
inline constexpr std::uint32_t kDosCompressed = 0x800;
inline constexpr std::uint32_t kDosEncrypted = 0x4000;

// Where a file's attributes live: the NTFS drivers' attribute extended attribute, the FAT
// driver's attribute control, or (any other driver) the permission bits alone.
enum class AttributeStore { kNtfsXattr, kFatIoctl, kPermissions };

struct DosAttributes {
  std::uint32_t bits = 0; // for kPermissions: read-only, compressed and encrypted only
  AttributeStore store = AttributeStore::kPermissions;
  mode_t mode = 0; // the permission bits, restored for kPermissions
};

// The attributes of path; a symbolic link is not followed (its own attributes are read).
std::optional<DosAttributes> ReadDosAttributes(const std::string &path);
// Writes attributes back the way they were read; false when the driver refuses.
bool WriteDosAttributes(const std::string &path, const DosAttributes &attributes);
// attributes with only "normal" left: writable, nothing hidden, nothing read-only.
DosAttributes NormalAttributes(const DosAttributes &attributes);
// Adds the hidden attribute where the driver keeps one; false where it cannot.
bool SetHiddenAttribute(const std::string &path);

// The times of an open file: last access and last write, and the creation time where the
// driver exposes it (the NTFS drivers, as raw NTFS time).
struct FileTimes {
  timespec access{};
  timespec modify{};
  std::optional<std::array<std::byte, 8>> creation;
};
std::optional<FileTimes> ReadFileTimes(int fd);
// Sets the times back; false when the driver refuses any of them.
bool RestoreFileTimes(int fd, const FileTimes &times);

// Opens an existing regular file for reading and writing, write-through, never through a
// symbolic link and never blocking on a special file; -1 with errno set otherwise.
int OpenWriteThrough(const std::string &path);

// A file on the volume that disappears when it is closed: its name is removed right after it
// is created. When the driver refuses to remove a name of an open file, the name is removed
// after the close instead.
class DeleteOnCloseFile {
public:
  enum class Creation { kReplace, kNew };
  // extra_flags: O_DIRECT (dropped when the driver refuses it), O_DSYNC, ... On failure the
  // file is not open and error holds the system's error code.
  DeleteOnCloseFile(const std::string &path, Creation creation, int extra_flags, int &error);
  ~DeleteOnCloseFile();
  DeleteOnCloseFile(DeleteOnCloseFile &&other) noexcept;
  DeleteOnCloseFile &operator=(DeleteOnCloseFile &&) = delete;
  DeleteOnCloseFile(const DeleteOnCloseFile &) = delete;
  DeleteOnCloseFile &operator=(const DeleteOnCloseFile &) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

private:
  int fd_ = -1;
  std::string leftover_; // name still to remove after the close
};

// One write at the file position. A file opened unbuffered whose driver refuses an unbuffered
// write is switched to buffered writes and the write is made again. Yields the bytes written,
// -1 with errno set.
std::int64_t WriteAtPosition(int fd, std::span<const std::byte> bytes);

// Free-space figures of the mounted volume at root.
struct VolumeSpace {
  std::uint64_t cluster_bytes = 0; // the fundamental block size
  std::uint64_t total_clusters = 0;
  std::uint64_t free_clusters = 0;
  std::uint64_t available_bytes = 0; // free to this user
  std::uint64_t free_bytes = 0;      // free in all
  // The free figures could be read: the file system reports its blocks, and free counts that
  // fit them in bytes (pseudo file systems and some FUSE ones report no blocks at all).
  bool free_known = false;
};
// The figures, or none with error set to the system's error code when not even the block size
// can be read. When only the free figures cannot be read, free_known is false and error says
// why (ENODATA: no blocks reported; EOVERFLOW: counts that do not fit or contradict).
std::optional<VolumeSpace> QueryVolumeSpace(const std::string &root, int &error);

// Flushes the file system mounted at root to its device; false with error set otherwise.
bool SyncFileSystem(const std::string &root, int &error);

// Lifts this process's limit of open files to its ceiling while it lives; the old limit comes
// back afterwards.
class OpenFileLimitLift {
public:
  OpenFileLimitLift();
  ~OpenFileLimitLift();
  OpenFileLimitLift(const OpenFileLimitLift &) = delete;
  OpenFileLimitLift &operator=(const OpenFileLimitLift &) = delete;

private:
  rlimit old_{};
  bool changed_ = false;
};

} // namespace vantrel
