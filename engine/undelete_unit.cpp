#include "engine/undelete_unit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "engine/data_sink.h"
#include "engine/drive_list.h"
#include "engine/exfat_unit.h"
#include "engine/fat_unit.h"
#include "engine/host.h"
#include "engine/ntfs_unit.h"
#include "engine/restore_run.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"
#include "platform/letter_table.h"

namespace vantrel {

std::string SaveFolder;

namespace {

constexpr std::size_t kMaxComponentBytes = 255; // NAME_MAX of Linux file systems

bool IsFat(std::string_view file_system) { return file_system == "FAT32" || file_system == "FAT"; }

// Identity of a found record, stable across the sort of the catalogue.
using RecordKey =
    std::tuple<std::int32_t, std::int32_t, std::int64_t, std::int64_t, std::int32_t, std::string>;

RecordKey KeyOf(const FoundFile &file) {
  return {file.DriveIndex,   file.EntryNo,     file.StartCluster,
          file.EntryCluster, file.EntryOffset, file.Name};
}

// Destination paths handed out in the current restore run, and the record that got each.
std::unordered_map<std::string, RecordKey> &RunNames() {
  static std::unordered_map<std::string, RecordKey> names;
  return names;
}

// The holder of a folder's path among the run's names: no record has drive index -1.
const RecordKey kFolderOfRun{-1, -1, -1, -1, -1, std::string()};

// A destination folder resolved in this run for a folder path of the disk; made_in_run when
// this run created it, so that nothing but the run's own files and folders can be in it.
struct RunFolder {
  std::filesystem::path path;
  bool made_in_run = false;
};

// The run's destination folders, by SaveFolder and the disk's folder path.
std::unordered_map<std::string, RunFolder> &RunFolders() {
  static std::unordered_map<std::string, RunFolder> folders;
  return folders;
}

// Cuts text to at most bytes bytes without splitting a UTF-8 sequence.
std::string CutBytes(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes)
    return std::string(text);
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return std::string(text.substr(0, end));
}

// name with " (n)" before its extension.
std::string NumberedName(const std::string &name, int n) {
  const auto dot = name.rfind('.');
  const bool has_extension = dot != std::string::npos && dot > 0;
  const std::string stem = has_extension ? name.substr(0, dot) : name;
  const std::string extension = has_extension ? name.substr(dot) : "";
  const std::string suffix = " (" + std::to_string(n) + ")" + extension;
  return CutBytes(stem, kMaxComponentBytes - std::min(suffix.size(), kMaxComponentBytes)) + suffix;
}

// The path's folders below the drive ("C:\Docs\Old\" → {"Docs", "Old"}), each made safe.
std::vector<std::string> RelativeFolders(const std::string &path) {
  std::vector<std::string> folders;
  std::size_t start = path.size() >= 3 ? 3 : path.size();
  while (start < path.size()) {
    auto end = path.find('\\', start);
    if (end == std::string::npos)
      end = path.size();
    if (end > start)
      folders.push_back(SafeComponent(std::string_view(path).substr(start, end - start)));
    start = end + 1;
  }
  return folders;
}

// What lies at path, without following a link.
std::filesystem::file_type TypeAt(const std::filesystem::path &path) {
  std::error_code ignored;
  return std::filesystem::symlink_status(path, ignored).type();
}

// A restored file may be created at path, or replace what is there: nothing, or a regular
// file. A folder, a link or a device or pipe there is never written through.
bool FileMayGoAt(const std::filesystem::path &path) {
  const auto type = TypeAt(path);
  return type == std::filesystem::file_type::not_found ||
         type == std::filesystem::file_type::regular;
}

// The folder name below parent for a folder of the disk: numbered when something other than
// a folder (a file restored earlier, a link) has the name already, or a file of this run was
// given it. missing tells whether the folder is still to be made.
std::filesystem::path FolderBelow(const std::filesystem::path &parent, const std::string &name,
                                  bool &missing) {
  for (int n = 1;; ++n) {
    const auto candidate = parent / (n == 1 ? name : NumberedName(name, n));
    const auto given = RunNames().find(candidate.string());
    if (given != RunNames().end() && given->second != kFolderOfRun)
      continue;
    const auto type = TypeAt(candidate);
    missing = type == std::filesystem::file_type::not_found;
    if (missing || type == std::filesystem::file_type::directory)
      return candidate;
  }
}

// folder/name, as path's operator/ forms it for a name without separators, without parsing
// the folder again for every file.
std::string Joined(const std::filesystem::path &folder, const std::string &name) {
  std::string full = folder.native();
  if (!full.empty() && full.back() != '/')
    full += '/';
  return full += name;
}

// The file's own name for this run: numbered when another record took it already, or when
// something that must not be replaced has it (in a folder made by this run, only the run's
// own files and folders can be there).
std::string UniqueInRun(const RunFolder &folder, const std::string &name, const RecordKey &key) {
  auto &names = RunNames();
  for (int n = 1;; ++n) {
    const std::string full = Joined(folder.path, n == 1 ? name : NumberedName(name, n));
    const auto found = names.find(full);
    if (found == names.end() && (folder.made_in_run || FileMayGoAt(full))) {
      names.emplace(full, key);
      return full;
    }
    if (found != names.end() && found->second == key)
      return full;
  }
}

// The folder restores go to: SaveFolder, or the working folder when none is set.
std::string SaveRoot() { return SaveFolder.empty() ? "." : SaveFolder; }

// The owners of the run's destination folders, looked up once per folder and run.
std::unordered_map<std::string, std::optional<FileOwner>> &RunOwners() {
  static std::unordered_map<std::string, std::optional<FileOwner>> owners;
  return owners;
}

} // namespace

