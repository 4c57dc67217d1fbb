#pragma once
// Test volumes: memory images and image files registered as drives, temporary folders, and
// the fixture scripts that build real images with real tools.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/records.h"
#include "platform/image_source.h"

namespace vantrel::testing {

// Registers a volume held in memory under the next letter and appends its DriveInfo to Drives
// with the given file-system name; yields the drive's index. With reads given, the drive's
// readers read through it (a source over image that fails chosen sectors); writes go to image.
int AddMemoryDrive(std::shared_ptr<std::vector<std::byte>> image, const std::string &file_system,
                   std::shared_ptr<ImageSource> reads = nullptr);

// Registers an image file (whole file = one volume) and appends its DriveInfo as the letter
// table and drive list would describe it; yields the drive's index, or -1 if it is not listed.
int AddImageDrive(const std::filesystem::path &image);

// Clears the letter table and all process-wide state.
void ResetAll();

// A fresh empty folder below the system's temporary folder, removed with the object.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::filesystem::path &path() const { return path_; }

private:
  std::filesystem::path path_;
};

// While it lives, no file this process writes grows past bytes: a write beyond fails with
// EFBIG (the signal the system would send instead is ignored meanwhile).
class FileSizeLimit {
public:
  explicit FileSizeLimit(std::uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit &) = delete;
  FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
  std::uint64_t soft_ = 0;
  void (*signal_)(int) = nullptr;
};

// Runs a shell command; yields its exit status.
int RunCommand(const std::string &command);

// What a shell command wrote to standard output, and its exit status.
struct CommandResult {
  int status = -1;
  std::string out;
};
CommandResult RunCapturing(const std::string &command);

// Runs a shell command; yields what it wrote to standard output.
std::string CaptureOutput(const std::string &command);

// text quoted for a shell command line, as one word whatever it holds.
std::string Quoted(const std::string &text);

// Reads a whole file.
std::vector<std::byte> ReadFileBytes(const std::filesystem::path &file);

} // namespace vantrel::testing
