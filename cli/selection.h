#pragma once
// Choosing found files on the command line: index lists, name patterns and a least status.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantrel::cli {

// Parses "1,3,5-9" into indexes; nullopt when malformed.
std::optional<std::set<std::size_t>> ParseIndexList(const std::string &text);

struct Selection {
  std::optional<std::set<std::size_t>> indexes;
  std::optional<std::string> name_glob; // matched without regard to case
  std::optional<int> min_status;
};

// Catalogue indexes of the live records the selection takes (all live records when it names
// nothing), in catalogue order.
std::vector<std::size_t> SelectFiles(const Selection &selection);

} // namespace vantrel::cli
