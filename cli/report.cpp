#include "cli/report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <numeric>
#include <ostream>
#include <span>
#include <thread>

#include "engine/conversions.h"
#include "engine/file_types.h"
#include "i18n/lang_text.h"
#include "i18n/languages.h"
#include "i18n/message_ids.h"
#include "platform/letter_table.h"

namespace vantrel::cli {

namespace {

using Row = std::vector<std::string>;

const char *KindName(int kind) {
  switch (kind) {
  case 0:
  case 2:
    return "removable";
  default:
    return "fixed";
  }
}

std::string UpperLetter(char letter) {
  return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
}

const LetterEntry *EntryOfDrive(std::int32_t drive_index) {
  if (drive_index < 0 || static_cast<std::size_t>(drive_index) >= Drives.size())
    return nullptr;
  return FindLetter(Drives[static_cast<std::size_t>(drive_index)].Letter);
}

std::size_t DisplayWidth(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string CsvField(const std::string &text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos)
    return text;
  std::string quoted = "\"";
  for (char c : text)
    quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string JsonCell(const nlohmann::ordered_json &value) {
  if (value.is_null())
    return {};
  if (value.is_string())
    return value.get<std::string>();
  return value.dump();
}

void PrintTable(std::ostream &out, const std::vector<Row> &rows) {
  std::vector<std::size_t> widths;
  for (const Row &row : rows)
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (widths.size() <= c)
        widths.push_back(0);
      widths[c] = std::max(widths[c], DisplayWidth(row[c]));
    }
  for (const Row &row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      out << row[c];
      if (c + 1 < row.size())
        out << std::string(widths[c] - DisplayWidth(row[c]) + 2, ' ');
    }
    out << '\n';
  }
}

void PrintJsonRows(std::ostream &out, Format format,
                   const std::vector<nlohmann::ordered_json> &items,
                   const std::vector<std::string> &table_columns) {
  if (format == Format::kJson) {
    out << JsonText(items, 2) << '\n';
    return;
  }
  if (format == Format::kCsv) {
    std::vector<std::string> keys;
    if (!items.empty())
      for (const auto &[key, value] : items.front().items())
        keys.push_back(key);
    for (std::size_t k = 0; k < keys.size(); ++k)
      out << (k ? "," : "") << keys[k];
    out << '\n';
    for (const auto &item : items) {
      for (std::size_t k = 0; k < keys.size(); ++k)
        out << (k ? "," : "") << CsvField(JsonCell(item[keys[k]]));
      out << '\n';
    }
    return;
  }
  std::vector<Row> rows{table_columns};
  for (const auto &item : items) {
    Row row;
    for (const std::string &key : table_columns)
      row.push_back(JsonCell(item[key]));
    rows.push_back(std::move(row));
  }
  PrintTable(out, rows);
}

} // namespace

namespace {

// Writes number as digits decimal digits at out.
void PutDigits(char *out, std::int64_t number, int digits) {
  for (int d = digits - 1; d >= 0; --d, number /= 10)
    out[d] = static_cast<char>('0' + number % 10);
}

// The text "YYYY-MM-DD" of a day number, kept for the day asked last: the files of a listing
// mostly share their days.
class DayText {
public:
  const std::array<char, 10> &Of(std::int64_t day) {
    if (day == day_)
      return text_;
    day_ = day;
    const CivilDateTime date = CivilFromDayNumber(day);
    PutDigits(text_.data(), date.year, 4);
    text_[4] = '-';
    PutDigits(text_.data() + 5, date.month, 2);
    text_[7] = '-';
    PutDigits(text_.data() + 8, date.day, 2);
    return text_;
  }

private:
  std::int64_t day_ = std::numeric_limits<std::int64_t>::min();
  std::array<char, 10> text_{};
};

// Whether a listing shows a date for value: not for 0 (no date) or a wild value.
bool HasIsoDateTime(double value) {
  return value != 0 && std::isfinite(value) && std::fabs(value) <= 3e6;
}

// Writes "YYYY-MM-DDTHH:MM:SS" and a NUL into out; false for 0 (no date) or a wild value.
bool FormatIsoDateTime(double value, std::span<char, 20> out, DayText &days) {
  if (!HasIsoDateTime(value))
    return false;
  const auto seconds = static_cast<std::int64_t>(std::round(value * 86400.0));
  std::int64_t day = seconds / 86400;
  std::int64_t second_of_day = seconds % 86400;
  if (second_of_day < 0) {
    second_of_day += 86400;
    --day;
  }
  const std::array<char, 10> &date = days.Of(day);
  std::copy(date.begin(), date.end(), out.begin());
  out[10] = 'T';
  PutDigits(out.data() + 11, second_of_day / 3600, 2);
  out[13] = ':';
  PutDigits(out.data() + 14, second_of_day / 60 % 60, 2);
  out[16] = ':';
  PutDigits(out.data() + 17, second_of_day % 60, 2);
  out[19] = '\0';
  return true;
}

} // namespace

