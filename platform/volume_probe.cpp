#include "platform/volume_probe.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>

#include "platform/image_source.h"

namespace vantrel {

namespace {

struct ProbeDeleter {
  void operator()(blkid_struct_probe *probe) const { blkid_free_probe(probe); }
};
using ProbePtr = std::unique_ptr<blkid_struct_probe, ProbeDeleter>;

std::string LookupValue(blkid_probe probe, const char *name) {
  const char *value = nullptr;
  if (blkid_probe_lookup_value(probe, name, &value, nullptr) != 0 || value == nullptr)
    return {};
  return value;
}

// What blkid_do_safeprobe returns when more than one file system claims the region.
constexpr int kAmbivalent = -2;

// Every file system libblkid recognises in the probe's region, in its probing order.
std::vector<ProbeCandidate> AllCandidates(blkid_probe probe) {
  std::vector<ProbeCandidate> candidates;
  blkid_reset_probe(probe);
  while (blkid_do_probe(probe) == 0)
    candidates.push_back({LookupValue(probe, "TYPE"), LookupValue(probe, "VERSION")});
  return candidates;
}

// The file system of the region [offset, offset + size) of fd; an empty name when none is
// found. A region that more than one file system claims is resolved by ChooseAmongCandidates.
FoundFileSystem ProbeFileSystem(int fd, std::uint64_t offset, std::uint64_t size) {
  ProbePtr probe(blkid_new_probe());
  if (!probe)
    return {};
  if (blkid_probe_set_device(probe.get(), fd, static_cast<blkid_loff_t>(offset),
                             static_cast<blkid_loff_t>(size)) != 0)
    return {};
  blkid_probe_enable_superblocks(probe.get(), 1);
  blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION);
  blkid_probe_enable_partitions(probe.get(), 0);
  const int status = blkid_do_safeprobe(probe.get());
  if (status == kAmbivalent)
    return ChooseAmongCandidates(AllCandidates(probe.get()));
  if (status != 0)
    return {};
  return {FileSystemNameFromProbe(LookupValue(probe.get(), "TYPE"),
                                  LookupValue(probe.get(), "VERSION")),
          {}};
}

struct Region {
  std::uint64_t offset;
  std::uint64_t size;
};

// The partitions of fd's partition table, if it has one.
std::vector<Region> ProbePartitions(int fd) {
  std::vector<Region> regions;
  ProbePtr probe(blkid_new_probe());
  if (!probe || blkid_probe_set_device(probe.get(), fd, 0, 0) != 0)
    return regions;
  blkid_probe_enable_superblocks(probe.get(), 0);
  blkid_probe_enable_partitions(probe.get(), 1);
  if (blkid_do_safeprobe(probe.get()) != 0)
    return regions;
  blkid_partlist list = blkid_probe_get_partitions(probe.get());
  if (list == nullptr)
    return regions;
  const int count = blkid_partlist_numof_partitions(list);
  for (int i = 0; i < count; ++i) {
    blkid_partition partition = blkid_partlist_get_partition(list, i);
    const blkid_loff_t start = blkid_partition_get_start(partition);
    const blkid_loff_t sectors = blkid_partition_get_size(partition);
    if (start <= 0 || sectors <= 0)
      continue;
    regions.push_back(
        {static_cast<std::uint64_t>(start) * 512, static_cast<std::uint64_t>(sectors) * 512});
  }
  return regions;
}

std::string SysfsBlockFolder(dev_t rdev) {
  return std::string("/sys/dev/block/")
      .append(std::to_string(major(rdev)))
      .append(":")
      .append(std::to_string(minor(rdev)));
}

// Whether the block device at rdev (or its parent disk, for a partition) is removable.
bool DeviceIsRemovable(dev_t rdev) {
  const std::string base = SysfsBlockFolder(rdev);
  for (const char *path : {"/removable", "/../removable"}) {
    std::ifstream file(base + path);
    int flag = 0;
    if (file >> flag)
      return flag == 1;
  }
  return false;
}

// The size of a block device in bytes as sysfs gives it (in 512-byte units); 0 when unknown.
std::uint64_t SysfsDeviceBytes(dev_t rdev) {
  std::ifstream file(SysfsBlockFolder(rdev) + "/size");
  std::uint64_t sectors = 0;
  return file >> sectors ? sectors * 512 : 0;
}

// ID_FS_TYPE and ID_FS_VERSION of a device in the udev database; empty when it has none.
ProbeCandidate UdevFileSystem(const std::string &data_file) {
  ProbeCandidate found;
  std::ifstream file(data_file);
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind("E:ID_FS_TYPE=", 0) == 0)
      found.type = line.substr(13);
    else if (line.rfind("E:ID_FS_VERSION=", 0) == 0)
      found.version = line.substr(16);
  }
  return found;
}

