#pragma once
// Whether a folder lies on the bytes of a scanned volume: restoring into it could then
// overwrite the data still waiting to be recovered.
#include <set>
#include <string>

#include "platform/letter_table.h"
#include "platform/volume_source.h"

namespace vantrel {

// True when the file system that holds folder is stored in the byte range of the volume at
// where: on the same block device (or a partition of it that overlaps the volume), or inside
// the same image file (through a loop device or a file system mounted straight from the
// file). An image file that merely lies on the folder's file system does not count: writing
// there cannot touch the image's bytes. False when either side cannot be identified.
bool FolderLiesOnVolume(const std::string &folder, const VolumeLocation &where);

// The first volume of the drive letters (of the letter table) that holds folder, or nullptr.
const LetterEntry *VolumeHoldingFolder(const std::string &folder, const std::set<char> &letters);

} // namespace vantrel