std::string JsonText(const nlohmann::ordered_json &value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string IsoDateTime(double value) {
  std::array<char, 20> text{};
  DayText days;
  return FormatIsoDateTime(value, text, days) ? std::string(text.data(), 19) : std::string();
}

nlohmann::ordered_json DriveJson(const DriveInfo &drive) {
  const LetterEntry *entry = FindLetter(drive.Letter);
  nlohmann::ordered_json json;
  json["letter"] = UpperLetter(drive.Letter);
  json["source"] = entry ? entry->where.source : "";
  json["partition_offset"] = entry ? entry->where.offset : 0;
  json["file_system"] = drive.FileSystem;
  json["size"] = drive.TotalBytes;
  json["cluster_size"] = drive.ClusterSize;
  json["free_bytes"] = drive.FreeBytes;
  json["kind"] = KindName(drive.Kind);
  json["locked"] = drive.Locked;
  return json;
}

namespace {

// English list texts of the status codes, looked up once.
const std::string &StatusText(int status) {
  static const std::array<std::string, 8> texts = [] {
    std::array<std::string, 8> all;
    for (int index = msg::kStatusError; index <= msg::kStatusVeryGood; ++index)
      all[static_cast<std::size_t>(index - msg::kStatusError)] = LangTextFrom(kEnglishBase, index);
    return all;
  }();
  return texts[static_cast<std::size_t>(StatusMessageIndex(status) - msg::kStatusError)];
}

// One cell of a listing: nothing, a number or a text. A plain text is one of the listing's
// own making (a date, an origin): letters, digits, '-' and ':' only, written as it is in CSV
// and JSON alike.
struct Cell {
  enum class Kind { kNull, kNumber, kText } kind = Kind::kNull;
  std::int64_t number = 0;
  std::string_view text;
  bool plain = false;
};

Cell Number(std::int64_t value) { return {Cell::Kind::kNumber, value, {}}; }
Cell Text(std::string_view value) { return {Cell::Kind::kText, 0, value}; }
Cell PlainText(std::string_view value) { return {Cell::Kind::kText, 0, value, true}; }

constexpr std::array<const char *, 17> kFileColumns = {
    "index",         "drive",         "source",       "file_system", "name",     "path",
    "size",          "status",        "status_text",  "created",     "modified", "entry_no",
    "start_cluster", "entry_cluster", "entry_offset", "type_group",  "origin"};

// A found file as cells in column order. The cells point into the row and the record, so a
// row is filled in place and never copied.
struct FileRow {
  std::array<Cell, kFileColumns.size()> cells;
  std::array<char, 20> created{};
  std::array<char, 20> modified{};
  DayText days;
  char drive[2] = {0, 0};

  FileRow(const FileRow &) = delete;
  FileRow &operator=(const FileRow &) = delete;
  FileRow() = default;

  void Fill(std::size_t index, const FoundFile &file) {
    const LetterEntry *entry = EntryOfDrive(file.DriveIndex);
    drive[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(file.DriveLetter)));
    const auto date = [this](double value, std::array<char, 20> &text) {
      return FormatIsoDateTime(value, text, days) ? PlainText(std::string_view(text.data(), 19))
                                                  : Cell{};
    };
    cells = {Number(static_cast<std::int64_t>(index)),
             Text(std::string_view(drive, 1)),
             Text(entry ? std::string_view(entry->where.source) : std::string_view()),
             Text(file.FileSystem),
             Text(file.Name),
             Text(file.Path),
             Number(file.Size),
             Number(file.Status),
             Text(StatusText(file.Status)),
             date(file.Created, created),
             date(file.Modified, modified),
             Number(file.EntryNo),
             Number(file.StartCluster),
             Number(file.EntryCluster),
             Number(file.EntryOffset),
             Number(TypeGroupOfName(file.Name)),
             PlainText(OriginName(file.Origin))};
  }
};

void AppendNumber(std::string &out, std::int64_t value) {
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

// Texts are looked at eight bytes at a time. A byte of a word equals c where the word XOR c
// in every byte has a zero byte, which the borrow of subtracting 1 from each byte marks in its
// high bit; likewise a byte below 0x20 borrows when 0x20 is subtracted from each byte.
constexpr std::uint64_t kEveryByte = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

std::uint64_t WordHolds(std::uint64_t word, char c) {
  const std::uint64_t x = word ^ (kEveryByte * static_cast<unsigned char>(c));
  return (x - kEveryByte) & ~x & kHighBits;
}

std::uint64_t WordHoldsControlOrHigh(std::uint64_t word) {
  return ((word - kEveryByte * 0x20) & ~word & kHighBits) | (word & kHighBits);
}

// Whether any eight-byte word of text makes word_is_special true, or any byte after the last
// whole word makes byte_is_special true.
template <typename WordTest, typename ByteTest>
bool AnySpecial(std::string_view text, const WordTest &word_is_special,
                const ByteTest &byte_is_special) {
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, 8);
    if (word_is_special(word))
      return true;
  }
  return std::any_of(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(), byte_is_special);
}

