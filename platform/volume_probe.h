#pragma once
// Finding the volumes of a source (an image file or a block device) with libblkid.
#include <optional>
#include <string>
#include <vector>

#include "platform/volume_source.h"

namespace vantrel {

struct ProbedVolume {
  VolumeLocation where;
  std::string file_system_name; // "FAT12", "FAT16", "FAT32", "NTFS", "exFAT", ... or empty
  bool removable = false;       // the device says it holds removable media
  std::string other_type;       // libblkid TYPEs of other file systems on the same bytes, or empty
  bool locked = false; // a device this process has no right to read: what is known of it comes
                       // from the system (sysfs, the udev database, libblkid's cache)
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

// Why a source yields no volume, or not all of its volumes; the engine words it for the log.
struct SourceError {
  enum class Kind {
    kUnopenable,  // the source cannot be opened (error_number says why)
    kNotImage,    // neither a regular file nor a block device
    kNoLetterLeft // every drive letter is taken
  };
  Kind kind = Kind::kUnopenable;
  std::string source;
  int error_number = 0; // errno of kUnopenable
  std::string detail;   // what a container's library said instead, with the container's kind
  ContainerFailure::Parent parent = ContainerFailure::Parent::kNone; // a container's parent
  std::string parent_name = {}; // that parent image, as the container names it
  bool later_version = false;   // a container in a later version of its format than is read
};

struct ProbeResult {
  std::vector<ProbedVolume> volumes;
  std::optional<SourceError> error; // why the source could not be read; none when it could
};

// The volumes of a source: the source itself when it holds a file system, otherwise one volume
// per partition of its MBR or GPT table that holds FAT, exFAT or NTFS. A source with neither
// yields one volume with an empty file-system name. A block device this process may not read yields
// one locked volume, with the size sysfs gives and the file system the system recorded for it.
ProbeResult ProbeSource(const std::string &path);

// FAT, NTFS and exFAT block devices of this system, found in sysfs; each is probed when it can
// be read, and otherwise known by what the udev database or libblkid's cache recorded for it
// (neither needs rights), so a process without rights still lists them (as locked volumes).
std::vector<std::string> SystemVolumeDevices();

// The file system the system recorded for a device without reading it: the udev database
// under udev_data (ID_FS_TYPE, ID_FS_VERSION of the file named b<major>:<minor>), else
// libblkid's cache (its default file, or the file named by BLKID_FILE). Empty when neither knows.
std::string RecordedFileSystem(const std::string &device, unsigned major_number,
                               unsigned minor_number,
                               const std::string &udev_data = "/run/udev/data");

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
