#include "platform/container_images.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <libewf.h>
#include <libqcow.h>
#include <libvhdi.h>
#include <libvmdk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace vantrel {

namespace {

// A UTF-8 name the library keeps for a handle (size first, then the name); empty when it keeps
// none.
template <typename Handle, typename Error>
std::string NameFrom(Handle *handle, int (*size_of)(Handle *, std::size_t *, Error **),
                     int (*name_of)(Handle *, std::uint8_t *, std::size_t, Error **)) {
  std::size_t size = 0;
  if (size_of(handle, &size, nullptr) != 1 || size == 0)
    return {};
  std::string name(size, '\0');
  if (name_of(handle, reinterpret_cast<std::uint8_t *>(name.data()), size, nullptr) != 1)
    return {};
  name.resize(std::strlen(name.c_str()));
  return name;
}

// An unsigned value of width bytes at offset of bytes, the most significant byte first when
// big, else last; none when it does not fit.
std::optional<std::uint64_t> Unsigned(std::span<const std::uint8_t> bytes, std::size_t offset,
                                      std::size_t width, bool big) {
  if (offset > bytes.size() || width > bytes.size() - offset)
    return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i)
    value = value << 8 | bytes[offset + (big ? i : width - 1 - i)];
  return value;
}

std::optional<std::uint64_t> BigEndian(std::span<const std::uint8_t> bytes, std::size_t offset,
                                       std::size_t width) {
  return Unsigned(bytes, offset, width, true);
}

std::optional<std::uint64_t> LittleEndian(std::span<const std::uint8_t> bytes, std::size_t offset,
                                          std::size_t width) {
  return Unsigned(bytes, offset, width, false);
}

// A container's file, opened again to read what the library does not tell, misreads or reads
// slowly.
class ContainerFile {
public:
  ContainerFile() = default;
  ~ContainerFile() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  ContainerFile(const ContainerFile &) = delete;
  ContainerFile &operator=(const ContainerFile &) = delete;

  bool Open(const std::string &path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd_ >= 0;
  }
  // Reads out whole at position; false when the file cannot give all of it.
  bool ReadAt(std::uint64_t position, std::span<std::uint8_t> out) const {
    return Read(position, std::as_writable_bytes(out)) == static_cast<std::int64_t>(out.size());
  }
  // Reads what the file holds of out at position; -1 (errno set) when the first read fails.
  std::int64_t Read(std::uint64_t position, std::span<std::byte> out) const {
    return ReadFully(fd_, position, out.data(), out.size());
  }

private:
  int fd_ = -1;
};

// The tables of a container read last (QCOW2 L2 tables, VMDK grain tables), each decoded once
// while it stays among the few kept.
class TableCache {
public:
  // The entries of the table at index, loaded by load(entries) when it is not kept; none when
  // load fails.
  template <typename Load>
  const std::vector<std::uint64_t> *Find(std::uint64_t index, const Load &load) {
    for (Table &table : tables_)
      if (table.index == index) {
        table.last_use = ++uses_;
        return &table.entries;
      }
    std::vector<std::uint64_t> entries;
    if (!load(entries))
      return nullptr;
    if (tables_.size() < kTablesKept)
      tables_.emplace_back();
    Table &table =
        *std::min_element(tables_.begin(), tables_.end(),
                          [](const Table &a, const Table &b) { return a.last_use < b.last_use; });
    table = {index, ++uses_, std::move(entries)};
    return &table.entries;
  }

private:
  static constexpr std::size_t kTablesKept = 8;
  struct Table {
    std::uint64_t index = ~std::uint64_t{0};
    std::uint64_t last_use = 0;
    std::vector<std::uint64_t> entries;
  };
  std::vector<Table> tables_;
  std::uint64_t uses_ = 0;
};

// The fields of a QCOW file read here, all big-endian: the header, and the entries of the two
// tables that lead from a cluster of the disk to its cluster in the file (L1 entries, each
// giving the place of an L2 table, and L2 entries, one a cluster).
namespace qcow {
constexpr std::size_t kHeaderBytes = 80;         // up to the incompatible features of version 3
constexpr std::size_t kVersion = 4;              // u32
constexpr std::size_t kClusterBits = 20;         // u32
constexpr std::size_t kVersion1ClusterBits = 32; // u8, in version 1
constexpr std::size_t kCryptMethod = 32;         // u32: 0 for none
constexpr std::size_t kL1Entries = 36;           // u32
constexpr std::size_t kL1Offset = 40;            // u64
constexpr std::size_t kIncompatible = 72;        // u64, version 3: features a reader must know
// The incompatible features that leave the clusters as a plain reader takes them: the dirty
// mark (reference counts to be rebuilt) and a compression other than zlib.
constexpr std::uint64_t kHarmlessFeatures = 0b1001;
// The incompatible features this system's libqcow reads: the dirty and corrupt marks. The rest
// (an external data file, a compression other than zlib, subclusters, and any later one) came
// into the format after it.
constexpr std::uint64_t kLibraryFeatures = 0b0011;
constexpr unsigned kFewestBits = 9;
constexpr unsigned kMostBits = 21;
constexpr std::uint64_t kMostL1Entries = 1 << 25; // 32 MiB of table; real disks need far less
constexpr std::uint64_t kOffsetMask = 0x00FFFFFFFFFFFE00;     // an entry's place in the file
constexpr std::uint64_t kCompressed = std::uint64_t{1} << 62; // an L2 entry
constexpr std::uint64_t kReadsAsZeros = 1;                    // an L2 entry, version 3
} // namespace qcow

// The size of a QCOW file's clusters, from its header: the cluster bits are a byte at 32 in
// version 1, a big-endian 32-bit number in later versions. The smallest size allowed when the
// header cannot tell.
std::uint64_t QcowClusterBytes(const std::string &path) {
  std::array<std::uint8_t, qcow::kVersion1ClusterBits + 4> header{};
  ContainerFile file;
  if (!file.Open(path) || !file.ReadAt(0, header))
    return std::uint64_t{1} << qcow::kFewestBits;
  const std::uint64_t bits = BigEndian(header, qcow::kVersion, 4) == 1U
                                 ? header[qcow::kVersion1ClusterBits]
                                 : *BigEndian(header, qcow::kClusterBits, 4);
  return std::uint64_t{1} << (bits >= qcow::kFewestBits && bits <= qcow::kMostBits
                                  ? bits
                                  : qcow::kFewestBits);
}

// Whether the QCOW file's header declares incompatible features this system's libqcow does not
// read.
bool UsesLaterQcowFeatures(const std::string &path) {
  std::array<std::uint8_t, qcow::kHeaderBytes> header{};
  ContainerFile file;
  if (!file.Open(path) || !file.ReadAt(0, header) || BigEndian(header, qcow::kVersion, 4) < 3U)
    return false;
  return (*BigEndian(header, qcow::kIncompatible, 8) & ~qcow::kLibraryFeatures) != 0;
}