// Whether a CSV cell of text needs quotes: it holds a comma, a quote or a line break.
bool NeedsCsvQuotes(std::string_view text) {
  return AnySpecial(
      text,
      [](std::uint64_t word) {
        return (WordHolds(word, ',') | WordHolds(word, '"') | WordHolds(word, '\n') |
                WordHolds(word, '\r')) != 0;
      },
      [](char c) { return c == ',' || c == '"' || c == '\n' || c == '\r'; });
}

// Whether text is a JSON string's text as it is: printable ASCII without quotes or backslashes.
bool IsPlainJsonText(std::string_view text) {
  return !AnySpecial(
      text,
      [](std::uint64_t word) {
        return (WordHoldsControlOrHigh(word) | WordHolds(word, '"') | WordHolds(word, '\\')) != 0;
      },
      [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\';
      });
}

void AppendCsvCell(std::string &out, const Cell &cell) {
  if (cell.kind == Cell::Kind::kNumber)
    return AppendNumber(out, cell.number);
  if (cell.kind == Cell::Kind::kNull)
    return;
  if (cell.plain || !NeedsCsvQuotes(cell.text)) {
    out.append(cell.text);
    return;
  }
  out += '"';
  for (char c : cell.text) {
    if (c == '"')
      out += '"';
    out += c;
  }
  out += '"';
}

// The longest text of a number cell.
constexpr std::size_t kLongestNumber = 20;

