#pragma once
// Finding the volumes of a source (an image file or a block device) with libblkid.
#include <string>
#include <vector>

#include "platform/volume_source.h"

namespace vantrel {

struct ProbedVolume {
  VolumeLocation where;
  std::string file_system_name;  // "FAT12", "FAT16", "FAT32", "NTFS", "exFAT", ... or empty
  bool removable = false;        // the device says it holds removable media
};

struct ProbeResult {
  std::vector<ProbedVolume> volumes;
  std::string error;  // why the source could not be read; empty when it could
};

// The volumes of a source: the source itself when it holds a file system, otherwise one volume
// per partition of its MBR or GPT table that holds FAT or NTFS. A source with neither yields
// one volume with an empty file-system name.
ProbeResult ProbeSource(const std::string& path);

// FAT, NTFS and exFAT block devices of this system, as known to libblkid.
std::vector<std::string> SystemVolumeDevices();

// The file-system name a volume reports, from libblkid's TYPE and VERSION.
std::string FileSystemNameFromProbe(const std::string& type, const std::string& version);

// True for the names of FAT, NTFS and exFAT volumes.
bool IsRecoverableFileSystemName(const std::string& name);

}  // namespace vantrel
