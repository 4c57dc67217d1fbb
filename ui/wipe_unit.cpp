#include "ui/wipe_unit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "engine/drive_list.h"
#include "engine/host.h"
#include "engine/ntfs_mft.h"
#include "engine/records.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"
#include "platform/erase_files.h"
#include "platform/letter_table.h"
#include "platform/mount_points.h"

namespace vantrel {

std::int64_t TipBytesTotal = 0;
std::int64_t TipBytesDone = 0;
std::uint32_t TipFileCount = 0;
std::int32_t TipClusterSize = 0;

namespace {

// Clusters per write of the large free-space fill.
constexpr std::uint64_t kLargeFillClusters = 256;
// Chunks of the large fill between two progress updates; files between two updates of the
// directory-entry and cluster-tip progress.
constexpr std::int64_t kChunksPerProgress = 10;
constexpr std::int64_t kFilesPerProgress = 500;
// Files of the directory-entry fill between two looks at the MFT's size.
constexpr std::int64_t kFilesPerMftQuery = 20;
// Alignment of the pattern buffers, enough for unbuffered writes.
constexpr std::size_t kPatternAlignment = 4096;

void Pump() { CurrentHost().pump(); }
void Progress(std::int64_t position) {
  CurrentHost().set_progress(static_cast<int>(position), 100);
}
void LogLine(const std::string &text) { out_text(text, kPlain, false); }
void LogError(int error, const std::string &path) {
  out_text(LangText(msg::kError) + std::to_string(error) + " " + path, kError, false);
}

std::string Digits(std::int64_t value, int width) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%0*lld", width, static_cast<long long>(value));
  return text.data();
}

// ---- Pattern buffers ------------------------------------------------------------------------

struct FreeAligned {
  void operator()(std::byte *buffer) const { std::free(buffer); }
};
using PatternBuffer = std::unique_ptr<std::byte, FreeAligned>;

// WipePatterns: 0x00, 0xFF and random bytes; patterns_ready tells whether they are filled.
std::array<PatternBuffer, 3> WipePatterns;
bool patterns_ready = false;

std::mt19937 &PatternRandom() {
  static std::mt19937 random(static_cast<std::mt19937::result_type>(
      std::chrono::system_clock::now().time_since_epoch().count()));
  return random;
}

bool PreparePatterns() {
  if (patterns_ready)
    return true;
  for (PatternBuffer &buffer : WipePatterns) {
    buffer.reset(
        static_cast<std::byte *>(std::aligned_alloc(kPatternAlignment, kWipePatternBytes)));
    if (!buffer) {
      for (PatternBuffer &allocated : WipePatterns)
        allocated.reset();
      return false;
    }
  }
  std::fill_n(WipePatterns[0].get(), kWipePatternBytes, std::byte{0x00});
  std::fill_n(WipePatterns[1].get(), kWipePatternBytes, std::byte{0xFF});
  std::uniform_int_distribution<int> byte_value(0, 255);
  std::byte *random = WipePatterns[2].get();
  for (std::size_t i = 0; i < kWipePatternBytes; ++i)
    random[i] = static_cast<std::byte>(byte_value(PatternRandom()));
  patterns_ready = true;
  return true;
}

// Writes length bytes from the start of pattern in pieces of at most 1 MiB.
bool WritePattern(int fd, const std::byte *pattern, std::int64_t length) {
  std::int64_t left = length;
  while (left > 0) {
    const auto piece = static_cast<std::size_t>(
        std::min<std::int64_t>(left, static_cast<std::int64_t>(kWipePieceBytes)));
    const std::int64_t written = WriteAtPosition(fd, std::span(pattern, piece));
    if (written <= 0) {
      if (written == 0)
        errno = ENOSPC;
      return false;
    }
    left -= written;
    const int error = errno;
    Pump();
    errno = error;
  }
  return true;
}

// ---- Folders of the directory-entry fill ------------------------------------------------------

bool RemoveTree(const std::string &path, std::error_code &error) {
  try {
    std::filesystem::remove_all(path, error);
  } catch (const std::exception &) {
    error = std::make_error_code(std::errc::io_error);
  }
  return !error;
}

bool PathExists(const std::string &path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// The TMPDIR folders made so far. Whatever is still listed when the list goes away (a stop,
// an error, an early return) is removed then.
class TmpFolders {
public:
  TmpFolders() = default;
  TmpFolders(const TmpFolders &) = delete;
  TmpFolders &operator=(const TmpFolders &) = delete;
  ~TmpFolders() {
    for (const std::string &folder : folders_)
      Remove(folder);
  }

  void Add(std::string folder) { folders_.push_back(std::move(folder)); }

  // Removes every folder with its files, moving the progress from its position p0 to 100.
  void RemoveAll(std::int64_t p0) {
    const auto n = static_cast<std::int64_t>(folders_.size());
    for (std::int64_t i = 0; i < n; ++i) {
      const std::string &folder = folders_[static_cast<std::size_t>(i)];
      if (PathExists(folder)) {
        Progress(p0 + (100 - p0) * (i + 1) / n);
        Remove(folder);
      }
      Pump();
    }
    folders_.clear();
  }

private:
  static void Remove(const std::string &folder) {
    std::error_code error;
    if (!RemoveTree(folder, error))
      LogError(error.value(), folder);
  }

  std::vector<std::string> folders_;
};

// Makes folder (removing a leftover of that name first) and hides it; false when it cannot be
// made.
bool MakeTmpFolder(const std::string &folder) {
  if (PathExists(folder))
    DeletePath(folder);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error)
    return false;
  SetHiddenAttribute(folder);
  return true;
}

bool CreateEmptyFile(const std::string &path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  ::close(fd);
  return true;
}

// ---- Cluster tips -------------------------------------------------------------------------

struct TipWalk {
  dev_t device = 0;
  std::set<std::pair<dev_t, ino_t>> walked;
};

std::string WithoutTrailingSlash(const std::string &folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

// The names in folder, when it is a real folder (not a link) of the walk's file system that
// has not been walked yet.
std::optional<std::vector<std::string>> FolderNames(TipWalk &walk, const std::string &folder) {
  const int fd =
      ::open(WithoutTrailingSlash(folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_dev != walk.device ||
      !walk.walked.emplace(status.st_dev, status.st_ino).second) {
    ::close(fd);
    return std::nullopt;
  }
  DIR *listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (const dirent *entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..")
      names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

void UpdateTipProgress() {
  if (TipFileCount % kFilesPerProgress != 0)
    return;
  if (TipBytesTotal <= 0) {
    Progress(100);
    return;
  }
  const double share = static_cast<double>(TipBytesDone) / static_cast<double>(TipBytesTotal);
  Progress(std::min<std::int64_t>(100, std::llround(share * 100)));
}

// One regular file of the walk: its tip is wiped unless its data is compressed, encrypted or
// sparse; a read-only file is made writable for the wipe and read-only again afterwards.
void HandleTipFile(const std::string &path, std::int64_t size) {
  const auto attributes = ReadDosAttributes(path);
  if (attributes && (attributes->bits & (kDosCompressed | kDosEncrypted | kDosSparse)) == 0) {
    ++TipFileCount;
    if (attributes->bits & kDosReadOnly) {
      WriteDosAttributes(path, NormalAttributes(*attributes));
      WipeClusterTip(path, size);
      WriteDosAttributes(path, *attributes);
    } else {
      WipeClusterTip(path, size);
    }
  }
  TipBytesDone += size;
  UpdateTipProgress();
}

void WalkFolder(TipWalk &walk, const std::string &folder) {
  const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
  const auto names = FolderNames(walk, prefix);
  if (!names)
    return;
  for (const std::string &name : *names) {
    if (StopRequested)
      break;
    Pump();
    const std::string path = prefix + name;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
      continue;
    if (S_ISDIR(status.st_mode))
      WalkFolder(walk, path + "/");
    else if (S_ISREG(status.st_mode) && status.st_dev == walk.device)
      HandleTipFile(path, status.st_size);
  }
}

// ---- Free space ---------------------------------------------------------------------------

// Bytes written by the fill and the progress they make of the free space met at the start.
class FillProgress {
public:
  explicit FillProgress(std::uint64_t free_bytes) : free_(free_bytes) {}
  void Add(std::uint64_t bytes) {
    written_ += bytes;
    if (++writes_ % kChunksPerProgress == 0 && free_ > 0)
      Progress(static_cast<std::int64_t>(std::min<std::uint64_t>(written_ * 100 / free_, 100)));
  }

private:
  std::uint64_t free_;
  std::uint64_t written_ = 0;
  std::int64_t writes_ = 0;
};

// Large fill: chunks of 256 clusters, unbuffered, until the drive refuses one.
void LargeFill(int fd, std::uint64_t cluster, FillProgress &progress) {
  const std::uint64_t chunk = kLargeFillClusters * cluster;
  while (chunk > cluster && !StopRequested) {
    Pump();
    if (!OverwriteRegion(fd, static_cast<std::int64_t>(chunk)))
      return;
    progress.Add(chunk);
  }
}

// DELTEMP00001 takes the clusters the large fill left: pieces of 128 clusters, halved at each
// refusal down to one cluster, so only the last partial cluster and the free MFT records are
// left to the small fill.
void ClusterFill(int fd, std::uint64_t cluster, FillProgress &progress) {
  std::uint64_t clusters = kLargeFillClusters / 2;
  while (clusters >= 1 && !StopRequested) {
    Pump();
    const std::uint64_t piece = clusters * cluster;
    if (OverwriteRegion(fd, static_cast<std::int64_t>(piece)))
      progress.Add(piece);
    else
      clusters /= 2;
  }
}

// Small fill: numbered files, each grown by the largest size that still fits, one byte less
// after each refusal, until not one byte fits in a new file.
void SmallFill(const std::string &root, std::vector<DeleteOnCloseFile> &files) {
  std::int64_t size = 4096;
  std::int64_t n = 0;
  while (!StopRequested) {
    Pump();
    ++n;
    int error = 0;
    DeleteOnCloseFile file(root + Digits(n, 12), DeleteOnCloseFile::Creation::kNew, 0, error);
    if (!file.IsOpen())
      return;
    files.push_back(std::move(file));
    const int fd = files.back().fd();
    std::int64_t m = size;
    bool wrote = false;
    while (m > 0 && !StopRequested) {
      Pump();
      if (OverwriteRegion(fd, m)) {
        size = m;
        wrote = true;
      } else {
        --m;
      }
    }
    if (!wrote)
      return;
  }
}

} // namespace

// ---- Public routines ----------------------------------------------------------------------

std::optional<std::string> DriveRoot(char letter, std::string &reason) {
  const std::string drive =
      std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))) + ":\\";
  const LetterEntry *entry = FindLetter(letter);
  if (entry == nullptr) {
    reason = LangText(msg::kDriveNotKnown) + drive;
    return std::nullopt;
  }
  if (auto refusal = ReadOnlyRefusal(letter)) {
    reason = std::move(*refusal);
    return std::nullopt;
  }
  auto mount_point = FindMountPoint(entry->where, ReadMountTable());
  if (!mount_point) {
    const std::string source = entry->where.memory ? "memory" : entry->where.source;
    reason = LangText(msg::kDriveNotMounted) + drive + " (" + source + ")";
    return std::nullopt;
  }
  if (!mount_point->ends_with('/'))
    *mount_point += '/';
  return mount_point;
}

bool OverwriteRegion(int fd, std::int64_t length) {
  if (!PreparePatterns()) {
    errno = ENOMEM;
    return false;
  }
  for (std::size_t pass = 0; pass < WipePatterns.size(); ++pass) {
    Pump();
    if (pass > 0 && ::lseek(fd, -length, SEEK_CUR) < 0)
      return false;
    if (!WritePattern(fd, WipePatterns[pass].get(), length))
      return false;
  }
  return true;
}

bool DeletePath(const std::string &path) {
  std::error_code error;
  return RemoveTree(path, error);
}

std::optional<NtfsVolumeData> QueryNtfsVolumeData(const std::string &root, char letter) {
  int error = 0;
  if (!SyncFileSystem(root, error))
    return std::nullopt;
  NtfsVolume volume;
  if (!volume.OpenLetter(letter) || !volume.LoadMft())
    return std::nullopt;
  const auto data = FindAttribute(volume.MftRecord0, kAttrData, 0);
  if (!data)
    return std::nullopt;
  const auto valid_length = data->InitializedSize();
  if (!valid_length || *valid_length < 0 || volume.MftRecordSize <= 0)
    return std::nullopt;
  return NtfsVolumeData{volume.MftRecordSize, *valid_length};
}

bool EraseDirectoryEntries(const std::string &root, char letter) {
  const LetterEntry *entry = FindLetter(letter);
  if (entry == nullptr || entry->file_system_name != "NTFS") {
    LogLine(LangText(msg::kNotNtfs));
    return false;
  }
  auto data = QueryNtfsVolumeData(root, letter);
  if (!data) {
    Progress(100);
    return false;
  }
  const std::int64_t start = data->mft_valid_data_length;
  const std::int64_t records = std::max<std::int64_t>(1, start / data->bytes_per_record);
  Progress(0);
  std::int64_t c = 0;
  std::int64_t d = 0;
  std::int64_t position = 0;
  std::string folder;
  TmpFolders folders;
  for (;;) {
    Pump();
    if (c % kFilesPerTmpFolder == 0) {
      folder = root + "TMPDIR" + Digits(d++, 6);
      if (!MakeTmpFolder(folder))
        break;
      folders.Add(folder);
    }
    if (!CreateEmptyFile(folder + "/" + Digits(c, 12)))
      break;
    ++c;
    if (c % kFilesPerProgress == 0) {
      position = std::min<std::int64_t>(50, c * kFilesPerTmpFolder / records);
      Progress(position);
    }
    if (c % kFilesPerMftQuery == 0)
      data = QueryNtfsVolumeData(root, letter);
    if (!data || data->mft_valid_data_length > start || StopRequested)
      break;
  }
  const bool result = data && data->mft_valid_data_length > start;
  folders.RemoveAll(position);
  Progress(100);
  return result;
}

void EraseClusterTips(const std::string &root, std::int32_t cluster_size,
                      std::int64_t bytes_in_use) {
  TipBytesTotal = bytes_in_use;
  TipBytesDone = 0;
  TipFileCount = 0;
  TipClusterSize = cluster_size;
  Progress(0);
  WalkClusterTips(root);
  Progress(100);
}

void WalkClusterTips(const std::string &folder) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0)
    return;
  TipWalk walk;
  walk.device = status.st_dev;
  WalkFolder(walk, folder);
}