// The row put together in a buffer on the stack with plain stores and appended at once; false
// (out untouched) for a row that does not fit.
bool AppendCsvRowInPlace(std::string &out, const FileRow &row) {
  std::array<char, 4096> buffer;
  char *put = buffer.data();
  const char *const end = buffer.data() + buffer.size() - 1; // the line end always fits
  for (std::size_t c = 0; c < row.cells.size(); ++c) {
    const Cell &cell = row.cells[c];
    // Room for the comma and the longest the value can come to: quoted, with every byte a
    // doubled quote.
    const std::size_t room =
        1 + (cell.kind == Cell::Kind::kText ? 2 * cell.text.size() + 2 : kLongestNumber);
    if (room > static_cast<std::size_t>(end - put))
      return false;
    if (c)
      *put++ = ',';
    if (cell.kind == Cell::Kind::kNumber) {
      put = std::to_chars(put, put + kLongestNumber, cell.number).ptr;
    } else if (cell.kind == Cell::Kind::kText) {
      if (cell.plain || !NeedsCsvQuotes(cell.text)) {
        put = std::copy(cell.text.begin(), cell.text.end(), put); // an empty view may be null
        continue;
      }
      *put++ = '"';
      for (const char ch : cell.text) {
        if (ch == '"')
          *put++ = '"';
        *put++ = ch;
      }
      *put++ = '"';
    }
  }
  *put++ = '\n';
  out.append(buffer.data(), put);
  return true;
}

// One file's line, cells in column order.
void AppendCsvRow(std::string &out, const FileRow &row) {
  if (AppendCsvRowInPlace(out, row))
    return;
  for (std::size_t c = 0; c < row.cells.size(); ++c) {
    if (c)
      out += ',';
    AppendCsvCell(out, row.cells[c]);
  }
  out += '\n';
}

nlohmann::ordered_json RowJson(const FileRow &row) {
  nlohmann::ordered_json json;
  for (std::size_t c = 0; c < kFileColumns.size(); ++c) {
    const Cell &cell = row.cells[c];
    if (cell.kind == Cell::Kind::kNumber)
      json[kFileColumns[c]] = cell.number;
    else if (cell.kind == Cell::Kind::kText)
      json[kFileColumns[c]] = std::string(cell.text);
    else
      json[kFileColumns[c]] = nullptr;
  }
  return json;
}

// Output gathered in a buffer and handed to the stream in large pieces.
class BufferedOut {
public:
  explicit BufferedOut(std::ostream &out) : out_(out) { text_.reserve(kFlushAt + 4096); }
  ~BufferedOut() { Flush(); }
  BufferedOut(const BufferedOut &) = delete;
  BufferedOut &operator=(const BufferedOut &) = delete;
  std::string &text() { return text_; }
  void MaybeFlush() {
    if (text_.size() >= kFlushAt)
      Flush();
  }
  void Flush() {
    out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
  }
  // Writes what the buffer holds, then text, without copying text into the buffer.
  void FlushWith(const std::string &text) {
    Flush();
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  }

private:
  static constexpr std::size_t kFlushAt = 1 << 20;
  std::ostream &out_;
  std::string text_;
};

// Appends rows 0 to count - 1 to out in order, formatted by append_row(text, row, n) in blocks
// on two threads: the text of a million rows takes as long as a scan otherwise.
template <typename AppendRow>
void AppendRows(BufferedOut &out, std::size_t count, const AppendRow &append_row) {
  constexpr std::size_t kBlock = 8192;
  std::string other_text;
  for (std::size_t first = 0; first < count; first += 2 * kBlock) {
    const std::size_t middle = std::min(count, first + kBlock);
    const std::size_t end = std::min(count, first + 2 * kBlock);
    other_text.clear();
    // A listing of one block (most of them) starts no thread.
    std::future<void> other;
    if (middle < end)
      other = std::async(std::launch::async, [&] {
        FileRow row;
        for (std::size_t n = middle; n < end; ++n)
          append_row(other_text, row, n);
      });
    FileRow row;
    for (std::size_t n = first; n < middle; ++n)
      append_row(out.text(), row, n);
    if (other.valid()) {
      other.get();
      out.FlushWith(other_text);
    }
    out.MaybeFlush();
  }
}

// A text as a JSON string, as nlohmann's writer gives it: printable ASCII is copied with its
// quotes and backslashes escaped, anything else goes through the library's escaping (invalid
// UTF-8 becoming U+FFFD).
void AppendJsonText(std::string &out, std::string_view text) {
  const bool printable_ascii = std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80;
  });
  if (!printable_ascii) {
    out += JsonText(std::string(text));
    return;
  }
  out += '"';
  std::size_t from = 0;
  for (std::size_t at = 0; at < text.size(); ++at)
    if (text[at] == '"' || text[at] == '\\') {
      out.append(text.substr(from, at - from)).append(1, '\\');
      from = at;
    }
  out.append(text.substr(from)).append(1, '"');
}

