#pragma once
// The erase routines of the cleaning dialog. They work through the file system of a mounted
// drive: free MFT records are taken by empty files, cluster tips and free space are
// overwritten with zeros, 0xFF bytes and random bytes. They report through the host seam
// (the cleaning dialog while it runs them), pump it while they work and leave their loops
// when StopRequested is set. Plain C++: no Qt.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vantrel {

// Bytes of each pattern buffer, and the largest piece one write takes from a buffer.
inline constexpr std::size_t kWipePatternBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kWipePieceBytes = 1024 * 1024;
// Empty files per TMPDIR folder of EraseDirectoryEntries.
inline constexpr std::int64_t kFilesPerTmpFolder = 3000;

// Counters of the cluster-tip walk (they live for one EraseClusterTips).
extern std::int64_t TipBytesTotal;
extern std::int64_t TipBytesDone;
extern std::uint32_t TipFileCount;
extern std::int32_t TipClusterSize;

// The root of a drive for the erase routines: the mount point of its volume, ending in "/".
// None when the drive's volume is not mounted; reason then says why, as a log line.
std::optional<std::string> DriveRoot(char letter, std::string &reason);

// Writes length bytes at the file position three times (0x00, 0xFF, random), in pieces of at
// most 1 MiB, moving back between passes. True when every write was taken; the region then
// holds the random bytes and the position is at its end. On false errno tells why.
bool OverwriteRegion(int fd, std::int64_t length);

// Removes a file or a folder with everything in it (a symbolic link itself, never its
// target); true when nothing of it is left.
bool DeletePath(const std::string &path);

// NTFS figures the directory-entry erase watches: bytes per MFT record and the valid data
// length of the MFT, read from the volume itself after the mounted file system is flushed.
struct NtfsVolumeData {
  std::int32_t bytes_per_record = 0;
  std::int64_t mft_valid_data_length = 0;
};
std::optional<NtfsVolumeData> QueryNtfsVolumeData(const std::string &root, char letter);

// Fills every free MFT record of the NTFS drive of letter (mounted at root) with empty files
// in hidden TMPDIR folders until the MFT has to grow, then removes them. True when the MFT
// grew (every free record was used).
bool EraseDirectoryEntries(const std::string &root, char letter);

// Overwrites the slack after the end of every file below root up to the end of its last
// cluster, keeping each file's length, times and attributes.
void EraseClusterTips(const std::string &root, std::int32_t cluster_size,
                      std::int64_t bytes_in_use);
// The walk of EraseClusterTips below folder. Symbolic links are never followed, a folder
// already walked and a folder of another file system are skipped.
void WalkClusterTips(const std::string &folder);
// Overwrites the tip of one file of size bytes and sets its length and times back.
void WipeClusterTip(const std::string &path, std::int64_t size);

// Fills the free space of the drive mounted at root with files that vanish when closed, down
// to the last byte that fits, then closes them. True when the fill ran (also when it ended on
// a full drive or a stop), false when it could not start (the reason is logged).
bool EraseFreeSpace(const std::string &root);

} // namespace vantrel
