#include "view/folder_tree.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace vantrel {

namespace {

// One pending folder: its node, its id, its place in the sorted list and its parent's id.
struct PendingFolder {
  int node;
  std::int32_t id;
  std::int64_t position;
  std::int32_t parent_id;
};

// Positions of the children of folder x in the sorted list, searched from the place of the
// record through which x was reached, in the direction in which the block of x's children lies.
std::vector<std::int64_t> ChildPositions(const FolderList &folders, const PendingFolder &from) {
  std::vector<std::int64_t> found;
  const auto count = static_cast<std::int64_t>(folders.size());
  const std::int32_t x = from.id;
  if (from.parent_id > x) {
    for (std::int64_t i = from.position - 1; i >= 0 && folders[i].ParentId >= x; --i)
      if (folders[i].ParentId == x)
        found.push_back(i);
  } else {
    const std::int64_t start = from.parent_id < x ? from.position + 1 : from.position;
    for (std::int64_t i = std::max<std::int64_t>(start, 0); i < count && folders[i].ParentId <= x;
         ++i)
      if (folders[i].ParentId == x)
        found.push_back(i);
  }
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
  std::vector<PendingFolder> pending{{0, kRootFolderId, 0, kRootFolderId}};
  while (!pending.empty()) {
    const PendingFolder from = pending.back();
    pending.pop_back();
    for (const std::int64_t i : ChildPositions(folders, from)) {
      const FolderEntry &folder = folders[static_cast<std::size_t>(i)];
      if (folder.Id == folder.ParentId)
        continue;
      const int node = add(from.node, folder);
      if (expanded.insert(folder.Id).second)
        pending.push_back({node, folder.Id, i, from.id});
    }
  }
}

} // namespace vantrel
