// The Folders tree's data side: sorting a drive's folders by parent and finding each folder's
// children in the sorted list, on well-formed and on damaged folder lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/records.h"
#include "view/folder_tree.h"

namespace vantrel {
namespace {

// Cases write {id, parent, name}; a folder counts as not deleted unless a fourth value says so.
struct FolderSpec {
  std::int32_t id;
  std::int32_t parent;
  const char *name;
  bool deleted = false;
};

// Adds the folders in the order given, so a case decides how unsorted the list is before the sort.
DriveInfo DriveWith(const std::vector<FolderSpec> &folders) {
  DriveInfo drive;
  drive.Letter = 'c';
  for (const FolderSpec &f : folders)
    drive.Folders.Add(f.id, "FAT", 'c', f.parent, f.name, f.deleted);
  return drive;
}

// The tree as sorted "parent/child" paths below the drive node.
std::vector<std::string> TreePaths(DriveInfo &drive) {
  // The sort has to come first, since the tree is built by looking up children in parent order.
  SortFoldersByParent(drive);
  // The index in paths is the node number: 0 is the drive, and each callback returns the index it
  // has just filled. "Documents" returns 1, so its child "Reports" arrives with parent 1 and
  // becomes "Documents/Reports".
  std::vector<std::string> paths{""};
  BuildFolderTree(drive, [&](int parent, const FolderEntry &folder) {
    // push_back may move the strings, so this reference must not be used after it.
    const std::string &above = paths[static_cast<std::size_t>(parent)];
    paths.push_back(above.empty() ? folder.Name : above + "/" + folder.Name);
    return static_cast<int>(paths.size()) - 1;
  });
  // Drops the drive node and sorts, so the order in which siblings are visited does not matter.
  paths.erase(paths.begin());
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(FolderTreeTest, SortingOrdersByParentAndKeepsTheIndex) {
  DriveInfo drive = DriveWith({{40, 30, "c"}, {30, 5, "a"}, {31, 5, "b"}, {50, 40, "d"}});
  SortFoldersByParent(drive);
  std::vector<std::int32_t> parents;
  for (const FolderEntry &f : drive.Folders)
    parents.push_back(f.ParentId);
  EXPECT_TRUE(std::is_sorted(parents.begin(), parents.end()));
  ASSERT_NE(drive.Folders.Find(50), nullptr);
  EXPECT_EQ(drive.Folders.Find(50)->Name, "d");
}

struct TreeCase {
  const char *what;
  std::vector<FolderSpec> folders;
  std::vector<std::string> paths;
};

TEST(FolderTreeTest, ChildrenAreFoundBelowAndAboveTheirParentsPlace) {
  // Folders with parent 5 hang directly below the drive. In the loop case, 7 leads to 9 and 9 to
  // the second 7; the walk lists that one and stops instead of going round again.
  const TreeCase cases[] = {
      {"nested folders in any order",
       {{60, 50, "2025"},
        {50, 30, "Reports"},
        {30, 5, "Documents"},
        {31, 5, "Photos"},
        {70, 31, "Holiday"},
        {51, 30, "Letters"}},
       {"Documents", "Documents/Letters", "Documents/Reports", "Documents/Reports/2025", "Photos",
        "Photos/Holiday"}},
      {"a child whose id is below its parent's (found by a backward scan)",
       {{90, 5, "Top"}, {12, 90, "Low"}, {13, 12, "Lower"}, {95, 12, "Back up"}},
       {"Top", "Top/Low", "Top/Low/Back up", "Top/Low/Lower"}},
      {"only parents other than the root: no node", {{20, 7, "a"}, {21, 20, "b"}}, {}},
      {"a folder that is its own parent is skipped",
       {{30, 5, "Docs"}, {40, 40, "Self"}, {5, 5, "Root again"}, {41, 30, "Inner"}},
       {"Docs", "Docs/Inner"}},
      {"a loop through a repeated id ends",
       {{7, 5, "A"}, {9, 7, "B"}, {7, 9, "A again"}},
       {"A", "A/B", "A/B/A again"}},
      {"an id that names the root again is not walked twice",
       {{8, 5, "X"}, {5, 8, "Root copy"}},
       {"X", "X/Root copy"}},
  };
  for (const TreeCase &c : cases) {
    DriveInfo drive = DriveWith(c.folders);
    EXPECT_EQ(TreePaths(drive), c.paths) << c.what;
  }
}

TEST(FolderTreeTest, DeepChainsAreWalkedWithoutRecursion) {
  constexpr int kDepth = 200000;
  DriveInfo drive;
  // Folder i has id 100 + i and parent 99 + i, so each hangs on the one before; the first hangs on
  // 5.
  for (int i = 0; i < kDepth; ++i)
    drive.Folders.Add(100 + i, "NTFS", 'c', i == 0 ? 5 : 99 + i, "d", false);
  SortFoldersByParent(drive);
  int nodes = 0;
  int deepest = 0;
  // Entry 0 is the drive at depth 0. The first folder pushes depth[1] = 1 and returns node 1,
  // which keeps node numbers and indexes equal.
  std::vector<int> depth{0};
  BuildFolderTree(drive, [&](int parent, const FolderEntry &) {
    depth.push_back(depth[static_cast<std::size_t>(parent)] + 1);
    deepest = std::max(deepest, depth.back());
    return ++nodes;
  });
  EXPECT_EQ(nodes, kDepth);
  EXPECT_EQ(deepest, kDepth);
}

} // namespace
} // namespace vantrel
