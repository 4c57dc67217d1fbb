/*
 * Registers volumes in the letter table and in Drives, and supplies the shell, temporary-folder
 * and file-size helpers that tests build on. Both Add functions return an index into Drives, which
 * holds only while that list keeps its order. The registrations are process-wide and outlive the
 * test that made them unless ResetAll is called.
 */
#include "tests/support/test_volumes.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "engine/drive_list.h"
#include "engine/undelete_unit.h"
#include "platform/letter_table.h"

namespace vantrel::testing {

int AddMemoryDrive(std::shared_ptr<std::vector<std::byte>> image, const std::string &file_system,
                   std::shared_ptr<ImageSource> reads) {
  VolumeLocation where;
  where.memory = std::move(image);
  where.held = std::move(reads);
  const char letter = AddLetter(where, file_system, false);
  DriveInfo drive;
  drive.Letter = letter;
  drive.FileSystem = DriveFileSystemName(file_system);
  drive.Volume = IdentityOf(where);
  // image was moved from above, so the size has to come from where.
  drive.TotalBytes = static_cast<std::int64_t>(where.memory->size());
  // The division is between integers, so a 1.5 MiB image (1572864 bytes) is recorded as 1.0.
  drive.SizeMB = static_cast<double>(drive.TotalBytes / 1048576);
  Drives.push_back(std::move(drive));
  return static_cast<int>(Drives.size()) - 1;
}

int AddImageDrive(const std::filesystem::path &image) {
  const ProbeResult probe = ProbeSource(image.string());
  if (probe.volumes.empty())
    return -1;
  // Only the first volume found is registered, even if the probe reports several.
  const ProbedVolume &volume = probe.volumes.front();
  const char letter = AddLetter(volume.where, volume.file_system_name, volume.removable);
  const LetterEntry *entry = FindLetter(letter);
  auto drive = DescribeDrive(*entry);
  if (!drive)
    return -1;
  Drives.push_back(std::move(*drive));
  return static_cast<int>(Drives.size()) - 1;
}

void ResetAll() {
  EndRestoreRun();
  LetterTable().clear();
  ResetProcessState();
}

TempDir::TempDir() {
  std::random_device random;
  path_ = std::filesystem::temp_directory_path() /
          ("vantrel-test-" + std::to_string(random()) + std::to_string(random()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// The signal is ignored before the limit drops, and the destructor restores it only after raising
// the limit, because its default action ends the process.
FileSizeLimit::FileSizeLimit(std::uint64_t bytes) : signal_(std::signal(SIGXFSZ, SIG_IGN)) {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  soft_ = limit.rlim_cur;
  // Only the soft limit changes; the hard one stays, so the destructor may raise the soft limit
  // again without privileges.
  limit.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = soft_;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, signal_);
}

int RunCommand(const std::string &command) {
  const int status = std::system(command.c_str());
  // A shell ended by a signal, or one that could not be started by system, gives -1, which no exit
  // status (0 to 255) can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

CommandResult RunCapturing(const std::string &command) {
  CommandResult result;
  FILE *pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr)
    return result;
  char chunk[4096];
  // Reads until fread yields 0, so the output is drained before pclose waits for the command to
  // end.
  while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe))
    result.out.append(chunk, got);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The exit status is dropped here; callers that must tell failure from empty output need
// RunCapturing.
std::string CaptureOutput(const std::string &command) { return RunCapturing(command).out; }

std::string Quoted(const std::string &text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::vector<std::byte> ReadFileBytes(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes. A file that cannot be opened also ends up here as empty.
  if (!chars.empty())
    std::memcpy(bytes.data(), chars.data(), chars.size());
  return bytes;
}

} // namespace vantrel::testing