// EWF chunks inflated by libdeflate instead of the library's zlib: its inflate and Adler-32
// check take a fraction of zlib's time, and a scan of an E01 otherwise spends most of its time
// there. The library still finds each chunk in the segments, and checks and copies the chunks
// stored uncompressed; a chunk the set does not hold fails its read, and one that cannot be
// taken so otherwise is read through the library as before.
class EwfChunks {
public:
  // Reads size bytes at position of the media, as libewf_handle_read_random does.
  static ssize_t Read(libewf_handle_t *handle, std::byte *out, std::size_t size,
                      std::uint64_t position, libewf_error_t **error) {
    size32_t chunk = 0;
    size64_t media = 0;
    if (libewf_handle_get_chunk_size(handle, &chunk, nullptr) != 1 || chunk == 0 ||
        libewf_handle_get_media_size(handle, &media, nullptr) != 1)
      return libewf_handle_read_random(handle, out, size, static_cast<off64_t>(position), error);
    EwfChunks &buffers = ForThisThread(chunk);
    std::size_t done = 0;
    while (done < size && position + done < media) {
      const std::uint64_t at = position + done;
      const std::uint64_t start = at / chunk * chunk;
      const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, media - start));
      const auto skip = static_cast<std::size_t>(at - start);
      const std::size_t n = std::min(size - done, length - skip);
      // A whole chunk goes straight to out, a part of one through a buffer.
      std::byte *target = skip == 0 && n == length ? out + done : buffers.unpacked_.data();
      const Taken taken = buffers.Unpack(handle, start, target, length);
      // The set does not hold the chunk (a segment missing): the library's own read would fail
      // as well, and loses the memory of its chunk each time it does.
      if (taken == Taken::kMissing)
        return done > 0 ? static_cast<ssize_t>(done) : -1;
      if (taken == Taken::kThroughLibrary) {
        ssize_t got =
            libewf_handle_read_random(handle, out + done, n, static_cast<off64_t>(at), error);
        // The library hands out a chunk that fails its checksum as zeros; its bytes are lost,
        // as a bad sector's are, and the read fails there.
        if (got > 0 && FailsItsChecksum(handle, start, length))
          got = -1;
        if (got < 0 && done > 0)
          libewf_error_free(error);
        if (got < 0)
          return done > 0 ? static_cast<ssize_t>(done) : -1;
        done += static_cast<std::size_t>(got);
        if (static_cast<std::size_t>(got) < n)
          break;
        continue;
      }
      if (target != out + done)
        std::memcpy(out + done, target + skip, n);
      done += n;
    }
    return static_cast<ssize_t>(done);
  }

private:
  // Whether the library lists a sector of the chunk at start among those that failed their
  // checksum when read.
  static bool FailsItsChecksum(libewf_handle_t *handle, std::uint64_t start, std::size_t length) {
    std::uint32_t bytes_per_sector = 0;
    std::uint32_t errors = 0;
    if (libewf_handle_get_bytes_per_sector(handle, &bytes_per_sector, nullptr) != 1 ||
        bytes_per_sector == 0 ||
        libewf_handle_get_number_of_checksum_errors(handle, &errors, nullptr) != 1)
      return false;
    const std::uint64_t first = start / bytes_per_sector;
    const std::uint64_t end = (start + length + bytes_per_sector - 1) / bytes_per_sector;
    for (std::uint32_t i = 0; i < errors; ++i) {
      std::uint64_t error_first = 0;
      std::uint64_t error_count = 0;
      if (libewf_handle_get_checksum_error(handle, i, &error_first, &error_count, nullptr) == 1 &&
          error_first < end && first < error_first + error_count)
        return true;
    }
    return false;
  }

  struct FreeDecompressor {
    void operator()(libdeflate_decompressor *decompressor) const {
      libdeflate_free_decompressor(decompressor);
    }
  };

  // The buffers of this thread, for chunks of chunk bytes.
  static EwfChunks &ForThisThread(std::size_t chunk) {
    thread_local EwfChunks buffers;
    if (buffers.unpacked_.size() < chunk) {
      buffers.unpacked_.resize(chunk);
      // A chunk stored compressed is no longer than stored plainly, with its checksum.
      buffers.packed_.resize(chunk + 4 * sizeof(std::uint32_t));
    }
    return buffers;
  }

  // What became of a chunk taken whole: its bytes are in the target, or the set does not hold
  // it, or it is to be read through the library (it fails its check, or could not be taken
  // this way).
  enum class Taken { kUnpacked, kMissing, kThroughLibrary };

  // The length bytes of the chunk at start into target.
  Taken Unpack(libewf_handle_t *handle, std::uint64_t start, std::byte *target,
               std::size_t length) {
    if (!decompressor_ || libewf_handle_seek_offset(handle, static_cast<off64_t>(start), SEEK_SET,
                                                    nullptr) != static_cast<off64_t>(start))
      return Taken::kThroughLibrary;
    std::int8_t compressed = 0;
    std::uint8_t checksum_bytes[sizeof(std::uint32_t)] = {};
    std::uint32_t checksum = 0;
    std::int8_t checksum_read = 0;
    const ssize_t got =
        libewf_handle_read_chunk(handle, packed_.data(), packed_.size(), &compressed,
                                 checksum_bytes, &checksum, &checksum_read, nullptr);
    if (got <= 0)
      return Taken::kMissing;
    if (compressed == 0) {
      // The library checks a plain chunk where it lies; its bytes stay there.
      std::size_t unpacked = length;
      if (libewf_handle_prepare_read_chunk(handle, packed_.data(), static_cast<size_t>(got), target,
                                           &unpacked, compressed, checksum, checksum_read,
                                           nullptr) != static_cast<ssize_t>(length))
        return Taken::kThroughLibrary;
      std::memcpy(target, packed_.data(), length);
      return Taken::kUnpacked;
    }
    std::size_t unpacked = 0;
    return libdeflate_zlib_decompress(decompressor_.get(), packed_.data(),
                                      static_cast<std::size_t>(got), target, length,
                                      &unpacked) == LIBDEFLATE_SUCCESS &&
                   unpacked == length
               ? Taken::kUnpacked
               : Taken::kThroughLibrary;
  }

  std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor_{
      libdeflate_alloc_decompressor()};
  std::vector<std::byte> packed_;
  std::vector<std::byte> unpacked_;
};

// What differs between the libyal libraries, each behind the same few calls.
struct EwfLibrary {
  // Every read decompresses the whole chunks it touches.
  static constexpr bool kCompressed = true;
  static constexpr bool kMisreadsVhdBitmaps = false;
  static constexpr bool kMisreadsZeroedGrains = false;
  using Handle = libewf_handle_t;
  using Error = libewf_error_t;
  static int Check(const char *path) { return libewf_check_file_signature(path, nullptr); }
  static int Initialize(Handle **h, Error **e) { return libewf_handle_initialize(h, e); }
  static int Open(Handle *h, const std::string &path, Error **e) {
    char **names = nullptr;
    int count = 0;
    if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, e) != 1)
      return -1;
    const int opened = libewf_handle_open(h, names, count, LIBEWF_OPEN_READ, e);
    libewf_glob_free(names, count, nullptr);
    // A chunk that fails its checksum reads as zeros, as forensic tools read it, rather than
    // as whatever its damaged bytes inflate to.
    if (opened == 1 && libewf_handle_set_read_zero_chunk_on_error(h, 1, e) != 1)
      return -1;
    return opened;
  }
  static ssize_t Read(Handle *h, void *out, size_t size, off64_t at, Error **e) {
    return EwfChunks::Read(h, static_cast<std::byte *>(out), size, static_cast<std::uint64_t>(at),
                           e);
  }
  static int MediaSize(Handle *h, size64_t *size, Error **e) {
    return libewf_handle_get_media_size(h, size, e);
  }
  // An EWF set stands alone.
  static std::string ParentName(Handle *) { return {}; }
  static bool IsParentOf(Handle *, Handle *) { return true; }
  static int SetParent(Handle *, Handle *, Error **) { return 1; }
  static std::uint64_t SnapshotReadPiece(const std::vector<std::string> &) { return 0; }
  static void Close(Handle *h) { libewf_handle_close(h, nullptr); }
  static void Free(Handle **h) { libewf_handle_free(h, nullptr); }
  static void Describe(Error *e, char *text, size_t size) { libewf_error_sprint(e, text, size); }
  static void FreeError(Error **e) { libewf_error_free(e); }
};

