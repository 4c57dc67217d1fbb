#pragma once
// The drive letters of this platform: each volume the user names (or the system has) gets a
// letter from 'c' on, and the engines reach a volume by its letter.
#include <string>
#include <vector>

#include "platform/volume_probe.h"

namespace vantrel {

struct LetterEntry {
  char letter = 0; // lower case
  VolumeLocation where;
  std::string file_system_name; // as the volume reports it ("FAT16", "NTFS", ...)
  bool removable = false;
  std::string other_type; // other file systems found on the same bytes (ProbedVolume::other_type)
  bool locked = false;    // a device this process may not read (ProbedVolume::locked)
};

// The process-wide letter table.
std::vector<LetterEntry> &LetterTable();

// The entry of a letter (either case), or nullptr.
const LetterEntry *FindLetter(char letter);

// Appends a volume under the next free letter; yields the letter, or 0 when 'z' is taken.
char AddLetter(const VolumeLocation &where, const std::string &file_system_name, bool removable,
               const std::string &other_type = {}, bool locked = false);

// Rebuilds the table: the volumes of the named sources in order, then (when include_system)
// the FAT/NTFS block devices of the system not already named. A source that cannot be read
// is left out and its reason appended to errors.
void BuildLetterTable(const std::vector<std::string> &sources, bool include_system,
                      std::vector<SourceError> &errors);

} // namespace vantrel