// The start of each key in a file's JSON object: {"index": then ,"drive": and so on.
const std::array<std::string, kFileColumns.size()> &JsonKeyStarts() {
  static const std::array<std::string, kFileColumns.size()> starts = [] {
    std::array<std::string, kFileColumns.size()> all;
    for (std::size_t c = 0; c < kFileColumns.size(); ++c)
      all[c] = std::string(c ? ",\"" : "{\"").append(kFileColumns[c]).append("\":");
    return all;
  }();
  return starts;
}

// The row put together in a buffer on the stack with plain stores and appended at once; false
// (out untouched) for a row that does not fit or holds a text other than printable ASCII.
bool AppendJsonRowInPlace(std::string &out, const FileRow &row) {
  std::array<char, 4096> buffer;
  char *put = buffer.data();
  const char *const end = buffer.data() + buffer.size() - 1; // the closing brace always fits
  const auto &key_starts = JsonKeyStarts();
  for (std::size_t c = 0; c < kFileColumns.size(); ++c) {
    const std::string &key = key_starts[c];
    const Cell &cell = row.cells[c];
    // Room for the key and the longest the value can come to: every byte escaped, and quoted.
    const std::size_t room =
        key.size() + (cell.kind == Cell::Kind::kText ? 2 * cell.text.size() + 2 : kLongestNumber);
    if (room > static_cast<std::size_t>(end - put))
      return false;
    std::memcpy(put, key.data(), key.size());
    put += key.size();
    if (cell.kind == Cell::Kind::kNumber) {
      put = std::to_chars(put, put + kLongestNumber, cell.number).ptr;
    } else if (cell.kind == Cell::Kind::kNull) {
      std::memcpy(put, "null", 4);
      put += 4;
    } else if (cell.plain || IsPlainJsonText(cell.text)) {
      *put++ = '"';
      put = std::copy(cell.text.begin(), cell.text.end(), put); // an empty view may be null
      *put++ = '"';
    } else {
      *put++ = '"';
      for (const char ch : cell.text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte >= 0x80)
          return false;
        if (ch == '"' || ch == '\\')
          *put++ = '\\';
        *put++ = ch;
      }
      *put++ = '"';
    }
  }
  *put++ = '}';
  out.append(buffer.data(), put);
  return true;
}

// One file's object on one line, keys in column order, written straight into out.
void AppendJsonRow(std::string &out, const FileRow &row) {
  if (AppendJsonRowInPlace(out, row))
    return;
  const auto &key_starts = JsonKeyStarts();
  for (std::size_t c = 0; c < kFileColumns.size(); ++c) {
    out.append(key_starts[c]);
    const Cell &cell = row.cells[c];
    if (cell.kind == Cell::Kind::kNumber)
      AppendNumber(out, cell.number);
    else if (cell.kind == Cell::Kind::kText)
      AppendJsonText(out, cell.text);
    else
      out.append("null");
  }
  out += '}';
}

// A CSV or JSON listing of found files in its three parts: the head (the CSV's column names,
// or the JSON document up to its file list, with the drives), each file's row (after the
// separator its place in the list asks for) and the end.
class FileListing {
public:
  explicit FileListing(Format format) : json_(format == Format::kJson) {}

  void Head(std::string &text) const {
    if (json_) {
      text += "{\n  \"drives\": [";
      for (std::size_t d = 0; d < Drives.size(); ++d)
        text += (d ? ",\n    " : "\n    ") + JsonText(DriveJson(Drives[d]));
      text += Drives.empty() ? "],\n  \"files\": [" : "\n  ],\n  \"files\": [";
      return;
    }
    for (std::size_t c = 0; c < kFileColumns.size(); ++c) {
      if (c)
        text += ',';
      text += kFileColumns[c];
    }
    text += '\n';
  }

