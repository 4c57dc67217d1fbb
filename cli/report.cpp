#include "cli/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "engine/conversions.h"
#include "i18n/lang_text.h"
#include "platform/letter_table.h"

namespace vantrel::cli {

namespace {

using Row = std::vector<std::string>;

const char* KindName(int kind) {
  switch (kind) {
    case 0:
    case 2: return "removable";
    default: return "fixed";
  }
}

std::string UpperLetter(char letter) {
  return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
}

const LetterEntry* EntryOfDrive(std::int32_t drive_index) {
  if (drive_index < 0 || static_cast<std::size_t>(drive_index) >= Drives.size()) return nullptr;
  return FindLetter(Drives[static_cast<std::size_t>(drive_index)].Letter);
}

std::size_t DisplayWidth(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string JsonCell(const nlohmann::ordered_json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

void PrintTable(std::ostream& out, const std::vector<Row>& rows) {
  std::vector<std::size_t> widths;
  for (const Row& row : rows)
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (widths.size() <= c) widths.push_back(0);
      widths[c] = std::max(widths[c], DisplayWidth(row[c]));
    }
  for (const Row& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      out << row[c];
      if (c + 1 < row.size()) out << std::string(widths[c] - DisplayWidth(row[c]) + 2, ' ');
    }
    out << '\n';
  }
}

void PrintJsonRows(std::ostream& out, Format format, const std::vector<nlohmann::ordered_json>& items,
                   const std::vector<std::string>& table_columns) {
  if (format == Format::kJson) {
    out << nlohmann::ordered_json(items).dump(2) << '\n';
    return;
  }
  if (format == Format::kCsv) {
    std::vector<std::string> keys;
    if (!items.empty())
      for (const auto& [key, value] : items.front().items()) keys.push_back(key);
    for (std::size_t k = 0; k < keys.size(); ++k) out << (k ? "," : "") << keys[k];
    out << '\n';
    for (const auto& item : items) {
      for (std::size_t k = 0; k < keys.size(); ++k)
        out << (k ? "," : "") << CsvField(JsonCell(item[keys[k]]));
      out << '\n';
    }
    return;
  }
  std::vector<Row> rows{table_columns};
  for (const auto& item : items) {
    Row row;
    for (const std::string& key : table_columns) row.push_back(JsonCell(item[key]));
    rows.push_back(std::move(row));
  }
  PrintTable(out, rows);
}

}  // namespace

std::string IsoDateTime(double value) {
  if (value == 0 || !std::isfinite(value) || std::fabs(value) > 3e6) return {};
  const double whole_seconds = std::round(value * 86400.0);
  std::int64_t seconds = static_cast<std::int64_t>(whole_seconds);
  std::int64_t days = seconds / 86400;
  std::int64_t second_of_day = seconds % 86400;
  if (second_of_day < 0) {
    second_of_day += 86400;
    --days;
  }
  // Civil date from days since 1899-12-30 (days since 1970-01-01 plus 25569).
  const std::int64_t z = days - 25569 + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2);
  char text[96];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(second_of_day / 3600),
                static_cast<long long>(second_of_day / 60 % 60),
                static_cast<long long>(second_of_day % 60));
  return text;
}

nlohmann::ordered_json DriveJson(const DriveInfo& drive) {
  const LetterEntry* entry = FindLetter(drive.Letter);
  nlohmann::ordered_json json;
  json["letter"] = UpperLetter(drive.Letter);
  json["source"] = entry ? entry->where.source : "";
  json["partition_offset"] = entry ? entry->where.offset : 0;
  json["file_system"] = drive.FileSystem;
  json["size"] = drive.TotalBytes;
  json["cluster_size"] = drive.ClusterSize;
  json["free_bytes"] = drive.FreeBytes;
  json["kind"] = KindName(drive.Kind);
  return json;
}

nlohmann::ordered_json FileJson(std::size_t index, const FoundFile& file) {
  const LetterEntry* entry = EntryOfDrive(file.DriveIndex);
  auto date = [](double value) -> nlohmann::ordered_json {
    const std::string text = IsoDateTime(value);
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
  };
  nlohmann::ordered_json json;
  json["index"] = index;
  json["drive"] = UpperLetter(file.DriveLetter);
  json["source"] = entry ? entry->where.source : "";
  json["file_system"] = file.FileSystem;
  json["name"] = file.Name;
  json["path"] = file.Path;
  json["size"] = file.Size;
  json["status"] = file.Status;
  json["status_text"] = LangTextFrom(10000, StatusMessageIndex(file.Status));
  json["created"] = date(file.Created);
  json["modified"] = date(file.Modified);
  json["entry_no"] = file.EntryNo;
  json["start_cluster"] = file.StartCluster;
  json["entry_cluster"] = file.EntryCluster;
  json["entry_offset"] = file.EntryOffset;
  json["type_group"] = file.TypeGroup;
  return json;
}

void PrintDrives(std::ostream& out, Format format) {
  std::vector<nlohmann::ordered_json> items;
  for (const DriveInfo& drive : Drives) items.push_back(DriveJson(drive));
  PrintJsonRows(out, format, items,
                {"letter", "file_system", "size", "cluster_size", "free_bytes", "kind",
                 "partition_offset", "source"});
}

void PrintFiles(std::ostream& out, Format format, const std::vector<std::size_t>& indexes) {
  std::vector<nlohmann::ordered_json> items;
  items.reserve(indexes.size());
  for (std::size_t i : indexes) items.push_back(FileJson(i, FoundFiles[i]));
  if (format != Format::kTable) {
    PrintJsonRows(out, format, items, {});
    return;
  }
  std::vector<Row> rows{{"index", "status", "size", "modified", "file"}};
  for (const auto& item : items)
    rows.push_back({JsonCell(item["index"]), JsonCell(item["status_text"]),
                    FormatSize(item["size"].get<std::int64_t>()), JsonCell(item["modified"]),
                    item["path"].get<std::string>() + item["name"].get<std::string>()});
  PrintTable(out, rows);
}

nlohmann::ordered_json ScanJson(const std::vector<std::size_t>& indexes) {
  nlohmann::ordered_json json;
  json["drives"] = nlohmann::ordered_json::array();
  for (const DriveInfo& drive : Drives) json["drives"].push_back(DriveJson(drive));
  json["files"] = nlohmann::ordered_json::array();
  for (std::size_t i : indexes) json["files"].push_back(FileJson(i, FoundFiles[i]));
  return json;
}

}  // namespace vantrel::cli