struct VhdiLibrary {
  static constexpr bool kCompressed = false;
  // A differencing VHD's sectors after one in the child, in the same byte of a block's sector
  // bitmap, are read from the child even where their bits are clear (VhdBitmaps). A
  // differencing VHDX's sector bitmaps are read right, and VhdBitmaps leaves them alone.
  static constexpr bool kMisreadsVhdBitmaps = true;
  static constexpr bool kMisreadsZeroedGrains = false;
  using Handle = libvhdi_file_t;
  using Error = libvhdi_error_t;
  static int Check(const char *path) { return libvhdi_check_file_signature(path, nullptr); }
  static int Initialize(Handle **h, Error **e) { return libvhdi_file_initialize(h, e); }
  static int Open(Handle *h, const std::string &path, Error **e) {
    return libvhdi_file_open(h, path.c_str(), LIBVHDI_OPEN_READ, e);
  }
  static ssize_t Read(Handle *h, void *out, size_t size, off64_t at, Error **e) {
    return libvhdi_file_read_buffer_at_offset(h, out, size, at, e);
  }
  static int MediaSize(Handle *h, size64_t *size, Error **e) {
    return libvhdi_file_get_media_size(h, size, e);
  }
  // A differencing image names its parent, and carries the parent's identifier: a VHD's
  // unique id; for a VHDX, the DataWriteGuid of the parent's current header, which the library
  // gives as a VHDX's identifier.
  static std::string ParentName(Handle *h) {
    return NameFrom(h, libvhdi_file_get_utf8_parent_filename_size,
                    libvhdi_file_get_utf8_parent_filename);
  }
  static bool IsParentOf(Handle *parent, Handle *child) {
    std::uint8_t named[16];
    std::uint8_t own[16];
    return libvhdi_file_get_parent_identifier(child, named, sizeof named, nullptr) == 1 &&
           libvhdi_file_get_identifier(parent, own, sizeof own, nullptr) == 1 &&
           std::memcmp(named, own, sizeof own) == 0;
  }
  static int SetParent(Handle *child, Handle *parent, Error **e) {
    return libvhdi_file_set_parent_file(child, parent, e);
  }
  static std::uint64_t SnapshotReadPiece(const std::vector<std::string> &) { return 0; }
  static void Close(Handle *h) { libvhdi_file_close(h, nullptr); }
  static void Free(Handle **h) { libvhdi_file_free(h, nullptr); }
  static void Describe(Error *e, char *text, size_t size) { libvhdi_error_sprint(e, text, size); }
  static void FreeError(Error **e) { libvhdi_error_free(e); }
};

struct VmdkLibrary {
  static constexpr bool kCompressed = false;
  static constexpr bool kMisreadsVhdBitmaps = false;
  // The library reads a grain its table marks zeroed from the file's second sector.
  static constexpr bool kMisreadsZeroedGrains = true;
  using Handle = libvmdk_handle_t;
  using Error = libvmdk_error_t;
  static int Check(const char *path) { return libvmdk_check_file_signature(path, nullptr); }
  static int Initialize(Handle **h, Error **e) { return libvmdk_handle_initialize(h, e); }
  // A VMDK's descriptor names its extent files; the library finds them beside it.
  static int Open(Handle *h, const std::string &path, Error **e) {
    if (libvmdk_handle_open(h, path.c_str(), LIBVMDK_OPEN_READ, e) != 1)
      return -1;
    return libvmdk_handle_open_extent_data_files(h, e);
  }
  static ssize_t Read(Handle *h, void *out, size_t size, off64_t at, Error **e) {
    return libvmdk_handle_read_buffer_at_offset(h, out, size, at, e);
  }
  static int MediaSize(Handle *h, size64_t *size, Error **e) {
    return libvmdk_handle_get_media_size(h, size, e);
  }
  // A snapshot's descriptor names its parent and the content identifier the parent had when
  // the snapshot was taken; a parent written to since then no longer matches.
  static std::string ParentName(Handle *h) {
    return NameFrom(h, libvmdk_handle_get_utf8_parent_filename_size,
                    libvmdk_handle_get_utf8_parent_filename);
  }
  static bool IsParentOf(Handle *parent, Handle *child) {
    std::uint32_t named = 0;
    std::uint32_t own = 0;
    return libvmdk_handle_get_parent_content_identifier(child, &named, nullptr) == 1 &&
           libvmdk_handle_get_content_identifier(parent, &own, nullptr) == 1 && named == own;
  }
  static int SetParent(Handle *child, Handle *parent, Error **e) {
    return libvmdk_handle_set_parent_handle(child, parent, e);
  }
  static std::uint64_t SnapshotReadPiece(const std::vector<std::string> &) { return 0; }
  static void Close(Handle *h) { libvmdk_handle_close(h, nullptr); }
  static void Free(Handle **h) { libvmdk_handle_free(h, nullptr); }
  static void Describe(Error *e, char *text, size_t size) { libvmdk_error_sprint(e, text, size); }
  static void FreeError(Error **e) { libvmdk_error_free(e); }
};

struct QcowLibrary {
  static constexpr bool kCompressed = false;
  static constexpr bool kMisreadsVhdBitmaps = false;
  static constexpr bool kMisreadsZeroedGrains = false;
  using Handle = libqcow_file_t;
  using Error = libqcow_error_t;
  static int Check(const char *path) { return libqcow_check_file_signature(path, nullptr); }
  static int Initialize(Handle **h, Error **e) { return libqcow_file_initialize(h, e); }
  static int Open(Handle *h, const std::string &path, Error **e) {
    return libqcow_file_open(h, path.c_str(), LIBQCOW_OPEN_READ, e);
  }
  static ssize_t Read(Handle *h, void *out, size_t size, off64_t at, Error **e) {
    return libqcow_file_read_buffer_at_offset(h, out, size, at, e);
  }
  static int MediaSize(Handle *h, size64_t *size, Error **e) {
    return libqcow_file_get_media_size(h, size, e);
  }
  // An overlay names its backing file, which carries nothing to tell it by.
  static std::string ParentName(Handle *h) {
    return NameFrom(h, libqcow_file_get_utf8_backing_filename_size,
                    libqcow_file_get_utf8_backing_filename);
  }
  static bool IsParentOf(Handle *, Handle *) { return true; }
  static int SetParent(Handle *child, Handle *parent, Error **e) {
    return libqcow_file_set_parent_file(child, parent, e);
  }
  // The library gives an overlay's own clusters wrongly (its parent's bytes instead) in a read
  // that goes on into clusters the overlay leaves to its parent: an overlay is read one
  // cluster at a time, in the smallest clusters of the overlays of its chain.
  static std::uint64_t SnapshotReadPiece(const std::vector<std::string> &chain) {
    std::uint64_t piece = ~std::uint64_t{0};
    for (std::size_t i = 0; i + 1 < chain.size(); ++i)
      piece = std::min(piece, QcowClusterBytes(chain[i]));
    return piece;
  }
  static void Close(Handle *h) { libqcow_file_close(h, nullptr); }
  static void Free(Handle **h) { libqcow_file_free(h, nullptr); }
  static void Describe(Error *e, char *text, size_t size) { libqcow_error_sprint(e, text, size); }
  static void FreeError(Error **e) { libqcow_error_free(e); }
};

// The fields of a VHD (not VHDX) read here, all big-endian: the footer, copied at the start of
// a dynamic or differencing disk, and the dynamic disk header it points to.
namespace vhd {
constexpr std::size_t kFooterBytes = 512;
constexpr std::size_t kFooterCookie = 0;  // "conectix"
constexpr std::size_t kHeaderOffset = 16; // u64
constexpr std::size_t kDiskType = 60;     // u32
constexpr std::uint32_t kDifferencing = 4;
constexpr std::size_t kHeaderBytes = 1024;
constexpr std::size_t kHeaderCookie = 0;       // "cxsparse"
constexpr std::size_t kTableOffset = 16;       // u64: the block allocation table
constexpr std::size_t kTableEntries = 28;      // u32
constexpr std::size_t kBlockBytes = 32;        // u32
constexpr std::uint32_t kNoBlock = 0xFFFFFFFF; // a table entry: the block is not in this file
constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kMostEntries = 1 << 24; // 32 TiB in blocks of 2 MiB; VHDs end at 2 TiB
} // namespace vhd