  // The row of the file at index of the catalogue, the place-th of the list (from 0).
  void Row(std::string &text, FileRow &row, std::size_t index, const FoundFile &file,
           std::size_t place) const {
    row.Fill(index, file);
    if (!json_)
      return AppendCsvRow(text, row);
    text += place ? ",\n    " : "\n    ";
    AppendJsonRow(text, row);
  }

  void End(std::string &text, std::size_t rows) const {
    if (json_)
      text += rows == 0 ? "]\n}\n" : "\n  ]\n}\n";
  }

private:
  bool json_;
};

// Rows the lister takes at a time while a scan goes on.
constexpr std::size_t kListedAtOnce = 1024;

void PrintListing(std::ostream &stream, Format format, const std::vector<std::size_t> &indexes) {
  const FileListing listing(format);
  BufferedOut out(stream);
  listing.Head(out.text());
  AppendRows(out, indexes.size(), [&](std::string &text, FileRow &row, std::size_t n) {
    listing.Row(text, row, indexes[n], FoundFiles[indexes[n]], n);
  });
  listing.End(out.text(), indexes.size());
}

// The file table, streamed in pages of rows: the padded columns (all but the last, the file's
// path) are as wide as the widest cell written so far. A page whose cells are wider than that
// starts the table again, after a blank line, with a head line at the wider widths; a listing
// of one page reads as one aligned block.
constexpr std::array<const char *, 5> kTableColumns = {"index", "status", "size", "modified",
                                                       "file"};

using TableWidths = std::array<std::size_t, kTableColumns.size() - 1>;

