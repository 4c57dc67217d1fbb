/*
 * Finds a volume's mount by reducing both the volume and each mount source to an Origin, the file
 * or device that holds the bytes plus an offset, and comparing the two. OriginOfPath and
 * OriginOfDevice call each other to walk down through partitions and loop devices by way of sysfs,
 * with a depth count to end the walk. The table to search comes from ParseMountInfo, which
 * ReadMountTable feeds with the live text.
 */
#include "platform/mount_points.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace vantrel {

namespace {

// Decodes the octal escapes mountinfo uses for blanks, tabs, newlines and backslashes.
std::string DecodeMountField(std::string_view field) {
  std::string text;
  text.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && field.size() - i >= 4) {
      const std::string_view digits = field.substr(i + 1, 3);
      unsigned value = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + 3, value, 8);
      // All three digits must be octal and fit a byte: "\040" becomes a blank (32), while "\04x"
      // and "\777" (511) stay as written.
      if (error == std::errc() && end == digits.data() + 3 && value < 256) {
        text.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    text.push_back(field[i]);
  }
  return text;
}

std::vector<std::string_view> SplitBlanks(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(' ', at);
    if (start == std::string_view::npos)
      break;
    const std::size_t end = std::min(line.find(' ', start), line.size());
    fields.push_back(line.substr(start, end - start));
    at = end;
  }
  return fields;
}

// A line: id parent major:minor root mount-point options [optional fields...] - type source
// super-options.
std::optional<MountEntry> ParseMountLine(std::string_view line) {
  const std::vector<std::string_view> fields = SplitBlanks(line);
  // Fields 0 to 5 are fixed and the optional ones vary in number, so the "-" is searched from 6.
  // With one optional field it sits at 7, the type at 8 and the source at 9.
  std::size_t separator = 6;
  while (separator < fields.size() && fields[separator] != "-")
    ++separator;
  if (fields.size() < 6 || separator + 2 >= fields.size())
    return std::nullopt;
  MountEntry entry;
  entry.root = DecodeMountField(fields[3]);
  entry.mount_point = DecodeMountField(fields[4]);
  entry.fs_type = DecodeMountField(fields[separator + 1]);
  entry.source = DecodeMountField(fields[separator + 2]);
  return entry;
}

// What a volume's bytes are: a region of a regular file or of a whole block device.
struct Origin {
  bool block = false;
  dev_t device = 0; // the file's file system (regular file) or the device number (block)
  ino_t inode = 0;  // the file (regular file only)
  std::uint64_t offset = 0;
  bool operator==(const Origin &) const = default;
};

std::optional<std::string> ReadSysText(const std::string &path) {
  std::ifstream in(path);
  if (!in)
    return std::nullopt;
  std::string text;
  std::getline(in, text);
  return text;
}

std::optional<std::uint64_t> ReadSysNumber(const std::string &path) {
  const auto text = ReadSysText(path);
  if (!text)
    return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc())
    return std::nullopt;
  return value;
}

std::optional<Origin> OriginOfPath(const std::string &path, int depth);

// A block device traced down to what holds its bytes: a partition to its disk (plus the
// partition's start), a loop device to its backing file (plus the loop's offset).
std::optional<Origin> OriginOfDevice(dev_t device, int depth) {
  const std::string sys =
      "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
  // The fallback answer: the device itself from its first byte, used whenever it cannot be traced
  // further.
  Origin here{true, device, 0, 0};
  if (depth > 4)
    return here;
  if (const auto start = ReadSysNumber(sys + "/start"); start && ReadSysText(sys + "/partition")) {
    // The sysfs entry is a symlink to the partition's folder, which lies inside its disk's folder,
    // so ".." reaches the disk.
    const auto parent = ReadSysText(sys + "/../dev");
    unsigned parent_major = 0, parent_minor = 0;
    if (parent && std::sscanf(parent->c_str(), "%u:%u", &parent_major, &parent_minor) == 2) {
      auto origin = OriginOfDevice(makedev(parent_major, parent_minor), depth + 1);
      // sysfs counts the start in 512-byte units whatever the disk's sector size: 2048 gives
      // 1048576 bytes. The division keeps the product and sum within 64 bits.
      if (origin && *start <= (UINT64_MAX - origin->offset) / 512) {
        origin->offset += *start * 512;
        return origin;
      }
    }
    return here;
  }
  if (auto backing = ReadSysText(sys + "/loop/backing_file")) {
    const std::string deleted = " (deleted)";
    // The kernel adds this suffix once the backing file is unlinked; the path then no longer names
    // that file, so the trace stops at the loop device.
    if (backing->ends_with(deleted))
      return here;
    auto origin = OriginOfPath(*backing, depth + 1);
    const auto offset = ReadSysNumber(sys + "/loop/offset");
    // Unlike a partition's start, the loop offset is already in bytes.
    if (origin && offset && *offset <= UINT64_MAX - origin->offset) {
      origin->offset += *offset;
      return origin;
    }
  }
  return here;
}

std::optional<Origin> OriginOfPath(const std::string &path, int depth) {
  struct stat status {};
  if (path.empty() || ::stat(path.c_str(), &status) != 0)
    return std::nullopt;
  // Device and inode identify the file however its path is spelled, through symlinks or hard links
  // alike.
  if (S_ISREG(status.st_mode))
    return Origin{false, status.st_dev, status.st_ino, 0};
  // st_rdev is the device the node stands for; st_dev would be the file system the node lies on.
  if (S_ISBLK(status.st_mode))
    return OriginOfDevice(status.st_rdev, depth);
  return std::nullopt;
}

} // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> table;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (auto entry = ParseMountLine(text.substr(at, end - at)))
      table.push_back(std::move(*entry));
    // Steps past the newline; after a last line without one this exceeds the size and ends the
    // loop.
    at = end + 1;
  }
  return table;
}

std::vector<MountEntry> ReadMountTable() {
  std::ifstream in("/proc/self/mountinfo");
  std::ostringstream text;
  text << in.rdbuf();
  return ParseMountInfo(text.str());
}

std::optional<std::string> FindMountPoint(const VolumeLocation &where,
                                          const std::vector<MountEntry> &table) {
  if (where.memory)
    return std::nullopt;
  auto wanted = OriginOfPath(where.source, 0);
  if (!wanted || where.offset > UINT64_MAX - wanted->offset)
    return std::nullopt;
  wanted->offset += where.offset;
  for (const MountEntry &entry : table) {
    // A bind mount of a subfolder has the same source but shows only part of the file system.
    if (entry.root != "/")
      continue;
    // wanted holds a value here, so a mount source without an origin, such as a plain name, never
    // matches.
    if (OriginOfPath(entry.source, 0) == wanted)
      return entry.mount_point;
  }
  return std::nullopt;
}

} // namespace vantrel