// The sector bitmaps of a differencing VHD, read from its file. Each block the file holds
// starts with a bitmap of its sectors, a set bit for a sector the file holds, a clear one for
// a sector read from the parent. libvhdi reads the sectors after a set bit of the same bitmap
// byte from the file whatever their bits say; the bitmaps tell which sectors to read from the
// parent again.
class VhdBitmaps {
public:
  // Reads the tables of the VHD at path; false (nothing to mend) when it is not a differencing
  // VHD or its tables cannot be read.
  bool Open(const std::string &path) {
    std::vector<std::uint8_t> footer(vhd::kFooterBytes);
    if (!file_.Open(path) || !file_.ReadAt(0, footer) ||
        !IsCookie(footer, vhd::kFooterCookie, "conectix") ||
        BigEndian(footer, vhd::kDiskType, 4) != vhd::kDifferencing)
      return false;
    std::vector<std::uint8_t> header(vhd::kHeaderBytes);
    const auto header_at = BigEndian(footer, vhd::kHeaderOffset, 8);
    if (!header_at || !file_.ReadAt(*header_at, header) ||
        !IsCookie(header, vhd::kHeaderCookie, "cxsparse"))
      return false;
    const auto table_at = BigEndian(header, vhd::kTableOffset, 8);
    const auto entries = BigEndian(header, vhd::kTableEntries, 4);
    const auto block = BigEndian(header, vhd::kBlockBytes, 4);
    if (!table_at || !entries || *entries > vhd::kMostEntries || !block || *block == 0 ||
        *block % vhd::kSector != 0)
      return false;
    block_bytes_ = *block;
    const std::uint64_t sectors = block_bytes_ / vhd::kSector;
    bitmap_bytes_ = ((sectors + 7) / 8 + vhd::kSector - 1) / vhd::kSector * vhd::kSector;
    std::vector<std::uint8_t> table(*entries * 4);
    if (!file_.ReadAt(*table_at, table))
      return false;
    table_.resize(*entries);
    for (std::size_t i = 0; i < table_.size(); ++i)
      table_[i] = static_cast<std::uint32_t>(*BigEndian(table, i * 4, 4));
    return true;
  }

  // Calls mend(first, count) for each run of sectors, in [position, position + length) of the
  // disk, that libvhdi read from the file although their bits are clear: those in a byte of the
  // bitmap that has a bit set. False when a bitmap cannot be read.
  template <typename Mend>
  bool MisreadRuns(std::uint64_t position, std::uint64_t length, const Mend &mend) {
    const std::uint64_t sectors_per_block = block_bytes_ / vhd::kSector;
    std::uint64_t run_first = 0;
    std::uint64_t run_count = 0;
    for (std::uint64_t sector = position / vhd::kSector; sector * vhd::kSector < position + length;
         ++sector) {
      const std::uint64_t block = sector / sectors_per_block;
      const std::uint64_t index = sector % sectors_per_block;
      bool misread = false;
      if (block < table_.size() && table_[block] != vhd::kNoBlock) {
        if (!LoadBitmap(block))
          return false;
        const std::uint8_t byte = bitmap_[index / 8];
        misread = byte != 0 && (byte & (0x80u >> (index % 8))) == 0;
      }
      if (misread && run_count > 0 && run_first + run_count == sector) {
        ++run_count;
      } else if (misread) {
        if (run_count > 0)
          mend(run_first, run_count);
        run_first = sector;
        run_count = 1;
      }
    }
    if (run_count > 0)
      mend(run_first, run_count);
    return true;
  }

private:
  static bool IsCookie(std::span<const std::uint8_t> bytes, std::size_t offset,
                       const char (&cookie)[9]) {
    return std::memcmp(bytes.data() + offset, cookie, 8) == 0;
  }

  bool LoadBitmap(std::uint64_t block) {
    if (block == bitmap_block_)
      return true;
    bitmap_.resize(bitmap_bytes_);
    if (!file_.ReadAt(std::uint64_t{table_[block]} * vhd::kSector, bitmap_))
      return false;
    bitmap_block_ = block;
    return true;
  }

  ContainerFile file_;
  std::uint64_t block_bytes_ = 0;
  std::uint64_t bitmap_bytes_ = 0;
  std::vector<std::uint32_t> table_; // sector of each block's bitmap in the file
  std::uint64_t bitmap_block_ = ~std::uint64_t{0};
  std::vector<std::uint8_t> bitmap_;
};

// The clusters of a QCOW2 file stored as they are, read straight from the file. libqcow copies
// every cluster through a cache of its own, one cluster a call, and a handle serves one read at
// a time; here a run of plain clusters that lie in order in the file is one read, and reads on
// different threads do not wait for each other. Clusters marked to read as zeros give zeros
// here: libqcow gives the bytes left in the file under the mark. Every other cluster
// (compressed, left to a parent, or under a table that cannot be read) is left to the library.
class QcowPlainClusters {
public:
  enum class Kind { kPlain, kZeros, kLibrary };
  // A stretch of the disk of one kind; plain clusters lie from at on in the file.
  struct Run {
    Kind kind = Kind::kLibrary;
    std::uint64_t at = 0;
    std::size_t length = 0;
  };

  // Reads the header and L1 table of the QCOW file at path; false when it is not a file of
  // version 2 or 3 whose clusters can be read as they lie (encrypted, or with a feature not
  // known here) or its tables cannot be read.
  bool Open(const std::string &path) {
    std::vector<std::uint8_t> header(qcow::kHeaderBytes);
    if (!file_.Open(path) || !file_.ReadAt(0, header))
      return false;
    const auto version = BigEndian(header, qcow::kVersion, 4);
    const auto bits = BigEndian(header, qcow::kClusterBits, 4);
    const auto entries = BigEndian(header, qcow::kL1Entries, 4);
    const auto table_at = BigEndian(header, qcow::kL1Offset, 8);
    if ((version != 2U && version != 3U) || BigEndian(header, qcow::kCryptMethod, 4) != 0U ||
        (version == 3U &&
         (*BigEndian(header, qcow::kIncompatible, 8) & ~qcow::kHarmlessFeatures) != 0) ||
        !bits || *bits < qcow::kFewestBits || *bits > qcow::kMostBits || !entries ||
        *entries > qcow::kMostL1Entries || !table_at)
      return false;
    cluster_bits_ = static_cast<unsigned>(*bits);
    zero_mark_ = version == 3U;
    std::vector<std::uint8_t> table(*entries * 8);
    if (!file_.ReadAt(*table_at, table))
      return false;
    l1_.resize(*entries);
    for (std::size_t i = 0; i < l1_.size(); ++i)
      l1_[i] = *BigEndian(table, i * 8, 8) & qcow::kOffsetMask;
    return true;
  }

  // The run of the disk from position on, at most most bytes long.
  Run RunFrom(std::uint64_t position, std::size_t most) {
    const std::uint64_t cluster_bytes = std::uint64_t{1} << cluster_bits_;
    const std::lock_guard lock(mutex_);
    std::uint64_t cluster = position >> cluster_bits_;
    const std::uint64_t within = position & (cluster_bytes - 1);
    Run run = ClusterAt(cluster);
    run.at += within;
    std::uint64_t length = cluster_bytes - within;
    while (length < most) {
      const Run next = ClusterAt(++cluster);
      if (next.kind != run.kind || (run.kind == Kind::kPlain && next.at != run.at + length))
        break;
      length += cluster_bytes;
    }
    run.length = static_cast<std::size_t>(std::min<std::uint64_t>(length, most));
    return run;
  }

  // Reads the bytes of a plain or zeroed run into out; the count read, -1 (errno set) when
  // none can be.
  std::int64_t Read(const Run &run, std::span<std::byte> out) const {
    if (run.kind == Kind::kZeros) {
      std::memset(out.data(), 0, out.size());
      return static_cast<std::int64_t>(out.size());
    }
    const std::int64_t got = file_.Read(run.at, out);
    if (got == 0)
      errno = EIO; // the file ends before the clusters its table gives
    return got > 0 ? got : -1;
  }

private:
  // The kind of the disk's cluster, and where it lies in the file when it is plain.
  Run ClusterAt(std::uint64_t cluster) {
    const unsigned entry_bits = cluster_bits_ - 3; // eight bytes an L2 entry
    const std::vector<std::uint64_t> *table = L2Table(cluster >> entry_bits);
    if (table == nullptr)
      return {};
    const std::uint64_t entry = (*table)[cluster & ((std::uint64_t{1} << entry_bits) - 1)];
    const std::uint64_t at = entry & qcow::kOffsetMask;
    if ((entry & qcow::kCompressed) != 0)
      return {};
    if (zero_mark_ && (entry & qcow::kReadsAsZeros) != 0)
      return {Kind::kZeros, 0, 0};
    if (at == 0 || at % (std::uint64_t{1} << cluster_bits_) != 0)
      return {};
    return {Kind::kPlain, at, 0};
  }

