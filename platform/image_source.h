#pragma once
// Where a source's bytes come from: a raw image file or block device, a raw image split into
// numbered pieces, or a forensic or virtual-disk container (EWF, VHD/VHDX, VMDK, QCOW). The kind
// is told by the file's contents; everything above reads every kind the same way.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vantrel {

// kEwf2: a segment of EWF's second version (EnCase 7's Ex01), told apart to be refused: the
// library does not read it.
enum class ImageKind { kRaw, kDevice, kSplitRaw, kEwf, kEwf2, kVhd, kVmdk, kQcow };

// The kind's name as the program shows it ("raw", "EWF", ...).
const char *ImageKindName(ImageKind kind);

class ImageSource {
public:
  virtual ~ImageSource() = default;
  // Reads up to out.size() bytes at position; yields the count read (0 at or past the end).
  // A failure yields -1 with errno set.
  virtual std::int64_t ReadAt(std::uint64_t position, std::span<std::byte> out) = 0;
  // Writes in.size() bytes at position; yields the count written, -1 on failure. A source
  // that cannot be written fails with EROFS.
  virtual std::int64_t WriteAt(std::uint64_t position, std::span<const std::byte> in);
  // Tells the source that the bytes at [position, position + length) will be read soon: a file
  // or device starts reading them into the page cache, other kinds ignore it.
  virtual void WillRead(std::uint64_t /*position*/, std::uint64_t /*length*/) {}
  // Byte length of the source's contents (the disk a container holds, not the file's size).
  virtual std::uint64_t Size() const = 0;
  // Whether the source was opened for writing and its kind can be written at all.
  virtual bool Writable() const { return false; }
};

// How a path is to be opened, told by its contents (and, for split raw images, by its
// numbered siblings); first is the path that names the whole source: the first segment of a
// split raw image or of an EWF set, the path itself otherwise.
struct ImageIdentity {
  ImageKind kind = ImageKind::kRaw;
  std::string first;
  std::vector<std::string> segments; // the pieces of a split raw image, in order
};

// Tells the kind of the source at path. Fails (false, errno in error) only when the path
// cannot be opened at all.
bool IdentifyImage(const std::string &path, ImageIdentity &identity, int &error);

// What kept a container from opening, beyond the system's error code.
struct ContainerFailure {
  // A container that holds only the changes to a parent image (a QCOW2 overlay, a VMDK
  // snapshot, a differencing VHD) reads through its parent, looked for beside it.
  enum class Parent {
    kNone,
    kMissing,      // no file of the parent's name lies beside the container
    kNotItsParent, // the file there belongs to another chain (identifiers differ)
    kTooDeep       // parents of parents go on beyond any real chain, or come round again
  };
  std::string said; // what the container's library said
  Parent parent = Parent::kNone;
  std::string parent_name; // the parent image as the container names it
  // Written in a later version of its format than the library reads (EnCase 7's Ex01).
  bool later_version = false;
};

// Opens a source for reading, or reading and writing (writable; refused with EROFS for the
// kinds that cannot be written). Containers already open in this process are shared. On
// failure yields nullptr with the system's error code in error and, for a container, what
// kept it from opening in why.
std::shared_ptr<ImageSource> OpenImage(const std::string &path, bool writable, int &error,
                                       ContainerFailure *why = nullptr);

// preads until count bytes are in or the file ends; -1 (errno set) when the first read fails.
std::int64_t ReadFully(int fd, std::uint64_t position, std::byte *out, std::uint64_t count);

// An image held in memory (tests, fuzzing); it can be written.
std::shared_ptr<ImageSource> MemoryImage(std::shared_ptr<std::vector<std::byte>> memory);

} // namespace vantrel
