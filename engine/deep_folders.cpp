/*
 * Turns declared folder keys and parent keys into folder ids and display paths for lost files.
 * Declaring only fills folders_ and index_; the drive's folder list changes when PlaceOf is asked
 * for a file's place, which first cuts loops above that folder and then registers the folders on
 * its path. A folder's id is first_id_ plus its position in folders_, so entries must not be
 * removed or reordered.
 */
#include "engine/deep_folders.h"

#include <cctype>
#include <unordered_set>

#include "i18n/lang_text.h"
#include "i18n/message_ids.h"

namespace vantrel {

namespace {

constexpr std::int32_t kRootFolder = 5;

} // namespace

void LostFolderTree::Add(std::uint64_t key, std::string name, std::optional<std::uint64_t> parent,
                         bool deleted) {
  if (Has(key))
    return;
  // The size before push_back is the position the new folder gets.
  index_.emplace(key, folders_.size());
  folders_.push_back({key, std::move(name), parent, deleted, false});
}

void LostFolderTree::Name(std::uint64_t key, const std::string &name) {
  const auto found = index_.find(key);
  if (found != index_.end() && folders_[found->second].name.empty())
    folders_[found->second].name = name;
}

std::optional<std::size_t> LostFolderTree::ParentIndex(std::size_t i) const {
  const Folder &folder = folders_[i];
  if (!folder.parent || *folder.parent == folder.key)
    return std::nullopt;
  const auto found = index_.find(*folder.parent);
  if (found == index_.end())
    return std::nullopt;
  return found->second;
}

// Follows the parents from folder i; a parent already on the way closes a loop, and the
// folder that points at it becomes a top. Every folder's chain is checked once.
void LostFolderTree::CutLoops(std::size_t i) {
  std::vector<std::size_t> way;
  std::unordered_set<std::size_t> on_way;
  // With A under B, B under C and C under A, a start at A finds A already on the way when it
  // reaches C, so C loses its parent and the path reads C, B, A. A folder checked earlier ends the
  // climb.
  for (std::optional<std::size_t> at = i; at && !folders_[*at].checked;) {
    way.push_back(*at);
    on_way.insert(*at);
    const auto parent = ParentIndex(*at);
    if (parent && on_way.count(*parent) != 0) {
      folders_[*at].parent.reset();
      break;
    }
    at = parent;
  }
  for (std::size_t j : way)
    folders_[j].checked = true;
}

std::string LostFolderTree::NameOf(const Folder &folder) const {
  if (!folder.name.empty())
    return folder.name;
  return LangText(msg::kLostFolder) + std::to_string(folder.key);
}

void LostFolderTree::Register(DriveInfo &drive, std::size_t i) {
  if (drive.Folders.Find(IdOf(i)) != nullptr)
    return;
  // The parent's id follows from its index, so a parent may be registered after its child.
  const auto parent = ParentIndex(i);
  drive.Folders.Add(IdOf(i), drive.FileSystem, drive.Letter,
                    parent ? IdOf(*parent) : kLostFilesFolderId, NameOf(folders_[i]),
                    folders_[i].deleted);
}

LostFolderTree::Place LostFolderTree::PlaceOf(DriveInfo &drive, std::optional<std::uint64_t> key) {
  if (drive.Folders.Find(kLostFilesFolderId) == nullptr)
    drive.Folders.Add(kLostFilesFolderId, drive.FileSystem, drive.Letter, kRootFolder,
                      LangText(msg::kLostFiles), false);
  Place place;
  std::string folders;
  const auto found = key ? index_.find(*key) : index_.end();
  if (found != index_.end()) {
    place.id = IdOf(found->second);
    // Must come before the climb, since Register writes parent ids that the cut may change.
    CutLoops(found->second);
    std::optional<std::size_t> at = found->second;
    // The innermost folders, as many as a path keeps below "Lost files".
    for (int level = 0; at && level < kMaxPathDepth - 1; ++level) {
      Register(drive, *at);
      // The climb runs from the inside out, so each name goes in front: "Sub\" becomes "Lost
      // 1234\Sub\".
      folders = NameOf(folders_[*at]) + "\\" + folders;
      at = ParentIndex(*at);
    }
  }
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(drive.Letter)));
  place.path = std::string(1, letter)
                   .append(":\\")
                   .append(LangText(msg::kLostFiles))
                   .append("\\")
                   .append(folders);
  return place;
}

} // namespace vantrel
