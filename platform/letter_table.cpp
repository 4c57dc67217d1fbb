/*
 * Keeps one process-wide list of volumes and gives them drive letters in the order they arrive.
 * BuildLetterTable empties the list, probes the sources and passes what it finds to AddLetter;
 * FindLetter searches the same list. Its pointers lead into the vector, so they hold only until
 * the next append or rebuild.
 */
#include "platform/letter_table.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace vantrel {

std::vector<LetterEntry> &LetterTable() {
  static std::vector<LetterEntry> table;
  return table;
}

const LetterEntry *FindLetter(char letter) {
  const char wanted = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  for (const LetterEntry &entry : LetterTable())
    if (entry.letter == wanted)
      return &entry;
  return nullptr;
}

char AddLetter(const VolumeLocation &where, const std::string &file_system_name, bool removable,
               const std::string &other_type, bool locked) {
  auto &table = LetterTable();
  // The last entry decides the next letter, so entries must stay in append order: after 'c' and
  // 'd' comes 'e'.
  const char letter = table.empty() ? 'c' : static_cast<char>(table.back().letter + 1);
  if (letter > 'z')
    return 0;
  table.push_back({letter, where, file_system_name, removable, other_type, locked});
  return letter;
}

namespace {

bool SameSource(const std::string &a, const std::string &b) {
  std::error_code error;
  // Compares what the paths resolve to, so a symlink to a device matches it; a failed lookup
  // counts as different instead of throwing.
  return std::filesystem::equivalent(a, b, error);
}

} // namespace

void BuildLetterTable(const std::vector<std::string> &sources, bool include_system,
                      std::vector<SourceError> &errors) {
  LetterTable().clear();
  auto add_source = [&](const std::string &path) {
    ProbeResult probe = ProbeSource(path);
    if (probe.error)
      errors.push_back(*probe.error);
    for (const ProbedVolume &volume : probe.volumes) {
      if (AddLetter(volume.where, volume.file_system_name, volume.removable, volume.other_type,
                    volume.locked) == 0) {
        // Ends this source only: its volumes already added stay, and later sources are still
        // probed.
        errors.push_back({SourceError::Kind::kNoLetterLeft, path, 0, {}});
        return;
      }
    }
  };
  for (const std::string &path : sources)
    add_source(path);
  if (!include_system)
    return;
  for (const std::string &device : SystemVolumeDevices()) {
    const bool named = std::any_of(sources.begin(), sources.end(),
                                   [&](const std::string &s) { return SameSource(s, device); });
    if (!named)
      add_source(device);
  }
}

} // namespace vantrel
