#pragma once
// Finding the volumes of a source (an image file or a block device) with libblkid.
#include <string>
#include <vector>

#include "platform/volume_source.h"

namespace vantrel {

struct ProbedVolume {
  VolumeLocation where;
  std::string file_system_name; // "FAT12", "FAT16", "FAT32", "NTFS", "exFAT", ... or empty
  bool removable = false;       // the device says it holds removable media
  std::string other_type;       // libblkid TYPEs of other file systems on the same bytes, or empty
};

// One file system libblkid recognised in a region, by its TYPE and VERSION values.
struct ProbeCandidate {
  std::string type;
  std::string version;
};

// The file system a region is recovered as, and the others found there too.
struct FoundFileSystem {
  std::string name;       // as FileSystemNameFromProbe gives it; empty when none is taken
  std::string other_type; // the TYPEs of the other candidates, ", " between them
};

struct ProbeResult {
  std::vector<ProbedVolume> volumes;
  std::string error; // why the source could not be read; empty when it could
};

// The volumes of a source: the source itself when it holds a file system, otherwise one volume
// per partition of its MBR or GPT table that holds FAT, exFAT or NTFS. A source with neither yields
// one volume with an empty file-system name.
ProbeResult ProbeSource(const std::string &path);

// FAT, NTFS and exFAT block devices of this system, as known to libblkid.
std::vector<std::string> SystemVolumeDevices();

// Of several file systems found on the same bytes (a volume reformatted over an older one that
// left a superblock behind), the one a recovery can work on: NTFS, else FAT or exFAT, else none.
// NTFS goes first because its boot sector and FAT's both sit at offset 0, so only a crafted sector
// passes both probes, and libblkid's NTFS probe also checks the $MFT record.
FoundFileSystem ChooseAmongCandidates(const std::vector<ProbeCandidate> &candidates);

// The file-system name a volume reports, from libblkid's TYPE and VERSION.
std::string FileSystemNameFromProbe(const std::string &type, const std::string &version);

// True for the names of FAT, NTFS and exFAT volumes.
bool IsRecoverableFileSystemName(const std::string &name);

} // namespace vantrel
