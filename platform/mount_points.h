#pragma once
// Where a volume is mounted: the mount table of this process, and the mount point of a
// volume's source (a block device, an image file behind a loop device, or an image file
// mounted through FUSE).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/volume_source.h"

namespace vantrel {

// One line of /proc/self/mountinfo.
struct MountEntry {
  std::string root;        // the folder of the file system that is mounted ("/" for all of it)
  std::string mount_point; // where it is mounted
  std::string fs_type;     // "fuseblk", "fuse", "vfat", "ntfs3", ...
  std::string source;      // the mount source: a device, an image file, or a name
};

// The entries of a mountinfo text, in its order; lines that do not parse are left out.
// Octal escapes (\040 for a blank, ...) are decoded.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// The mount table of this process.
std::vector<MountEntry> ReadMountTable();

// The mount point of the whole file system held by where, or none. A match is a mount whose
// source is the same block device (or its partition at where.offset), a loop device backed
// by the same file at the same offset, or the same image file (offset 0). The first such
// mount in the table wins.
std::optional<std::string> FindMountPoint(const VolumeLocation &where,
                                          const std::vector<MountEntry> &table);

} // namespace vantrel
