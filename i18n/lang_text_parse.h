#pragma once
// Parser of the message table data files (see ParseMessageTable in lang_text.h).
#include <charconv>
#include <string_view>

namespace vantrel {

template <typename Add> bool ParseMessageTable(std::string_view data, Add add) {
  while (!data.empty()) {
    const auto eol = data.find('\n');
    std::string_view line = data.substr(0, eol);
    data = eol == std::string_view::npos ? std::string_view{} : data.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    int index = -1;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), index);
    if (error != std::errc{} || index < 0) return false;
    const auto open = line.find('"', static_cast<std::size_t>(end - line.data()));
    const auto close = line.rfind('"');
    if (open == std::string_view::npos || close == open) return false;
    add(index, line.substr(open + 1, close - open - 1));
  }
  return true;
}

}  // namespace vantrel
