/*
 * Runs fls on an image and turns its text listing into FlsEntry values, whose paths can then be
 * compared with what a scan shows. Lines that do not have the expected shape are dropped, so a
 * failed fls run looks the same as an image without deleted entries.
 */
#include "tests/support/sleuth_kit.h"

#include <sstream>

#include "tests/support/test_volumes.h"

namespace vantrel::testing {

namespace {

// The tab-separated fields of one line.
std::vector<std::string> Fields(const std::string &line) {
  std::vector<std::string> fields;
  std::istringstream parts(line);
  for (std::string field; std::getline(parts, field, '\t');)
    fields.push_back(field);
  return fields;
}

} // namespace

std::string FlsEntry::ScanFolder() const {
  std::string folder = "C:\\";
  const auto slash = path.rfind('/');
  if (slash == std::string::npos)
    return folder;
  // "DOCS/SUB/a.txt" is cut to "DOCS/SUB" and becomes "C:\DOCS\SUB\"; a file in the root gives
  // just "C:\".
  for (char c : path.substr(0, slash))
    folder += c == '/' ? '\\' : c;
  return folder += '\\';
}

// Without a slash, npos + 1 wraps to 0 and the whole path is the name.
std::string FlsEntry::Name() const { return path.substr(path.rfind('/') + 1); }

std::vector<FlsEntry> DeletedByFls(const std::filesystem::path &image) {
  std::vector<FlsEntry> entries;
  std::istringstream lines(CaptureOutput("fls -r -d -l -p " + Quoted(image.string())));
  for (std::string line; std::getline(lines, line);) {
    // "r/r * 581:<tab>DOCS/notes.txt<tab>4 times<tab>size<tab>uid<tab>gid"
    const auto fields = Fields(line);
    const auto star = fields.empty() ? std::string::npos : fields[0].find("* ");
    const auto colon = fields.empty() ? std::string::npos : fields[0].rfind(':');
    // The size is read from fields[6], so shorter lines must not get past here.
    if (fields.size() < 7 || star == std::string::npos || colon == std::string::npos ||
        colon < star)
      continue;
    FlsEntry entry;
    entry.type = fields[0].substr(0, 3);
    entry.address = fields[0].substr(star + 2, colon - star - 2);
    // "581(realloc)" becomes "581"; with no parenthesis, find gives npos and the address stays
    // whole.
    entry.address = entry.address.substr(0, entry.address.find('('));
    entry.path = fields[1];
    entry.size = std::stoll(fields[6]);
    entry.reallocated = fields[0].find("(realloc)") != std::string::npos;
    entries.push_back(entry);
  }
  return entries;
}

} // namespace vantrel::testing