void WipeClusterTip(const std::string &path, std::int64_t size) {
  const int fd = OpenWriteThrough(path);
  if (fd < 0) {
    LogError(errno, path);
    return;
  }
  const auto times = ReadFileTimes(fd);
  const std::int64_t cluster = TipClusterSize;
  const std::int64_t tip = cluster > 0 && size >= 0 ? cluster - size % cluster : 0;
  const off_t end = ::lseek(fd, 0, SEEK_END);
  // A file without a tip is left exactly as it was: not even its times are set.
  if (tip > 0 && tip < cluster && end >= 0) {
    const bool overwritten = OverwriteRegion(fd, tip);
    const int error = errno;
    // Back to the length met at the start, also after a write that was refused half-way.
    if (::ftruncate(fd, end) != 0 || !overwritten)
      LogError(overwritten ? errno : error, path);
    if (times)
      RestoreFileTimes(fd, *times);
  }
  ::close(fd);
}

bool EraseFreeSpace(const std::string &root) {
  int error = 0;
  const auto space = QueryVolumeSpace(root, error);
  if (!space || space->cluster_bytes == 0) {
    LogLine(LangText(msg::kNoClusterSize) + std::to_string(error));
    return false;
  }
  if (!space->free_known) {
    LogLine(LangText(msg::kNoFreeSpaceAmount) + std::to_string(error));
    return false;
  }
  if (space->available_bytes != space->free_bytes) {
    LogLine(LangText(msg::kQuotaLimit));
    return false;
  }
  const OpenFileLimitLift lift;
  {
    DeleteOnCloseFile large(root + "DELTEMP00000", DeleteOnCloseFile::Creation::kReplace, O_DIRECT,
                            error);
    if (!large.IsOpen()) {
      LogLine(LangText(msg::kNoCleanupFile) + std::to_string(error));
      return false;
    }
    Progress(0);
    patterns_ready = false;
    FillProgress progress(space->free_bytes);
    LargeFill(large.fd(), space->cluster_bytes, progress);
    std::optional<DeleteOnCloseFile> clusters;
    if (!StopRequested) {
      clusters.emplace(root + "DELTEMP00001", DeleteOnCloseFile::Creation::kNew, O_DSYNC, error);
      if (clusters->IsOpen())
        ClusterFill(clusters->fd(), space->cluster_bytes, progress);
    }
    std::vector<DeleteOnCloseFile> small;
    SmallFill(root, small);
  }
  Progress(100);
  return true;
}

} // namespace vantrel