  // The L2 table at index of the L1 table, read when it is not kept; none when there is none
  // or it cannot be read.
  const std::vector<std::uint64_t> *L2Table(std::uint64_t index) {
    if (index >= l1_.size() || l1_[index] == 0)
      return nullptr;
    return tables_.Find(index, [&](std::vector<std::uint64_t> &entries) {
      std::vector<std::uint8_t> bytes(std::size_t{1} << cluster_bits_);
      if (!file_.ReadAt(l1_[index], bytes))
        return false;
      entries.resize(bytes.size() / 8);
      for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i] = *BigEndian(bytes, i * 8, 8);
      return true;
    });
  }

  ContainerFile file_;
  unsigned cluster_bits_ = 0;
  bool zero_mark_ = false;        // version 3: an L2 entry may mark its cluster to read as zeros
  std::vector<std::uint64_t> l1_; // the place of each L2 table in the file; 0 for none
  std::mutex mutex_;              // over the tables kept
  TableCache tables_;
};

// The fields of a VMDK sparse extent read here, all little-endian: its header, at the start of
// a disk kept in one sparse file, and its grain directory, whose entries give the sector of
// each grain table, whose entries give the sector of each grain of the disk.
namespace vmdk {
constexpr std::size_t kHeaderBytes = 512;
constexpr std::size_t kMagic = 0;                  // u32
constexpr std::uint64_t kSparseMagic = 0x564D444B; // "KDMV"
constexpr std::size_t kFlags = 8;                  // u32
constexpr std::uint64_t kHasZeroedGrains = 1 << 2; // a table entry of 1 marks a zeroed grain
constexpr std::uint64_t kCompressedGrains = 1 << 16;
constexpr std::size_t kCapacity = 12;        // u64, in sectors
constexpr std::size_t kGrainSectors = 20;    // u64
constexpr std::size_t kEntriesPerTable = 44; // u32
constexpr std::size_t kDirectoryAt = 56;     // u64, a sector
constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kMostTables = 1 << 22; // a directory of 16 MiB; real disks need far less
constexpr std::uint64_t kZeroedGrain = 1;      // a grain table entry
} // namespace vmdk