std::optional<FileOwner> RestoredFileOwner() {
  if (::geteuid() != 0)
    return std::nullopt;
  const std::string root = SaveRoot();
  if (const auto known = RunOwners().find(root); known != RunOwners().end())
    return known->second;
  struct stat info {};
  std::optional<FileOwner> owner;
  if (::stat(root.c_str(), &info) == 0 && info.st_uid != 0)
    owner = FileOwner{info.st_uid, info.st_gid};
  RunOwners().emplace(root, owner);
  return owner;
}

namespace {

// The destination folder of a folder path of the disk, resolved component by component; with
// create, the folders that are missing are made and the result is kept for the run.
RunFolder FolderOf(const std::string &disk_path, bool create) {
  const std::string root = SaveRoot();
  const std::string run_key = root + '\n' + disk_path;
  if (const auto held = RunFolders().find(run_key); held != RunFolders().end())
    return held->second;
  RunFolder folder{std::filesystem::path(root), false};
  std::vector<std::filesystem::path> missing;
  for (const std::string &component : RelativeFolders(disk_path)) {
    bool is_missing = false;
    folder.path = FolderBelow(folder.path, component, is_missing);
    if (is_missing)
      missing.push_back(folder.path);
  }
  if (!create)
    return folder;
  std::error_code error; // a folder that cannot be made shows as the file's create error
  std::filesystem::create_directories(folder.path, error);
  if (error)
    return folder;
  folder.made_in_run = !missing.empty() && missing.back() == folder.path;
  if (const auto owner = RestoredFileOwner())
    for (const auto &made : missing)
      static_cast<void>(::chown(made.c_str(), owner->user, owner->group));
  for (const auto &made : missing)
    RunNames().emplace(made.string(), kFolderOfRun);
  RunFolders().emplace(run_key, folder);
  return folder;
}

} // namespace

std::string SafeComponent(std::string_view name) {
  // "", "." and ".." name no file of their own; a leading "_" makes them one. The characters
  // replaced below never form such a name, so the disk's name decides.
  std::string safe = name.empty() || name == "." || name == ".." ? "_" : "";
  safe.reserve(safe.size() + name.size());
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    safe += (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\') ? '_' : c;
  }
  if (safe.size() > kMaxComponentBytes) {
    const auto dot = safe.rfind('.');
    const std::string extension =
        dot != std::string::npos && safe.size() - dot <= 16 ? safe.substr(dot) : "";
    safe = CutBytes(safe, kMaxComponentBytes - extension.size()) + extension;
  }
  return safe;
}

void BeginRestoreRun() {
  RunNames().clear();
  RunFolders().clear();
  RunOwners().clear();
  HoldFatReaders(true);
  HoldNtfsVolume(true);
  HoldExfatVolume(true);
}

void EndRestoreRun() {
  RunNames().clear();
  RunFolders().clear();
  RunOwners().clear();
  HoldFatReaders(false);
  HoldNtfsVolume(false);
  HoldExfatVolume(false);
}

