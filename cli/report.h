#pragma once
// Drive and found-file listings of the command line: aligned table, CSV or JSON.
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/records.h"

namespace vantrel::cli {

enum class Format { kTable, kCsv, kJson };

// "YYYY-MM-DDTHH:MM:SS" of a date-time value (days since 1899-12-30); empty for 0.
std::string IsoDateTime(double value);

// A JSON value as text, every text in it that is not UTF-8 (a source's path can be any bytes)
// written with U+FFFD in place of the bad bytes. indent as nlohmann's dump.
std::string JsonText(const nlohmann::ordered_json &value, int indent = -1);

nlohmann::ordered_json DriveJson(const DriveInfo &drive);
nlohmann::ordered_json FileJson(std::size_t index, const FoundFile &file);

void PrintDrives(std::ostream &out, Format format);
// Table, CSV, or (for JSON) the scan's whole document, {"drives": [...], "files": [...]}, with
// one drive or file object per line.
void PrintFiles(std::ostream &out, Format format, const std::vector<std::size_t> &indexes);
// Empties the catalogue, runs scan and lists the files it finds while it runs (CSV and JSON
// written as they come, the table measured and written at the end): the same text as
// PrintFiles after the scan. For quick scans only (a deep pass goes back to files it found
// before). Yields the count of files listed.
std::size_t PrintFilesWhileScanning(std::ostream &out, Format format,
                                    const std::function<void()> &scan);

} // namespace vantrel::cli