// A file a container names (a parent image, an extent file), looked for beside the container.
// The name is read from the container, so only its last part counts: the file is never looked
// for anywhere else (the name may also be a path of another system, such as
// C:\VMs\base.vhdx). Empty when no regular file of that name lies there.
std::string FileBeside(const std::string &container, const std::string &named) {
  const std::size_t cut = named.find_last_of("/\\");
  const std::string name = cut == std::string::npos ? named : named.substr(cut + 1);
  if (name.empty() || name == "." || name == "..")
    return {};
  const std::string beside = (std::filesystem::path(container).parent_path() / name).string();
  struct stat info {};
  if (::stat(beside.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return {};
  return beside;
}

// The grains of one sparse VMDK file: held in it, left to a parent, or (where its header allows
// the mark) marked zeroed. A zeroed grain reads as zeros, whatever a parent holds there;
// libvmdk reads it from the file's second sector (the descriptor's text), so the grains tell
// which bytes of a read to make zeros again.
class VmdkSparseFile {
public:
  enum class State { kHeld, kZeroed, kLeftToParent };

  // Reads the header and grain directory of the sparse file at path; false (its grains
  // unknown) when it is not an uncompressed sparse file or its tables cannot be read.
  bool Open(const std::string &path) {
    std::vector<std::uint8_t> header(vmdk::kHeaderBytes);
    if (!file_.Open(path) || !file_.ReadAt(0, header) ||
        LittleEndian(header, vmdk::kMagic, 4) != vmdk::kSparseMagic)
      return false;
    const std::uint64_t flags = *LittleEndian(header, vmdk::kFlags, 4);
    const std::uint64_t sectors = *LittleEndian(header, vmdk::kCapacity, 8);
    grain_sectors_ = *LittleEndian(header, vmdk::kGrainSectors, 8);
    entries_per_table_ = *LittleEndian(header, vmdk::kEntriesPerTable, 4);
    const std::uint64_t directory_at = *LittleEndian(header, vmdk::kDirectoryAt, 8);
    marks_zeroed_ = (flags & vmdk::kHasZeroedGrains) != 0;
    if ((flags & vmdk::kCompressedGrains) != 0 || grain_sectors_ == 0 || entries_per_table_ == 0 ||
        directory_at > ~std::uint64_t{0} / vmdk::kSector)
      return false;
    const std::uint64_t grains = (sectors + grain_sectors_ - 1) / grain_sectors_;
    const std::uint64_t tables = (grains + entries_per_table_ - 1) / entries_per_table_;
    if (tables > vmdk::kMostTables)
      return false;
    std::vector<std::uint8_t> directory(tables * 4);
    if (!file_.ReadAt(directory_at * vmdk::kSector, directory))
      return false;
    directory_.resize(tables);
    for (std::size_t i = 0; i < directory_.size(); ++i)
      directory_[i] = *LittleEndian(directory, i * 4, 4);
    return true;
  }

  // The state of the grain that holds byte position of the file's data, and where that grain
  // ends. A grain whose table cannot be read counts as held: the library's bytes stand.
  State StateAt(std::uint64_t position, std::uint64_t &grain_end) {
    const std::uint64_t grain_bytes = grain_sectors_ * vmdk::kSector;
    const std::uint64_t grain = position / grain_bytes;
    grain_end = (grain + 1) * grain_bytes;
    const std::uint64_t table = grain / entries_per_table_;
    if (table >= directory_.size())
      return State::kHeld;
    if (directory_[table] == 0)
      return State::kLeftToParent;
    const std::vector<std::uint64_t> *entries =
        tables_.Find(table, [&](std::vector<std::uint64_t> &decoded) {
          std::vector<std::uint8_t> bytes(entries_per_table_ * 4);
          if (!file_.ReadAt(directory_[table] * vmdk::kSector, bytes))
            return false;
          decoded.resize(entries_per_table_);
          for (std::size_t i = 0; i < decoded.size(); ++i)
            decoded[i] = *LittleEndian(bytes, i * 4, 4);
          return true;
        });
    if (entries == nullptr)
      return State::kHeld;
    const std::uint64_t entry = (*entries)[grain % entries_per_table_];
    if (entry == 0)
      return State::kLeftToParent;
    return marks_zeroed_ && entry == vmdk::kZeroedGrain ? State::kZeroed : State::kHeld;
  }

  // Whether the header lets a table entry mark a grain zeroed.
  bool MarksZeroed() const { return marks_zeroed_; }

private:
  ContainerFile file_;
  bool marks_zeroed_ = false;
  std::uint64_t grain_sectors_ = 0;
  std::uint64_t entries_per_table_ = 0;
  std::vector<std::uint64_t> directory_; // the sector of each grain table; 0 for none
  TableCache tables_;
};

// The grains of one VMDK, whole: a sparse file on its own, or the extent files its descriptor
// names, each sparse one at its place in the disk.
class VmdkZeroedGrains {
public:
  using State = VmdkSparseFile::State;

  // Reads the grains of the VMDK at path, open in handle; false when none of them is known.
  bool Open(libvmdk_handle_t *handle, const std::string &path) {
    auto whole = std::make_unique<VmdkSparseFile>();
    if (whole->Open(path)) {
      extents_.push_back({0, ~std::uint64_t{0}, std::move(whole)});
      return true;
    }
    int count = 0;
    if (libvmdk_handle_get_number_of_extents(handle, &count, nullptr) != 1)
      return false;
    bool any = false;
    // The extents follow each other in the disk in the descriptor's order. (The offset the
    // library gives with an extent's size is where its data starts in its own file.)
    std::uint64_t start = 0;
    for (int i = 0; i < count; ++i) {
      libvmdk_extent_descriptor_t *descriptor = nullptr;
      if (libvmdk_handle_get_extent_descriptor(handle, i, &descriptor, nullptr) != 1)
        return false;
      int type = 0;
      off64_t in_file = 0;
      size64_t size = 0;
      const bool described =
          libvmdk_extent_descriptor_get_type(descriptor, &type, nullptr) == 1 &&
          libvmdk_extent_descriptor_get_range(descriptor, &in_file, &size, nullptr) == 1 &&
          size <= ~std::uint64_t{0} - start;
      // The library looks for an extent file beside the descriptor, by the last part of the
      // name the descriptor gives it.
      const std::string named =
          NameFrom(descriptor, libvmdk_extent_descriptor_get_utf8_filename_size,
                   libvmdk_extent_descriptor_get_utf8_filename);
      libvmdk_extent_descriptor_free(&descriptor, nullptr);
      if (!described)
        return false;
      auto grains = std::make_unique<VmdkSparseFile>();
      const std::string file = FileBeside(path, named);
      const bool sparse = type == LIBVMDK_EXTENT_TYPE_SPARSE && !file.empty() && grains->Open(file);
      any = any || sparse;
      extents_.push_back({start, start + size, sparse ? std::move(grains) : nullptr});
      start += size;
    }
    return any;
  }

  // The state of the grain that holds byte position of the disk, and where that grain ends.
  // Outside the sparse extents (a flat one, or one whose grains are not known) the bytes
  // count as held: the library's bytes stand.
  State StateAt(std::uint64_t position, std::uint64_t &grain_end) {
    for (const Extent &extent : extents_) {
      if (position < extent.start || position >= extent.end)
        continue;
      grain_end = extent.end;
      if (!extent.grains)
        return State::kHeld;
      std::uint64_t end_inside = 0;
      const State state = extent.grains->StateAt(position - extent.start, end_inside);
      grain_end = std::min(extent.end, extent.start + end_inside);
      return state;
    }
    grain_end = ~std::uint64_t{0};
    return State::kHeld;
  }

  // Whether any extent's header lets a table entry mark a grain zeroed.
  bool MarksZeroed() const {
    return std::any_of(extents_.begin(), extents_.end(), [](const Extent &extent) {
      return extent.grains && extent.grains->MarksZeroed();
    });
  }

private:
  // Bytes start to end of the disk, and their grains when the extent is a sparse file.
  struct Extent {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::unique_ptr<VmdkSparseFile> grains;
  };

  std::vector<Extent> extents_;
};

// The library's account of an error, then the error freed.
template <typename Library> std::string TakeError(typename Library::Error *&error) {
  if (error == nullptr)
    return {};
  std::vector<char> text(1024, '\0');
  Library::Describe(error, text.data(), text.size());
  Library::FreeError(&error);
  std::string said(text.data());
  // The libraries print their call chain, one line per level; the last line says what failed.
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r'))
    said.pop_back();
  if (const std::size_t line = said.rfind('\n'); line != std::string::npos)
    said.erase(0, line + 1);
  return said;
}

// The blocks of a container read last. EWF decompresses a whole chunk for any read inside it,
// and a scan keeps coming back to the same few places (the cluster bitmap, the records of
// folders) between its long reads: kept here, they are decompressed once.
class BlockCache {
public:
  static constexpr std::uint64_t kBlockBytes = 32 * 1024; // an EWF chunk's usual size
  static constexpr std::size_t kBlocks = 256;
  // Reads this long are not worth keeping: a scan reads them once, and going through the
  // blocks costs a copy more than decompressing again the block at each end that the next
  // read shares.
  static constexpr std::size_t kLongRead = 256 * 1024;

  // The bytes of block, or none when it is not held.
  const std::vector<std::byte> *Find(std::uint64_t block) {
    for (Slot &slot : slots_)
      if (slot.block == block) {
        slot.last_use = ++uses_;
        return &slot.bytes;
      }
    return nullptr;
  }

  // Keeps bytes as block's, in place of the least recently used block once all slots are taken.
  void Put(std::uint64_t block, std::vector<std::byte> bytes) {
    if (slots_.size() < kBlocks)
      slots_.emplace_back();
    Slot &slot = *std::min_element(slots_.begin(), slots_.end(), [](const Slot &a, const Slot &b) {
      return a.last_use < b.last_use;
    });
    slot.block = block;
    slot.last_use = ++uses_;
    slot.bytes = std::move(bytes);
  }

private:
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  struct Slot {
    std::uint64_t block = kNone;
    std::uint64_t last_use = 0;
    std::vector<std::byte> bytes;
  };
  std::vector<Slot> slots_;
  std::uint64_t uses_ = 0;
};

// Lets go of a handle the library refused to open or describe: EIO, with the library's account
// in why.
template <typename Library>
std::nullptr_t Refused(typename Library::Handle *handle, typename Library::Error *failure,
                       int &error, ContainerFailure *why) {
  error = EIO;
  const std::string said = TakeError<Library>(failure);
  if (why != nullptr)
    why->said = said;
  Library::Close(handle);
  Library::Free(&handle);
  return nullptr;
}

// The library's handle of a container, opened on path; none when it cannot be opened (the
// library's account in why).
template <typename Library>
typename Library::Handle *OpenHandle(const std::string &path, int &error, ContainerFailure *why) {
  typename Library::Handle *handle = nullptr;
  typename Library::Error *failure = nullptr;
  if (Library::Initialize(&handle, &failure) != 1) {
    error = ENOMEM;
    TakeError<Library>(failure);
    return nullptr;
  }
  if (Library::Open(handle, path, &failure) != 1)
    return Refused<Library>(handle, failure, error, why);
  return handle;
}

// A container's handle, then the handles of the parent images it reads through, each the
// parent of the one before. Closed from the container down, each before the parent it reads.
template <typename Library> class HandleChain {
public:
  using Handle = typename Library::Handle;
  // Parents beyond this many are taken for a loop: real snapshot chains are far shorter.
  static constexpr std::size_t kMostParents = 32;

  HandleChain() = default;
  ~HandleChain() { Close(); }
  HandleChain(const HandleChain &) = delete;
  HandleChain &operator=(const HandleChain &) = delete;
  HandleChain(HandleChain &&other) noexcept
      : handles_(std::move(other.handles_)), paths_(std::move(other.paths_)),
        bitmaps_(std::move(other.bitmaps_)), zeroed_(std::move(other.zeroed_)) {
    other.handles_.clear();
  }
  HandleChain &operator=(HandleChain &&other) noexcept {
    Close();
    handles_ = std::move(other.handles_);
    paths_ = std::move(other.paths_);
    bitmaps_ = std::move(other.bitmaps_);
    zeroed_ = std::move(other.zeroed_);
    other.handles_.clear();
    return *this;
  }

  // The container's handle; none when nothing is open.
  Handle *Top() const { return handles_.empty() ? nullptr : handles_.front(); }
  bool HasParents() const { return handles_.size() > 1; }
  // The file of each handle, the container's first.
  const std::vector<std::string> &Paths() const { return paths_; }

  // Reads out at position through the chain from the handle at level on (the container's, 0,
  // by default); the count read, or -1 with the library's error taken.
  ssize_t Read(std::uint64_t position, std::span<std::byte> out, std::size_t level = 0) {
    typename Library::Error *error = nullptr;
    const ssize_t got = Library::Read(handles_[level], out.data(), out.size(),
                                      static_cast<off64_t>(position), &error);
    if (got < 0) {
      TakeError<Library>(error);
      return -1;
    }
    if constexpr (Library::kMisreadsVhdBitmaps) {
      if (level + 1 < handles_.size() && bitmaps_[level] && got > 0 &&
          !MendFromParent(position, out.first(static_cast<std::size_t>(got)), level))
        return -1;
    }
    if constexpr (Library::kMisreadsZeroedGrains) {
      if (level == 0 && got > 0)
        ZeroTheZeroedGrains(position, out.first(static_cast<std::size_t>(got)));
    }
    return got;
  }

  // Opens the container at path and its parents; false (and nothing open) when one of them
  // cannot be opened or is not the parent its child names.
  bool Open(const std::string &path, int &error, ContainerFailure *why) {
    Close();
    std::string at = path;
    std::string named; // the parent the last handle names
    for (;;) {
      Handle *handle = OpenHandle<Library>(at, error, why);
      if (handle == nullptr)
        return Fail(ContainerFailure::Parent::kNone, named, why);
      handles_.push_back(handle);
      paths_.push_back(at);
      if (handles_.size() > 1 && !Library::IsParentOf(handle, handles_[handles_.size() - 2]))
        return Fail(ContainerFailure::Parent::kNotItsParent, named, why, error);
      named = Library::ParentName(handle);
      if (named.empty())
        break;
      if (handles_.size() > kMostParents)
        return Fail(ContainerFailure::Parent::kTooDeep, named, why, error);
      at = FileBeside(at, named);
      if (at.empty())
        return Fail(ContainerFailure::Parent::kMissing, named, why, error);
    }
    for (std::size_t i = 0; i + 1 < handles_.size(); ++i) {
      typename Library::Error *failure = nullptr;
      if (Library::SetParent(handles_[i], handles_[i + 1], &failure) != 1) {
        error = EIO;
        if (why != nullptr)
          why->said = TakeError<Library>(failure);
        return Fail(ContainerFailure::Parent::kNone, named, why);
      }
    }
    if constexpr (Library::kMisreadsVhdBitmaps) {
      bitmaps_.resize(handles_.size());
      for (std::size_t i = 0; i + 1 < paths_.size(); ++i) {
        auto bitmaps = std::make_unique<VhdBitmaps>();
        if (bitmaps->Open(paths_[i]))
          bitmaps_[i] = std::move(bitmaps);
      }
    }
    if constexpr (Library::kMisreadsZeroedGrains) {
      bool any_marks = false;
      for (std::size_t i = 0; i < paths_.size(); ++i) {
        auto zeroed = std::make_unique<VmdkZeroedGrains>();
        const bool known = zeroed->Open(handles_[i], paths_[i]);
        any_marks = any_marks || (known && zeroed->MarksZeroed());
        zeroed_.push_back(known ? std::move(zeroed) : nullptr);
      }
      // Where no level marks zeroed grains, the library reads every grain right.
      if (!any_marks)
        zeroed_.clear();
    }
    return true;
  }

private:
  // Closes what is open; a parent that is the cause is told in why, with EIO in error.
  bool Fail(ContainerFailure::Parent parent, const std::string &named, ContainerFailure *why) {
    if (why != nullptr && parent != ContainerFailure::Parent::kNone) {
      why->parent = parent;
      why->parent_name = named;
    }
    Close();
    return false;
  }
  bool Fail(ContainerFailure::Parent parent, const std::string &named, ContainerFailure *why,
            int &error) {
    error = EIO;
    return Fail(parent, named, why);
  }

  // Reads again from the parent of level the sectors of out (read at position) that the
  // library took from level's file against its bitmaps.
  bool MendFromParent(std::uint64_t position, std::span<std::byte> out, std::size_t level) {
    bool read = true;
    const bool known = bitmaps_[level]->MisreadRuns(
        position, out.size(), [&](std::uint64_t first, std::uint64_t count) {
          const std::uint64_t start = std::max(position, first * vhd::kSector);
          const std::uint64_t end = std::min(position + out.size(), (first + count) * vhd::kSector);
          const auto part = out.subspan(static_cast<std::size_t>(start - position),
                                        static_cast<std::size_t>(end - start));
          read = read && Read(start, part, level + 1) == static_cast<ssize_t>(part.size());
        });
    return known && read;
  }

  // Makes zeros of the bytes of out (read at position) that lie in grains zeroed in the first
  // level, down the chain, that holds them or marks them zeroed. Where a level's grains are not
  // known, the bytes read stand.
  void ZeroTheZeroedGrains(std::uint64_t position, std::span<std::byte> out) {
    const std::uint64_t end = position + out.size();
    for (std::uint64_t at = position; at < end;) {
      std::uint64_t piece_end = end;
      bool zeroed = false;
      for (const auto &level : zeroed_) {
        if (!level)
          break;
        std::uint64_t grain_end = 0;
        const VmdkZeroedGrains::State state = level->StateAt(at, grain_end);
        piece_end = std::min(piece_end, grain_end);
        if (state != VmdkZeroedGrains::State::kLeftToParent) {
          zeroed = state == VmdkZeroedGrains::State::kZeroed;
          break;
        }
      }
      if (zeroed)
        std::memset(out.data() + (at - position), 0, static_cast<std::size_t>(piece_end - at));
      at = piece_end;
    }
  }

  void Close() {
    for (Handle *&handle : handles_) {
      Library::Close(handle);
      Library::Free(&handle);
    }
    handles_.clear();
    paths_.clear();
    bitmaps_.clear();
    zeroed_.clear();
  }

  std::vector<Handle *> handles_;
  std::vector<std::string> paths_;
  // Per level, the sector bitmaps of a differencing VHD, where the library misreads them.
  std::vector<std::unique_ptr<VhdBitmaps>> bitmaps_;
  // Per level, the zeroed grains of a VMDK, where the library misreads them.
  std::vector<std::unique_ptr<VmdkZeroedGrains>> zeroed_;
};

template <typename Library> class ContainerImage final : public ImageSource {
public:
  // plain: the container's clusters to read from its file without the library, where it has
  // any.
  ContainerImage(HandleChain<Library> chain, std::uint64_t size, std::string path,
                 std::unique_ptr<QcowPlainClusters> plain)
      : size_(size), path_(std::move(path)),
        piece_(chain.HasParents() ? Library::SnapshotReadPiece(chain.Paths()) : 0),
        plain_(std::move(plain)) {
    lanes_[0].chain = std::move(chain);
  }
  ContainerImage(const ContainerImage &) = delete;
  ContainerImage &operator=(const ContainerImage &) = delete;

  // Plain clusters come from the file, the rest from the library; a read that fails after some
  // bytes yields the bytes before it.
  std::int64_t ReadAt(std::uint64_t position, std::span<std::byte> out) override {
    if (position >= size_ || out.empty())
      return 0;
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - position));
    if (!plain_)
      return ReadThroughLibrary(position, out.first(wanted));
    std::size_t done = 0;
    while (done < wanted) {
      const QcowPlainClusters::Run run = plain_->RunFrom(position + done, wanted - done);
      const std::span<std::byte> part = out.subspan(done, run.length);
      const std::int64_t got = run.kind == QcowPlainClusters::Kind::kLibrary
                                   ? ReadThroughLibrary(position + done, part)
                                   : plain_->Read(run, part);
      if (got < 0)
        return done > 0 ? static_cast<std::int64_t>(done) : -1;
      done += static_cast<std::size_t>(got);
      if (static_cast<std::size_t>(got) < part.size())
        break;
    }
    return static_cast<std::int64_t>(done);
  }

  std::uint64_t Size() const override { return size_; }

private:
  // Long reads go straight to the library. Short ones, and long ones the library fails, are
  // copied out of whole blocks, each read from the library once while it stays cached.
  std::int64_t ReadThroughLibrary(std::uint64_t position, std::span<std::byte> out) {
    const std::size_t wanted = out.size();
    if (wanted >= BlockCache::kLongRead) {
      const LaneHold hold(*this);
      const std::int64_t got = ReadStraight(hold.lane, position, out);
      if (got >= 0)
        return got;
      // Block by block, for the bytes before the one that fails.
    }
    std::size_t done = 0;
    while (done < wanted) {
      const std::uint64_t at = position + done;
      const std::uint64_t block = at / BlockCache::kBlockBytes;
      const std::size_t skip = static_cast<std::size_t>(at - block * BlockCache::kBlockBytes);
      std::size_t n = 0;
      if (!CopyHeld(block, skip, out.subspan(done, wanted - done), n)) {
        std::vector<std::byte> bytes;
        if (!ReadBlock(block, bytes))
          return done > 0 ? static_cast<std::int64_t>(done) : -1;
        if (skip < bytes.size()) {
          n = std::min(wanted - done, bytes.size() - skip);
          std::memcpy(out.data() + done, bytes.data() + skip, n);
        }
        const std::lock_guard lock(cache_mutex_);
        cache_.Put(block, std::move(bytes));
      }
      if (n == 0)
        break;
      done += n;
    }
    return static_cast<std::int64_t>(done);
  }

  // Handles of the library and the lock of their reads: a handle serves one read at a time.
  // Decompressing containers get more than one, opened as reads come to overlap, so that
  // threads reading different places decompress on different cores.
  struct Lane {
    HandleChain<Library> chain;
    std::mutex mutex;
  };
  static constexpr std::size_t kMostLanes = 4;

  // A lane held for one read, given back (and a reader waiting for one woken) when it ends.
  struct LaneHold {
    explicit LaneHold(ContainerImage &owner) : image(owner), lane(owner.FreeLane()) {}
    ~LaneHold() {
      lane.mutex.unlock();
      { const std::lock_guard lock(image.lane_freed_mutex_); }
      image.lane_freed_.notify_one();
    }
    LaneHold(const LaneHold &) = delete;
    LaneHold &operator=(const LaneHold &) = delete;
    ContainerImage &image;
    Lane &lane;
  };

  // Copies the bytes of a held block from skip on into out (n of them); false when the block
  // is not held.
  bool CopyHeld(std::uint64_t block, std::size_t skip, std::span<std::byte> out, std::size_t &n) {
    const std::lock_guard lock(cache_mutex_);
    const std::vector<std::byte> *held = cache_.Find(block);
    if (held == nullptr)
      return false;
    n = skip < held->size() ? std::min(out.size(), held->size() - skip) : 0;
    std::memcpy(out.data(), held->data() + skip, n);
    return true;
  }

  bool ReadBlock(std::uint64_t block, std::vector<std::byte> &bytes) {
    const std::uint64_t start = block * BlockCache::kBlockBytes;
    bytes.resize(static_cast<std::size_t>(std::min(BlockCache::kBlockBytes, size_ - start)));
    const LaneHold hold(*this);
    const std::int64_t got = ReadStraight(hold.lane, start, bytes);
    if (got < 0)
      return false;
    bytes.resize(static_cast<std::size_t>(got));
    return true;
  }

  // Reads out from the library, in pieces that end on a multiple of piece_ where it is set.
  std::int64_t ReadStraight(Lane &lane, std::uint64_t position, std::span<std::byte> out) {
    std::size_t done = 0;
    while (done < out.size()) {
      const std::uint64_t at = position + done;
      std::size_t wanted = out.size() - done;
      if (piece_ != 0)
        wanted = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, piece_ - at % piece_));
      const ssize_t got = lane.chain.Read(at, out.subspan(done, wanted));
      if (got < 0) {
        if (done > 0)
          break;
        errno = EIO;
        return -1;
      }
      done += static_cast<std::size_t>(got);
      if (static_cast<std::size_t>(got) < wanted)
        break;
    }
    return static_cast<std::int64_t>(done);
  }

  // A lane locked for the caller: a free one, else a new one while there may be more, else
  // the first one given back.
  Lane &FreeLane() {
    if (Lane *lane = TryFreeLane())
      return *lane;
    const std::size_t opened = opened_.load();
    if (Library::kCompressed && opened < MostLanes()) {
      const std::lock_guard lock(opening_);
      const std::size_t now = opened_.load();
      if (now < MostLanes() && !open_failed_) {
        int error = 0;
        if (lanes_[now].chain.Open(path_, error, nullptr)) {
          lanes_[now].mutex.lock();
          opened_.store(now + 1);
          return lanes_[now];
        }
        open_failed_ = true;
      }
    }
    // Looked for under lane_freed_mutex_, which a lane given back takes before it wakes a
    // waiter: a lane given back after the look wakes this one.
    std::unique_lock lock(lane_freed_mutex_);
    for (;;) {
      if (Lane *lane = TryFreeLane())
        return *lane;
      lane_freed_.wait(lock);
    }
  }

  // A lane that was free, locked for the caller; none when all the open ones are busy.
  Lane *TryFreeLane() {
    const std::size_t opened = opened_.load();
    for (std::size_t i = 0; i < opened; ++i)
      if (lanes_[i].mutex.try_lock())
        return &lanes_[i];
    return nullptr;
  }

  static std::size_t MostLanes() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMostLanes);
  }

  std::uint64_t size_;
  std::string path_;
  std::uint64_t piece_; // the longest piece a read of the library may span; 0 for any
  std::unique_ptr<QcowPlainClusters> plain_;
  std::array<Lane, kMostLanes> lanes_;
  std::atomic<std::size_t> opened_{1};
  std::mutex opening_;
  std::mutex lane_freed_mutex_;
  std::condition_variable lane_freed_;
  bool open_failed_ = false; // another handle could not be opened: the ones there serve
  BlockCache cache_;
  std::mutex cache_mutex_;
};

