#pragma once
// The file-type groups of the Types tree: a fixed table of groups and extensions, and the
// assignment of every found file to a group by the extension of its name.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

inline constexpr std::size_t kTypeGroupCount = 68;
inline constexpr std::size_t kTypeExtensionCount = 117; // entry 0 is blank and never consulted
inline constexpr std::uint16_t kOtherFilesGroup = 65;

// One file-type group.
struct T_app {
  std::uint16_t GroupId = 0;
  std::string Description;
  std::int32_t FileCount = 0;
};

struct TypeExtension {
  std::string Extension; // upper case with its leading dot; entry 113 is empty
  std::uint16_t GroupId = 0;
};

extern std::array<T_app, kTypeGroupCount> TypeGroups;
extern std::array<TypeExtension, kTypeExtensionCount> TypeExtensions;

// Fills both tables and sets every group's FileCount to 0.
void BuildFileTypeTable();

// The group of a name: the first table entry with its extension, else "Other Files". A name's
// extension runs from its last "." (empty without a dot), cut to five characters, and ASCII
// letters match in either case.
std::uint16_t TypeGroupOfName(std::string_view name);

// Rebuilds the table, assigns TypeGroup to every found file and counts the files per group
// (the window then redraws the Types tree).
void AssignTypeGroups();

} // namespace vantrel