// Appends the padded columns of one line: each text followed by the spaces that take it to its
// column's width and two more. The line is appended as spaces at once, the texts copied in.
void AppendPadded(std::string &out,
                  const std::array<std::string_view, kTableColumns.size() - 1> &texts,
                  const TableWidths &widths) {
  std::array<std::size_t, kTableColumns.size() - 1> bytes{};
  for (std::size_t c = 0; c < texts.size(); ++c)
    bytes[c] = texts[c].size() + widths[c] - DisplayWidth(texts[c]) + 2;
  std::size_t at = out.size();
  out.append(std::accumulate(bytes.begin(), bytes.end(), std::size_t{0}), ' ');
  for (std::size_t c = 0; c < texts.size(); ++c) {
    std::copy(texts[c].begin(), texts[c].end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    at += bytes[c];
  }
}

// The widest size text of the sizes: within each of FormatSize's ranges (bytes, Kb, Mb) the
// text grows with the size, so only the extremes of each range are formatted.
class WidestSize {
public:
  void Add(std::int64_t size) {
    const std::size_t range = size < 1024 ? 0 : size < 1000000 ? 1 : 2;
    auto &[low, high] = extremes_[range];
    low = std::min(low, size);
    high = std::max(high, size);
  }
  std::size_t Width() const {
    std::size_t width = 0;
    for (const auto &[low, high] : extremes_)
      if (low <= high)
        width = std::max({width, DisplayWidth(FormatSize(low)), DisplayWidth(FormatSize(high))});
    return width;
  }

private:
  std::array<std::pair<std::int64_t, std::int64_t>, 3> extremes_{
      {{INT64_MAX, INT64_MIN}, {INT64_MAX, INT64_MIN}, {INT64_MAX, INT64_MIN}}};
};

std::string_view NumberText(std::size_t value, std::array<char, 24> &text) {
  const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
  return {text.data(), static_cast<std::size_t>(end - text.data())};
}

// The widths of the file table's padded columns, from the rows measured so far.
class FileTableWidths {
public:
  void Measure(std::size_t index, const FoundFile &file) {
    last_index_ = std::max(last_index_, index);
    status_ = std::max(status_, DisplayWidth(StatusText(file.Status)));
    sizes_.Add(file.Size);
    any_date_ = any_date_ || HasIsoDateTime(file.Modified);
  }

  TableWidths Widths() const {
    TableWidths widths{};
    for (std::size_t c = 0; c < widths.size(); ++c)
      widths[c] = std::string_view(kTableColumns[c]).size();
    std::array<char, 24> number{};
    widths[0] = std::max(widths[0], NumberText(last_index_, number).size());
    widths[1] = std::max(widths[1], status_);
    widths[2] = std::max(widths[2], sizes_.Width());
    if (any_date_)
      widths[3] = std::max<std::size_t>(widths[3], 19);
    return widths;
  }

private:
  std::size_t last_index_ = 0;
  std::size_t status_ = 0;
  WidestSize sizes_;
  bool any_date_ = false;
};

// Rows in one page of the table. A page is written as soon as the scan has found its files.
constexpr std::size_t kTablePage = 16384;

// A file of the table: its index in the catalogue, and its record. The record is reached
// through the pointer, not the catalogue, while a scan may be adding to the catalogue.
using TableFile = std::pair<std::size_t, const FoundFile *>;

// Writes the table a page at a time, the rows of a page put together on two threads.
class FileTablePages {
public:
  explicit FileTablePages(BufferedOut &out) : out_(out) {}

  // Adds a file; a full page is written.
  void Add(std::size_t index, const FoundFile &file) {
    page_.emplace_back(index, &file);
    if (page_.size() == kTablePage)
      WritePage();
  }

  // Ends the table: writes the last page; a table without rows is its head line alone.
  void End() {
    if (!page_.empty())
      WritePage();
    if (!headed_) {
      widths_ = measured_.Widths();
      WriteHead();
    }
  }

  std::size_t Written() const { return written_; }

private:
  // Writes the page, under a new head line if its cells are wider than the columns so far
  // (or if it is the first).
  void WritePage() {
    const std::vector<TableFile> &files = page_;
    for (const auto &[i, file] : files)
      measured_.Measure(i, *file);
    if (const TableWidths widths = measured_.Widths(); !headed_ || widths != widths_) {
      if (headed_)
        out_.text() += '\n';
      widths_ = widths;
      WriteHead();
    }
    AppendRows(out_, files.size(), [&](std::string &text, FileRow &row, std::size_t n) {
      const auto [i, record] = files[n];
      const FoundFile &file = *record;
      std::array<char, 24> number{};
      const std::string size = FormatSize(file.Size);
      AppendPadded(text,
                   {NumberText(i, number), StatusText(file.Status), size,
                    FormatIsoDateTime(file.Modified, row.modified, row.days)
                        ? std::string_view(row.modified.data(), 19)
                        : std::string_view()},
                   widths_);
      text.append(file.Path).append(file.Name).append("\n");
    });
    written_ += page_.size();
    page_.clear();
  }

  void WriteHead() {
    std::array<std::string_view, kTableColumns.size() - 1> head{};
    std::copy(kTableColumns.begin(), kTableColumns.end() - 1, head.begin());
    AppendPadded(out_.text(), head, widths_);
    out_.text().append(kTableColumns.back()).append("\n");
    headed_ = true;
  }

  BufferedOut &out_;
  std::vector<TableFile> page_; // the files not written yet
  std::size_t written_ = 0;
  FileTableWidths measured_; // over every row written so far
  TableWidths widths_{};
  bool headed_ = false;
};

void PrintFileTable(std::ostream &stream, const std::vector<std::size_t> &indexes) {
  BufferedOut out(stream);
  FileTablePages pages(out);
  for (const std::size_t i : indexes)
    pages.Add(i, FoundFiles[i]);
  pages.End();
}

// Hands take(index, file) each record the scan has finished from next on, up to kListedAtOnce
// of them, removed ones left out, and moves next past them; false when none was finished.
template <typename Take> bool TakeFinishedFiles(std::size_t &next, const Take &take) {
  const std::size_t finished = FoundFiles.Finished();
  if (next == finished)
    return false;
  for (const std::size_t end = std::min(finished, next + kListedAtOnce); next < end;) {
    const FoundFile *block = FoundFiles.FinishedBlock(next);
    const std::size_t block_end =
        std::min(end, next / FoundFileCatalogue::kGrowth * FoundFileCatalogue::kGrowth +
                          FoundFileCatalogue::kGrowth);
    for (; next < block_end; ++next) {
      const FoundFile &file = block[next % FoundFileCatalogue::kGrowth];
      if (!file.Name.empty())
        take(next, file);
    }
  }
  return true;
}

// Runs scan while a thread of its own hands each record the scan finishes to take, in order,
// calling taken after each batch; yields the index of the first record not handed over. The
// catalogue is emptied first: only what this scan finds is taken, and nothing is freed under
// the thread.
template <typename Take, typename Taken>
std::size_t TakeFilesWhileScanning(const std::function<void()> &scan, const Take &take,
                                   const Taken &taken) {
  ClearCatalogue();
  std::size_t next = 0;
  std::jthread taker([&](const std::stop_token &scanned) {
    while (!scanned.stop_requested()) {
      if (TakeFinishedFiles(next, take))
        taken();
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  scan();
  FoundFiles.FinishAll();
  taker.request_stop();
  taker.join();
  return next;
}

// The records from first on that were not removed.
std::vector<std::size_t> LiveFilesFrom(std::size_t first) {
  std::vector<std::size_t> live;
  for (std::size_t i = first; i < FoundFiles.Count(); ++i)
    if (!FoundFiles[i].Name.empty())
      live.push_back(i);
  return live;
}

// The table written while the scan goes on, a page each time the scan has found a page of
// files; what the scan finds after the last of them is written once it is over.
std::size_t PrintFileTableWhileScanning(std::ostream &stream, const std::function<void()> &scan) {
  BufferedOut out(stream);
  FileTablePages pages(out);
  const std::size_t next = TakeFilesWhileScanning(
      scan, [&](std::size_t index, const FoundFile &file) { pages.Add(index, file); },
      [&] { out.MaybeFlush(); });
  for (const std::size_t index : LiveFilesFrom(next))
    pages.Add(index, FoundFiles[index]);
  pages.End();
  return pages.Written();
}

} // namespace

nlohmann::ordered_json FileJson(std::size_t index, const FoundFile &file) {
  FileRow row;
  row.Fill(index, file);
  return RowJson(row);
}

void PrintDrives(std::ostream &out, Format format) {
  std::vector<nlohmann::ordered_json> items;
  for (const DriveInfo &drive : Drives)
    items.push_back(DriveJson(drive));
  PrintJsonRows(out, format, items,
                {"letter", "file_system", "size", "cluster_size", "free_bytes", "kind", "locked",
                 "partition_offset", "source"});
}

void PrintFiles(std::ostream &out, Format format, const std::vector<std::size_t> &indexes) {
  if (format == Format::kTable)
    return PrintFileTable(out, indexes);
  PrintListing(out, format, indexes);
}

std::size_t PrintFilesWhileScanning(std::ostream &stream, Format format,
                                    const std::function<void()> &scan) {
  if (format == Format::kTable)
    return PrintFileTableWhileScanning(stream, scan);
  const FileListing listing(format);
  BufferedOut out(stream);
  listing.Head(out.text());
  // The rows the scan has finished, written on a thread of their own while it goes on.
  FileRow row;
  std::size_t listed = 0;
  const std::size_t next = TakeFilesWhileScanning(
      scan,
      [&](std::size_t index, const FoundFile &file) {
        listing.Row(out.text(), row, index, file, listed++);
      },
      [&] { out.MaybeFlush(); });
  // The rest, once the scan is over, on two threads as any listing.
  const std::vector<std::size_t> rest = LiveFilesFrom(next);
  AppendRows(out, rest.size(), [&](std::string &text, FileRow &rest_row, std::size_t n) {
    listing.Row(text, rest_row, rest[n], FoundFiles[rest[n]], listed + n);
  });
  listed += rest.size();
  listing.End(out.text(), listed);
  return listed;
}

} // namespace vantrel::cli
