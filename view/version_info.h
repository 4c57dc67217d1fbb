#pragma once
// The program's version record: product name and file version (build constants here).
#include <string>
#include <string_view>

namespace vantrel {

// The version record's value of that name ("ProductName", "FileVersion", ...; any letter
// case). Throws std::out_of_range("Key not found") for a name the record does not hold.
std::string VersionValue(std::string_view key);

} // namespace vantrel