template <typename Library>
std::shared_ptr<ImageSource> OpenWith(const std::string &path, int &error, ContainerFailure *why,
                                      std::unique_ptr<QcowPlainClusters> plain = nullptr) {
  HandleChain<Library> chain;
  if (!chain.Open(path, error, why))
    return nullptr;
  size64_t size = 0;
  typename Library::Error *failure = nullptr;
  if (Library::MediaSize(chain.Top(), &size, &failure) != 1) {
    error = EIO;
    const std::string said = TakeError<Library>(failure);
    if (why != nullptr)
      why->said = said;
    return nullptr;
  }
  return std::make_shared<ContainerImage<Library>>(std::move(chain), size, path, std::move(plain));
}

// Whether the file starts as a segment of EWF's second version (EnCase 7's Ex01).
bool HasEwf2Signature(const std::string &path) {
  constexpr std::array<std::uint8_t, 8> kSignature{'E', 'V', 'F', '2', '\r', '\n', 0x81, 0};
  std::array<std::uint8_t, kSignature.size()> start{};
  ContainerFile file;
  return file.Open(path) && file.ReadAt(0, start) && start == kSignature;
}

// The first segment of the EWF set a segment file belongs to.
std::string FirstEwfSegment(const std::string &path) {
  char **names = nullptr;
  int count = 0;
  if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, nullptr) != 1 ||
      count < 1)
    return path;
  std::string first = names[0];
  libewf_glob_free(names, count, nullptr);
  return first;
}

} // namespace