std::string DestinationPath(const FoundFile &file, bool keep, bool create_folders) {
  const RunFolder folder = keep ? FolderOf(file.Path, create_folders)
                                : RunFolder{std::filesystem::path(SaveRoot()), false};
  return UniqueInRun(folder, SafeComponent(file.Name), KeyOf(file));
}

std::int8_t RoundedShare(std::uint64_t k, std::uint64_t n) {
  const std::uint64_t quotient = k * 100 / n;
  const std::uint64_t twice_remainder = (k * 100 % n) * 2;
  const bool up = twice_remainder > n || (twice_remainder == n && (quotient & 1));
  return static_cast<std::int8_t>(quotient + (up ? 1 : 0));
}

RestoreOutcome RestoreInto(const std::string &path, std::int64_t size, int stop_kind,
                           const std::function<DataCopy(DataSink &sink)> &copy) {
  if (RestoreRunTakes(size)) {
    std::vector<std::byte> data;
    MemorySink sink(data, static_cast<std::size_t>(size));
    const DataCopy copied = copy(sink);
    HandToRestoreRun(path, std::move(data), copied.complete, stop_kind);
    return copied.complete ? RestoreOutcome::kRestored : RestoreOutcome::kPartlyRestored;
  }
  WaitForRestoreRunWrites(path);
  std::string error;
  const int fd = CreateDestinationFile(path, error);
  if (fd < 0) {
    out_text(LangText(msg::kError) + error, kError, false);
    return RestoreOutcome::kNotRestored;
  }
  FileSink sink(fd);
  const DataCopy copied = copy(sink);
  ::close(fd);
  if (copied.write_error != 0)
    return ReportWriteFailure(copied.write_error, path);
  return ReportRestored(path, copied.complete, stop_kind);
}

void ShowRestoreProgress() {
  if (BytesTotal <= 0)
    return;
  const double share = static_cast<double>(BytesDone) / static_cast<double>(BytesTotal) * 100.0;
  CurrentHost().set_progress(static_cast<int>(std::lround(share)), 100);
}

int CreateDestinationFile(const std::string &path, const std::optional<FileOwner> &owner,
                          std::string &error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0)
    error = std::strerror(errno);
  else if (owner)
    static_cast<void>(::fchown(fd, owner->user, owner->group));
  return fd;
}

int CreateDestinationFile(const std::string &path, std::string &error) {
  return CreateDestinationFile(path, RestoredFileOwner(), error);
}

std::int32_t ScanVolume() {
  if (CurrentDrive().Locked) {
    const LetterEntry *entry = FindLetter(CurrentDrive().Letter);
    out_text(LangText(msg::kNeedsRights) + (entry != nullptr ? entry->where.source : ""), kError,
             false);
    return 0;
  }
  const std::string &file_system = CurrentDrive().FileSystem;
  if (IsFat(file_system))
    return ScanFatVolume();
  if (file_system == "NTFS")
    return ScanNtfsVolume();
  if (file_system == "exFAT")
    return ScanExfatVolume();
  return 0;
}

std::int32_t DriveOfFile(const FoundFile &file) {
  if (!file.Volume)
    return -1;
  for (std::size_t i = 0; i < Drives.size(); ++i)
    if (Drives[i].Volume && *Drives[i].Volume == *file.Volume &&
        Drives[i].FileSystem == file.FileSystem)
      return static_cast<std::int32_t>(i);
  return -1;
}

std::optional<FoundFile> BoundToItsDrive(const FoundFile &file) {
  const std::int32_t drive = DriveOfFile(file);
  if (drive < 0)
    return std::nullopt;
  FoundFile bound = file;
  bound.DriveIndex = drive;
  bound.DriveLetter = Drives[static_cast<std::size_t>(drive)].Letter;
  return bound;
}

RestoreOutcome RestoreFile(const FoundFile &file, bool keep) {
  if (!IsFat(file.FileSystem) && file.FileSystem != "NTFS" && file.FileSystem != "exFAT")
    return ReportNotRestored(msg::kNotSupported, DestinationPath(file, keep, false),
                             RestoreOutcome::kRefused);
  const std::optional<FoundFile> bound = BoundToItsDrive(file);
  if (!bound)
    return ReportNotRestored(msg::kDriveGone, DestinationPath(file, keep, false));
  ScanDrive = bound->DriveIndex;
  const std::string path = DestinationPath(*bound, keep, true);
  const bool lost = file.Origin != FileOrigin::kEntry;
  if (IsFat(file.FileSystem))
    return lost ? RestoreLostFatFile(*bound, path) : RestoreFatFile(*bound, path);
  if (file.FileSystem == "exFAT")
    return RestoreExfatFile(*bound, path);
  if (file.Origin == FileOrigin::kCarved)
    return RestoreCarvedNtfsFile(*bound, path);
  return lost ? RestoreLostNtfsFile(*bound, path) : RestoreNtfsFile(*bound, path);
}

