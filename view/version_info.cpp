/*
 * Looks a name up in a small fixed table, ignoring ASCII letter case, and returns a copy of its
 * value; a name that is not there ends in an exception.
 */
#include "view/version_info.h"

#include <array>
#include <stdexcept>
#include <utility>

namespace vantrel {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kVersionRecord = {{
    {"ProductName", "Vantrel"},
    {"FileVersion", VANTREL_FILE_VERSION},
    {"CompanyName", "Corvanta"},
}};

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Adding 32 turns 'A' (65) into 'a' (97); bytes outside A to Z stay as they are, whatever the
    // locale.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

} // namespace

std::string VersionValue(std::string_view key) {
  for (const auto &[name, value] : kVersionRecord)
    if (SameIgnoringCase(name, key))
      return std::string(value);
  throw std::out_of_range("Key not found");
}

} // namespace vantrel