std::optional<ContainerMatch> ContainerKind(const std::string &path) {
  const char *name = path.c_str();
  if (EwfLibrary::Check(name) == 1)
    return ContainerMatch{ImageKind::kEwf, FirstEwfSegment(path)};
  if (HasEwf2Signature(path))
    return ContainerMatch{ImageKind::kEwf2, path};
  if (VhdiLibrary::Check(name) == 1)
    return ContainerMatch{ImageKind::kVhd, path};
  if (VmdkLibrary::Check(name) == 1)
    return ContainerMatch{ImageKind::kVmdk, path};
  if (QcowLibrary::Check(name) == 1)
    return ContainerMatch{ImageKind::kQcow, path};
  return std::nullopt;
}

std::shared_ptr<ImageSource> OpenContainer(ImageKind kind, const std::string &path, int &error,
                                           ContainerFailure *why) {
  switch (kind) {
  case ImageKind::kEwf:
    return OpenWith<EwfLibrary>(path, error, why);
  case ImageKind::kEwf2:
    // This libewf does not read the format's second version.
    error = ENOTSUP;
    if (why != nullptr)
      why->later_version = true;
    return nullptr;
  case ImageKind::kVhd:
    return OpenWith<VhdiLibrary>(path, error, why);
  case ImageKind::kVmdk:
    return OpenWith<VmdkLibrary>(path, error, why);
  case ImageKind::kQcow: {
    auto plain = std::make_unique<QcowPlainClusters>();
    auto image =
        OpenWith<QcowLibrary>(path, error, why, plain->Open(path) ? std::move(plain) : nullptr);
    // The library refuses such a file with no reason given: the reason is named instead.
    if (!image && why != nullptr && why->parent == ContainerFailure::Parent::kNone &&
        UsesLaterQcowFeatures(path)) {
      why->said.clear();
      why->later_version = true;
    }
    return image;
  }
  default:
    error = EINVAL;
    return nullptr;
  }
}

} // namespace vantrel