RestoreOutcome ReadFileData(const FoundFile &file, std::size_t limit, std::vector<std::byte> &out) {
  out.clear();
  const std::optional<FoundFile> bound = BoundToItsDrive(file);
  if (!bound ||
      (!IsFat(file.FileSystem) && file.FileSystem != "NTFS" && file.FileSystem != "exFAT"))
    return RestoreOutcome::kNotRestored;
  // The read counts no progress, and only its own stop would end it.
  const std::int64_t bytes_done = BytesDone;
  const std::int64_t bytes_total = BytesTotal;
  const bool stop = StopRequested;
  BytesTotal = 0;
  StopRequested = false;
  const RestoreOutcome outcome = IsFat(file.FileSystem) ? ReadFatFileData(*bound, limit, out)
                                 : file.FileSystem == "exFAT"
                                     ? ReadExfatFileData(*bound, limit, out)
                                     : ReadNtfsFileData(*bound, limit, out);
  BytesDone = bytes_done;
  BytesTotal = bytes_total;
  StopRequested = StopRequested || stop;
  return outcome;
}

std::string OutcomeSummary(const std::map<RestoreOutcome, std::size_t> &tally) {
  const auto count = [&tally](RestoreOutcome outcome) {
    const auto found = tally.find(outcome);
    return found == tally.end() ? std::size_t{0} : found->second;
  };
  return LangText(msg::kRestoreTally) + std::to_string(count(RestoreOutcome::kRestored)) + ", " +
         std::to_string(count(RestoreOutcome::kPartlyRestored)) + ", " +
         std::to_string(count(RestoreOutcome::kNotRestored) + count(RestoreOutcome::kRefused));
}

RestoreOutcome ReportRestored(const std::string &path, bool complete, int stop_kind) {
  return ReportRestored(path, complete, StopRequested, stop_kind);
}

RestoreOutcome ReportRestored(const std::string &path, bool complete, bool stopped, int stop_kind) {
  if (complete) {
    out_text(LangText(msg::kUndeletedFile) + path, kInformation, false);
    return RestoreOutcome::kRestored;
  }
  if (stopped)
    out_text(LangText(msg::kInterruptedFile) + path, stop_kind, false);
  else
    out_text(LangText(msg::kError) + LangText(msg::kPartlyRestored) + path, kError, false);
  return RestoreOutcome::kPartlyRestored;
}

RestoreOutcome ReportNotRestored(int message, const std::string &what, RestoreOutcome outcome) {
  out_text(LangText(msg::kError) + LangText(message) + what, kError, false);
  return outcome;
}

RestoreOutcome ReportWriteFailure(int error, const std::string &path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return LogWriteFailure(error, path);
}

RestoreOutcome LogWriteFailure(int error, const std::string &path) {
  out_text(LangText(msg::kError) + std::strerror(error) + ": " + path, kError, false);
  return RestoreOutcome::kNotRestored;
}

std::int32_t WipeFile(const FoundFile &file) {
  // A lost file has no entry of the live structures: the deep scan's finds are never written.
  if (file.Origin != FileOrigin::kEntry) {
    out_text(LangText(msg::kLostNotWiped) + file.Name, kError, false);
    return 1;
  }
  const std::optional<FoundFile> bound = BoundToItsDrive(file);
  if (!bound) {
    out_text(LangText(msg::kError) + LangText(msg::kDriveGoneNotWiped) + file.Path + file.Name,
             kError, false);
    return 1;
  }
  if (const auto refusal = ReadOnlyRefusal(bound->DriveLetter)) {
    out_text(*refusal, kError, false);
    return 1;
  }
  if (IsFat(file.FileSystem))
    WipeFatFile(*bound);
  else if (file.FileSystem == "NTFS")
    WipeNtfsFile(*bound);
  else if (file.FileSystem == "exFAT")
    WipeExfatFile(*bound);
  return 1;
}

} // namespace vantrel