// TYPE and VERSION of a device in libblkid's cache, read as recorded (without verifying the
// device, which needs the right to read it).
ProbeCandidate CachedFileSystem(const std::string &device) {
  ProbeCandidate found;
  blkid_cache cache = nullptr;
  if (blkid_get_cache(&cache, nullptr) != 0)
    return found;
  blkid_dev_iterate devices = blkid_dev_iterate_begin(cache);
  blkid_dev entry = nullptr;
  while (blkid_dev_next(devices, &entry) == 0) {
    if (device != blkid_dev_devname(entry))
      continue;
    blkid_tag_iterate tags = blkid_tag_iterate_begin(entry);
    const char *name = nullptr;
    const char *value = nullptr;
    while (blkid_tag_next(tags, &name, &value) == 0) {
      if (std::strcmp(name, "TYPE") == 0)
        found.type = value;
      else if (std::strcmp(name, "VERSION") == 0)
        found.version = value;
    }
    blkid_tag_iterate_end(tags);
    break;
  }
  blkid_dev_iterate_end(devices);
  blkid_put_cache(cache);
  return found;
}

// A block device that stat sees but this process may not open.
ProbeResult LockedDevice(const std::string &path, const struct stat &info) {
  VolumeLocation where{path, 0, SysfsDeviceBytes(info.st_rdev), nullptr};
  ProbedVolume volume{where,
                      RecordedFileSystem(path, major(info.st_rdev), minor(info.st_rdev)),
                      DeviceIsRemovable(info.st_rdev),
                      {},
                      true};
  return {{std::move(volume)}, {}};
}

// How much a recovery wants a file system among others on the same bytes; 0 for not at all.
int RecoveryPreference(const std::string &name) {
  if (name == "NTFS")
    return 2;
  if (name.rfind("FAT", 0) == 0 || name == "exFAT")
    return 1;
  return 0;
}

// The volumes of the source read through fd: the source itself when it holds a file system,
// otherwise one volume per partition that holds FAT or NTFS, otherwise the source itself with
// no file-system name.
std::vector<ProbedVolume> VolumesOf(int fd, const std::string &path, bool removable) {
  std::vector<ProbedVolume> volumes;
  if (FoundFileSystem whole = ProbeFileSystem(fd, 0, 0); !whole.name.empty()) {
    volumes.push_back({{path, 0, 0, nullptr}, whole.name, removable, whole.other_type});
    return volumes;
  }
  for (const Region &region : ProbePartitions(fd)) {
    FoundFileSystem part = ProbeFileSystem(fd, region.offset, region.size);
    if (IsRecoverableFileSystemName(part.name))
      volumes.push_back(
          {{path, region.offset, region.size, nullptr}, part.name, removable, part.other_type});
  }
  if (volumes.empty())
    volumes.push_back({{path, 0, 0, nullptr}, "", removable, ""});
  return volumes;
}

ProbeResult ProbeRawSource(const std::string &path) {
  ProbeResult result;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    struct stat info {};
    if ((error == EACCES || error == EPERM) && ::stat(path.c_str(), &info) == 0 &&
        S_ISBLK(info.st_mode))
      return LockedDevice(path, info);
    result.error = SourceError{SourceError::Kind::kUnopenable, path, error, {}};
    return result;
  }
  struct stat info {};
  ::fstat(fd, &info);
  const bool is_device = S_ISBLK(info.st_mode);
  if (!is_device && !S_ISREG(info.st_mode)) {
    ::close(fd);
    result.error = SourceError{SourceError::Kind::kNotImage, path, 0, {}};
    return result;
  }
  const bool removable = is_device && DeviceIsRemovable(info.st_rdev);
  result.volumes = VolumesOf(fd, path, removable);
  ::close(fd);
  return result;
}

// ---- Probing a source that is not a plain file ----------------------------------------------
// libblkid reads through a file descriptor. For a container or a split image it gets a sparse
// copy in memory of the source's contents that holds the bytes its probes read: the head and
// the tail of the disk (partition tables), the head of every partition and the space after it
// (the next link of an extended partition's chain), and the first records of an NTFS volume's
// MFT, which its NTFS probe checks. Everything else reads as zeros.

