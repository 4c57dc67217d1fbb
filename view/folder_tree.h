#pragma once
// The Folders tree's data side: a drive's folder list sorted by parent, and the walk that
// finds each folder's children in that sorted list.
#include <cstdint>
#include <functional>

#include "engine/records.h"

namespace vantrel {

// Id of a volume's root folder: the drive node stands for it.
inline constexpr std::int32_t kRootFolderId = 5;

// Sorts the drive's Folders by ParentId, ascending.
void SortFoldersByParent(DriveInfo &drive);

// Adds a child node for a folder below the node parent; yields the new node.
using AddFolderNode = std::function<int(int parent, const FolderEntry &folder)>;

// BuildFolderTree: walks the sorted folder list of a drive from the root folder down and calls
// add for every folder reached, parents before children (root node: 0). A folder that is its own
// parent is skipped, and a folder id reached a second time (a loop on a damaged disk) is added
// but not descended into again, so the walk always ends.
void BuildFolderTree(const DriveInfo &drive, const AddFolderNode &add);

} // namespace vantrel
