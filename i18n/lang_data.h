#pragma once
// The message tables as embedded at build time: one entry per data file.
#include <string_view>
#include <vector>

namespace vantrel {

struct EmbeddedTable {
  std::string_view code; // file name without extension: "en", "de", "zh_CN", ...
  std::string_view text; // the file's content, byte for byte
};

const std::vector<EmbeddedTable> &EmbeddedTables();

} // namespace vantrel