constexpr std::uint64_t kProbeSpan = 1 << 20;
constexpr std::uint64_t kProbeSkip = 64 * 1024;
constexpr std::uint64_t kMftProbeBytes = 64 * 1024;
constexpr int kMaxChainRounds = 64; // one more partition table found per round, at most

// The few NTFS boot-sector fields that say where $MFT begins.
constexpr std::size_t kNtfsOemId = 3;              // 8 bytes, "NTFS    "
constexpr std::size_t kNtfsBytesPerSector = 11;    // 16-bit
constexpr std::size_t kNtfsSectorsPerCluster = 13; // 8-bit; above 128: 2^(256 - value)
constexpr std::size_t kNtfsMftCluster = 48;        // 64-bit logical cluster number

// Copies what can be read of [offset, offset + length) of the source into the view. Where a read
// fails, the copy goes on at the next multiple of kProbeSkip and what it passed over stays
// zeros (a bad sector of a failing disk, a part of a container that cannot be read): the probe
// looks at what is there rather than giving up on the whole source. False when reads failed and
// nothing could be read (errno set), or the view could not be written.
bool CopyToView(ImageSource &image, int view, std::uint64_t offset, std::uint64_t length) {
  const std::uint64_t size = image.Size();
  if (offset >= size)
    return true;
  length = std::min(length, size - offset);
  std::vector<std::byte> bytes(static_cast<std::size_t>(length));
  std::uint64_t copied = 0;
  int failure = 0;
  for (std::uint64_t done = 0; done < length;) {
    const std::int64_t got = image.ReadAt(offset + done, std::span(bytes).subspan(done));
    if (got == 0)
      break;
    if (got < 0) {
      failure = errno;
      done = (done / kProbeSkip + 1) * kProbeSkip; // past the piece that fails
      continue;
    }
    const auto n = static_cast<std::size_t>(got);
    if (::pwrite(view, bytes.data() + done, n, static_cast<off_t>(offset + done)) !=
        static_cast<ssize_t>(n))
      return false;
    done += n;
    copied += n;
  }
  errno = failure;
  return copied > 0 || failure == 0;
}

std::uint64_t LittleEndian(const std::byte *bytes, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;)
    value = (value << 8) | std::to_integer<std::uint64_t>(bytes[i]);
  return value;
}

// Copies the first records of the MFT of an NTFS volume at offset into the view.
void CopyNtfsMftHead(ImageSource &image, int view, std::uint64_t offset) {
  std::byte boot[512];
  if (::pread(view, boot, sizeof boot, static_cast<off_t>(offset)) != sizeof boot ||
      std::memcmp(boot + kNtfsOemId, "NTFS    ", 8) != 0)
    return;
  const std::uint64_t bytes_per_sector = LittleEndian(boot + kNtfsBytesPerSector, 2);
  const std::uint64_t code = LittleEndian(boot + kNtfsSectorsPerCluster, 1);
  const std::uint64_t sectors_per_cluster =
      code > 128 ? std::uint64_t{1} << std::min<std::uint64_t>(256 - code, 31) : code;
  const std::uint64_t cluster = LittleEndian(boot + kNtfsMftCluster, 8);
  const std::uint64_t cluster_bytes = bytes_per_sector * sectors_per_cluster;
  if (cluster_bytes == 0 || cluster > image.Size() / cluster_bytes)
    return;
  CopyToView(image, view, offset + cluster * cluster_bytes, kMftProbeBytes);
}

// A descriptor of the sparse copy described above, or -1 (errno set).
int ProbeView(ImageSource &image) {
  const int view = ::memfd_create("vantrel-probe", MFD_CLOEXEC);
  if (view < 0)
    return -1;
  const std::uint64_t size = image.Size();
  // A source whose head cannot be read at all cannot be told; an unreadable tail only hides a
  // backup partition table.
  if (::ftruncate(view, static_cast<off_t>(size)) != 0 || !CopyToView(image, view, 0, kProbeSpan)) {
    const int failure = errno;
    ::close(view);
    errno = failure;
    return -1;
  }
  CopyToView(image, view, size > kProbeSpan ? size - kProbeSpan : 0, kProbeSpan);
  std::vector<Region> copied;
  for (int round = 0; round < kMaxChainRounds; ++round) {
    bool more = false;
    for (const Region &region : ProbePartitions(view)) {
      const bool known = std::any_of(copied.begin(), copied.end(), [&](const Region &r) {
        return r.offset == region.offset && r.size == region.size;
      });
      if (known)
        continue;
      CopyToView(image, view, region.offset, kProbeSpan);
      CopyToView(image, view, region.offset + region.size, kProbeSpan);
      copied.push_back(region);
      more = true;
    }
    if (!more)
      break;
  }
  CopyNtfsMftHead(image, view, 0);
  for (const Region &region : copied)
    CopyNtfsMftHead(image, view, region.offset);
  return view;
}

} // namespace

