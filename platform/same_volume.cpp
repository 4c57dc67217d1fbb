#include "platform/same_volume.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

namespace vantrel {

namespace {

constexpr std::uint64_t kToTheEnd = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kSysfsSector = 512; // sysfs gives partition places in 512-byte units
constexpr int kMaxNesting = 8;              // loop devices on partitions of loop devices, ...

// What finally holds some bytes: a whole block device or a regular file, and the byte range
// inside it.
struct Backing {
  bool is_file = false;
  dev_t device = 0; // the block device, or the device of the file's file system
  ino_t inode = 0;  // the file's inode (files only)
  std::uint64_t start = 0;
  std::uint64_t length = kToTheEnd;
};

std::string SysfsDevice(dev_t device) {
  return "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

std::optional<std::string> ReadLine(const std::filesystem::path &file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line))
    return std::nullopt;
  return line;
}

std::optional<std::uint64_t> ReadNumber(const std::filesystem::path &file) {
  const auto line = ReadLine(file);
  if (!line)
    return std::nullopt;
  try {
    return std::stoull(*line);
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

std::optional<dev_t> ReadDeviceNumber(const std::filesystem::path &file) {
  const auto line = ReadLine(file);
  unsigned major_number = 0;
  unsigned minor_number = 0;
  char colon = 0;
  std::istringstream in(line.value_or(""));
  if (!(in >> major_number >> colon >> minor_number) || colon != ':')
    return std::nullopt;
  return makedev(major_number, minor_number);
}

std::uint64_t EndOf(std::uint64_t start, std::uint64_t length) {
  return length > kToTheEnd - start ? kToTheEnd : start + length;
}

// Narrows a backing to a sub-range of it.
Backing Inside(Backing outer, std::uint64_t offset, std::uint64_t length) {
  const std::uint64_t outer_end = EndOf(outer.start, outer.length);
  const std::uint64_t start = EndOf(outer.start, offset);
  const std::uint64_t end = std::min(outer_end, EndOf(start, length));
  outer.start = start;
  outer.length = end - std::min(start, end);
  return outer;
}

std::optional<Backing> BackingOfPath(const std::string &path, int depth);

// The backing of a block device: a loop device's file, a partition's disk, or the device.
std::optional<Backing> BackingOfDevice(dev_t device, int depth) {
  if (depth > kMaxNesting)
    return std::nullopt;
  const std::filesystem::path sys = SysfsDevice(device);
  std::error_code error;
  if (!std::filesystem::exists(sys, error))
    return std::nullopt;
  if (const auto file = ReadLine(sys / "loop" / "backing_file")) {
    auto backing = BackingOfPath(*file, depth + 1);
    if (!backing)
      return std::nullopt;
    const std::uint64_t limit = ReadNumber(sys / "loop" / "sizelimit").value_or(0);
    return Inside(*backing, ReadNumber(sys / "loop" / "offset").value_or(0),
                  limit == 0 ? kToTheEnd : limit);
  }
  if (std::filesystem::exists(sys / "partition", error)) {
    const auto disk =
        ReadDeviceNumber(std::filesystem::canonical(sys, error).parent_path() / "dev");
    const auto start = ReadNumber(sys / "start");
    const auto size = ReadNumber(sys / "size");
    if (!disk || !start || !size)
      return std::nullopt;
    const auto backing = BackingOfDevice(*disk, depth + 1);
    if (!backing)
      return std::nullopt;
    return Inside(*backing, *start * kSysfsSector, *size * kSysfsSector);
  }
  Backing backing;
  backing.device = device;
  return backing;
}

// The backing of an image file or a device node.
std::optional<Backing> BackingOfPath(const std::string &path, int depth) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0)
    return std::nullopt;
  if (S_ISBLK(info.st_mode))
    return BackingOfDevice(info.st_rdev, depth);
  if (!S_ISREG(info.st_mode))
    return std::nullopt;
  Backing backing;
  backing.is_file = true;
  backing.device = info.st_dev;
  backing.inode = info.st_ino;
  return backing;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// A mount table field with its octal escapes ("\040" for a blank) undone.
std::string Unescape(const std::string &field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) &&
        IsOctal(field[i + 2]) && IsOctal(field[i + 3])) {
      text += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

// The mount source of the file system with that device number (a FUSE file system mounted
// straight from an image file names the file here), or nothing.
std::optional<std::string> MountSource(dev_t device) {
  std::ifstream mounts("/proc/self/mountinfo");
  const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, numbers;
    fields >> id >> parent >> numbers;
    if (numbers != wanted)
      continue;
    for (std::string field; fields >> field;) {
      if (field != "-")
        continue;
      std::string type, source;
      fields >> type >> source;
      return Unescape(source);
    }
  }
  return std::nullopt;
}

// The backing of the file system that holds a folder.
std::optional<Backing> BackingOfFolder(const std::string &folder) {
  // A folder still to be made lands on the file system of its nearest existing ancestor.
  std::error_code error;
  std::filesystem::path place = std::filesystem::absolute(folder, error);
  if (folder.empty() || error)
    return std::nullopt;
  struct stat info {};
  while (::stat(place.c_str(), &info) != 0) {
    if (!place.has_relative_path())
      return std::nullopt;
    place = place.parent_path();
  }
  if (auto backing = BackingOfDevice(info.st_dev, 0))
    return backing;
  const auto source = MountSource(info.st_dev);
  if (!source || source->empty() || source->front() != '/')
    return std::nullopt;
  return BackingOfPath(*source, 0);
}

bool Overlap(const Backing &a, const Backing &b) {
  if (a.is_file != b.is_file || a.device != b.device || (a.is_file && a.inode != b.inode))
    return false;
  return a.start < EndOf(b.start, b.length) && b.start < EndOf(a.start, a.length);
}

} // namespace

bool FolderLiesOnVolume(const std::string &folder, const VolumeLocation &where) {
  if (where.memory || where.source.empty())
    return false;
  const auto volume = BackingOfPath(where.source, 0);
  const auto destination = BackingOfFolder(folder);
  if (!volume || !destination)
    return false;
  return Overlap(*destination,
                 Inside(*volume, where.offset, where.length == 0 ? kToTheEnd : where.length));
}

const LetterEntry *VolumeHoldingFolder(const std::string &folder, const std::set<char> &letters) {
  for (const char letter : letters) {
    const LetterEntry *volume = FindLetter(letter);
    if (volume != nullptr && FolderLiesOnVolume(folder, volume->where))
      return volume;
  }
  return nullptr;
}

} // namespace vantrel
