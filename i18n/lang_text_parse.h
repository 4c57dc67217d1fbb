#pragma once
// Parser of the message table data files (see ParseMessageTable in lang_text.h).
#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

namespace vantrel {

// Position of what follows an entry's index (ending at from): blanks, then an optional name
// (letters, digits, '_') and blanks again.
inline std::size_t SkipEntryName(std::string_view line, std::size_t from) {
  const auto blanks = [line](std::size_t at) {
    return std::min(line.find_first_not_of(" \t", at), line.size());
  };
  std::size_t at = blanks(from);
  if (at == from)
    return at;
  while (at < line.size() &&
         (std::isalnum(static_cast<unsigned char>(line[at])) || line[at] == '_'))
    ++at;
  return blanks(at);
}

template <typename Add> bool ParseMessageTable(std::string_view data, Add add) {
  while (!data.empty()) {
    const auto eol = data.find('\n');
    std::string_view line = data.substr(0, eol);
    data = eol == std::string_view::npos ? std::string_view{} : data.substr(eol + 1);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (line.empty() || line.front() == '#')
      continue;
    int index = -1;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), index);
    if (error != std::errc{} || index < 0)
      return false;
    const auto open = SkipEntryName(line, static_cast<std::size_t>(end - line.data()));
    const auto close = line.rfind('"');
    if (open >= line.size() || line[open] != '"' || close == open)
      return false;
    add(index, line.substr(open + 1, close - open - 1));
  }
  return true;
}

} // namespace vantrel