FoundFileSystem ChooseAmongCandidates(const std::vector<ProbeCandidate> &candidates) {
  FoundFileSystem found;
  std::size_t chosen = candidates.size();
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    std::string name = FileSystemNameFromProbe(candidates[i].type, candidates[i].version);
    if (RecoveryPreference(name) > RecoveryPreference(found.name)) {
      found.name = std::move(name);
      chosen = i;
    }
  }
  if (chosen == candidates.size())
    return {};
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i == chosen)
      continue;
    if (!found.other_type.empty())
      found.other_type += ", ";
    found.other_type += candidates[i].type;
  }
  return found;
}

std::string FileSystemNameFromProbe(const std::string &type, const std::string &version) {
  if (type == "vfat" || type == "msdos")
    return version.rfind("FAT", 0) == 0 ? version : "FAT";
  if (type == "ntfs")
    return "NTFS";
  if (type == "exfat")
    return "exFAT";
  std::string upper = type;
  for (char &c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

bool IsRecoverableFileSystemName(const std::string &name) {
  return name.find("FAT") != std::string::npos || name == "NTFS";
}

ProbeResult ProbeSource(const std::string &path) {
  ProbeResult result;
  ImageIdentity identity;
  int error = 0;
  if (!IdentifyImage(path, identity, error)) {
    if (error == EACCES || error == EPERM)
      return ProbeRawSource(path);
    result.error = SourceError{SourceError::Kind::kUnopenable, path, error, {}};
    return result;
  }
  if (identity.kind == ImageKind::kRaw || identity.kind == ImageKind::kDevice)
    return ProbeRawSource(path);
  ContainerFailure why;
  const auto image = OpenImage(path, false, error, &why);
  if (!image) {
    result.error =
        SourceError{SourceError::Kind::kUnopenable,
                    path,
                    error,
                    ImageKindName(identity.kind) + (why.said.empty() ? "" : ": " + why.said),
                    why.parent,
                    why.parent_name,
                    why.later_version};
    return result;
  }
  const int view = ProbeView(*image);
  if (view < 0) {
    result.error = SourceError{SourceError::Kind::kUnopenable, path, errno, {}};
    return result;
  }
  result.volumes = VolumesOf(view, identity.first, false);
  ::close(view);
  for (ProbedVolume &volume : result.volumes)
    volume.where.held = image;
  return result;
}

std::string RecordedFileSystem(const std::string &device, unsigned major_number,
                               unsigned minor_number, const std::string &udev_data) {
  ProbeCandidate recorded = UdevFileSystem(std::string(udev_data)
                                               .append("/b")
                                               .append(std::to_string(major_number))
                                               .append(":")
                                               .append(std::to_string(minor_number)));
  if (recorded.type.empty())
    recorded = CachedFileSystem(device);
  if (recorded.type.empty())
    return {};
  return FileSystemNameFromProbe(recorded.type, recorded.version);
}

std::vector<std::string> SystemVolumeDevices() {
  std::vector<std::string> devices;
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator("/sys/class/block", error)) {
    const std::string device = "/dev/" + entry.path().filename().string();
    struct stat info {};
    if (::stat(device.c_str(), &info) != 0 || !S_ISBLK(info.st_mode) ||
        SysfsDeviceBytes(info.st_rdev) == 0)
      continue;
    std::string name;
    const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      name = ProbeFileSystem(fd, 0, 0).name;
      ::close(fd);
    } else if (errno == EACCES || errno == EPERM) {
      name = RecordedFileSystem(device, major(info.st_rdev), minor(info.st_rdev));
    }
    if (IsRecoverableFileSystemName(name) || name == "exFAT")
      devices.push_back(device);
  }
  std::sort(devices.begin(), devices.end());
  return devices;
}

} // namespace vantrel
