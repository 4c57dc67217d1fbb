#pragma once
// The folders of the files a deep scan finds: every lost file hangs below the drive's "Lost
// files" folder, in the folders that the lost folder clusters or records name, and a tree whose
// top has no name any more hangs there as "Lost n" (n its cluster or record number).
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/records.h"

namespace vantrel {

// Folder id of a drive's "Lost files" folder; the lost folders take the ids after it. No
// volume numbers its own folders this high.
inline constexpr std::int32_t kLostFilesFolderId = 0x7F000000;

class LostFolderTree {
public:
  // Folder ids are handed out from first_id on (trees of one drive take apart ranges).
  explicit LostFolderTree(std::int32_t first_id = kLostFilesFolderId + 1) : first_id_(first_id) {}
  // Declares a folder by its key (a first cluster, a record number): its name (empty when it is
  // not known) and the key of its parent (none for a top). A key declared again keeps its first
  // declaration.
  void Add(std::uint64_t key, std::string name, std::optional<std::uint64_t> parent, bool deleted);
  bool Has(std::uint64_t key) const { return index_.count(key) != 0; }
  // Names a folder declared without one.
  void Name(std::uint64_t key, const std::string &name);

  // Where a file of the folder with this key hangs (none: directly in "Lost files"): the
  // folder's id, and its path ("C:\Lost files\Lost 1234\Sub\"). The folders the path passes are
  // entered in the drive's folder list. A parent that is not declared, or that would close a
  // loop, makes a folder a top.
  struct Place {
    std::int32_t id = kLostFilesFolderId;
    std::string path;
  };
  Place PlaceOf(DriveInfo &drive, std::optional<std::uint64_t> key);

private:
  struct Folder {
    std::uint64_t key = 0;
    std::string name;
    std::optional<std::uint64_t> parent;
    bool deleted = false;
    bool checked = false; // its parent chain was checked for loops
  };
  std::optional<std::size_t> ParentIndex(std::size_t i) const;
  void CutLoops(std::size_t i);
  std::string NameOf(const Folder &folder) const;
  std::int32_t IdOf(std::size_t i) const { return first_id_ + static_cast<std::int32_t>(i); }
  void Register(DriveInfo &drive, std::size_t i);

  std::int32_t first_id_;
  std::vector<Folder> folders_;
  std::unordered_map<std::uint64_t, std::size_t> index_;
};

} // namespace vantrel
