/*
 * Turns a typed index list into a set of numbers and picks the found files that pass a selection's
 * filters. ParseIndexList yields a set of the kind Selection::indexes holds. SelectFiles walks
 * FoundFiles once, from the lowest index up, and drops a record at the first filter it fails. An
 * index beyond the catalogue is no error there: it just matches nothing.
 */
#include "cli/selection.h"

#include <fnmatch.h>

#include <charconv>

#include "engine/records.h"

namespace vantrel::cli {

namespace {

std::optional<std::size_t> ParseNumber(std::string_view text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

} // namespace

std::optional<std::set<std::size_t>> ParseIndexList(const std::string &text) {
  std::set<std::size_t> indexes;
  std::string_view rest(text);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    const auto dash = item.find('-');
    const auto first = ParseNumber(item.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : ParseNumber(item.substr(dash + 1));
    // The order of the tests matters: a reversed range is ruled out before the unsigned
    // subtraction, which would wrap. "5-9" passes with 5 and 9, while "9-5", "5-" and "x" give
    // nullopt.
    if (!first || !last || *last < *first || *last - *first > 10'000'000)
      return std::nullopt;
    for (std::size_t i = *first; i <= *last; ++i)
      indexes.insert(i);
  }
  if (indexes.empty())
    return std::nullopt;
  return indexes;
}

std::vector<std::size_t> SelectFiles(const Selection &selection) {
  std::vector<std::size_t> chosen;
  chosen.reserve(FoundFiles.Count());
  for (std::size_t i = 0; i < FoundFiles.Count(); ++i) {
    const FoundFile &file = FoundFiles[i];
    if (file.Name.empty())
      continue;
    if (selection.indexes && !selection.indexes->contains(i))
      continue;
    if (selection.name_glob &&
        ::fnmatch(selection.name_glob->c_str(), file.Name.c_str(), FNM_CASEFOLD) != 0)
      continue;
    if (selection.min_status && file.Status < *selection.min_status)
      continue;
    chosen.push_back(i);
  }
  return chosen;
}

} // namespace vantrel::cli
