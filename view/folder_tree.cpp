#include "view/folder_tree.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace vantrel {

namespace {

// One pending folder: its node, its id and its parent's id.
struct PendingFolder {
  int node;
  std::int32_t id;
  std::int32_t parent_id;
};

// Orders a folder entry and a parent id by the entry's parent, either way round.
struct ParentIdBelow {
  bool operator()(const FolderEntry &folder, std::int32_t id) const { return folder.ParentId < id; }
  bool operator()(std::int32_t id, const FolderEntry &folder) const { return id < folder.ParentId; }
};

// Positions of the children of folder x in the list sorted by parent: the block of entries whose
// parent is x, found by binary search. They are walked from the place of the record through
// which x was reached: backwards when the block lies before it (x's parent id is above x's),
// forwards otherwise.
std::vector<std::int64_t> ChildPositions(const FolderList &folders, const PendingFolder &from) {
  const std::int32_t x = from.id;
  const auto [first, last] = std::equal_range(folders.begin(), folders.end(), x, ParentIdBelow{});
  std::vector<std::int64_t> found;
  for (auto it = first; it != last; ++it)
    found.push_back(it - folders.begin());
  if (from.parent_id > x)
    std::reverse(found.begin(), found.end());
  return found;
}

} // namespace

void SortFoldersByParent(DriveInfo &drive) {
  drive.Folders.Rearrange([](std::vector<FolderEntry> &entries) {
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const FolderEntry &a, const FolderEntry &b) { return a.ParentId < b.ParentId; });
  });
}

void BuildFolderTree(const DriveInfo &drive, const AddFolderNode &add) {
  const FolderList &folders = drive.Folders;
  std::unordered_set<std::int32_t> expanded{kRootFolderId};
  std::vector<PendingFolder> pending{{0, kRootFolderId, kRootFolderId}};
  while (!pending.empty()) {
    const PendingFolder from = pending.back();
    pending.pop_back();
    for (const std::int64_t i : ChildPositions(folders, from)) {
      const FolderEntry &folder = folders[static_cast<std::size_t>(i)];
      if (folder.Id == folder.ParentId)
        continue;
      const int node = add(from.node, folder);
      if (expanded.insert(folder.Id).second)
        pending.push_back({node, folder.Id, from.id});
    }
  }
}

} // namespace vantrel
