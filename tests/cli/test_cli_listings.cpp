// The scan's listings written row by row: the JSON document says what nlohmann's writer says for
// every file, whatever its name holds, and the table is aligned under the head line above its rows.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/report.h"
#include "engine/conversions.h"
#include "tests/support/test_volumes.h"

namespace vantrel::cli {
namespace {

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

TEST(ScanListing, JsonRowsMatchTheLibrarysWriterForAnyName) {
  testing::ResetAll();
  const std::vector<std::string> names = {"plain.txt",
                                          "quote\"and\\back.txt",
                                          "tab\tnew\nline\x01.txt",
                                          "\x7f"
                                          "del.txt",
                                          "Ünïcödé ✓.txt",
                                          "emoji \xF0\x9F\x98\x80.txt",
                                          "Ελληνικά.doc",
                                          ""};
  for (std::size_t i = 0; i < names.size(); ++i) {
    FoundFile &file = FoundFiles.Append();
    file.DriveLetter = 'd';
    file.FileSystem = i % 2 ? "NTFS" : "FAT32";
    file.SetName(names[i]);
    file.SetPath("D:\\Some \"dir\"\\" + names[(i + 1) % names.size()] + "\\");
    file.Size = static_cast<std::int64_t>(i) * 1000003;
    file.Status = static_cast<std::int8_t>(i * 13 % 101);
    file.Created = i ? 45000.25 + static_cast<double>(i) : 0;
    file.Modified = 45100.5;
    file.EntryNo = static_cast<std::int32_t>(i) - 1;
    file.Origin = i % 3 ? FileOrigin::kEntry : FileOrigin::kLost;
  }
  std::vector<std::size_t> indexes(names.size());
  for (std::size_t i = 0; i < indexes.size(); ++i)
    indexes[i] = i;

  std::ostringstream out;
  PrintFiles(out, Format::kJson, indexes);
  const auto document = nlohmann::ordered_json::parse(out.str());
  ASSERT_EQ(document["files"].size(), names.size());
  const auto lines = Lines(out.str());
  ASSERT_TRUE(Drives.empty());
  ASSERT_EQ(lines.size(), names.size() + 5);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string expected = FileJson(i, FoundFiles[i]).dump();
    EXPECT_EQ(document["files"][i].dump(), expected);
    // Each file is one line of the document, byte for byte what the library writes.
    std::string line = lines[3 + i];
    line = line.substr(4, line.size() - 4 - (i + 1 < names.size() ? 1 : 0));
    EXPECT_EQ(line, expected);
  }
  testing::ResetAll();
}

// Listings longer than the blocks formatted side by side keep every row once, in order, in
// both formats (the rows of the second block of each pair are formatted on another thread).
TEST(ScanListing, LongListingsKeepEveryRowInOrder) {
  testing::ResetAll();
  constexpr std::size_t kCount = 20000; // two and a half pairs of blocks
  std::vector<std::size_t> indexes;
  for (std::size_t i = 0; i < kCount; ++i) {
    FoundFile &file = FoundFiles.Append();
    file.DriveLetter = 'c';
    file.SetName("file" + std::to_string(i) + ".txt");
    file.SetPath("C:\\dir\\");
    file.Size = static_cast<std::int64_t>(i);
    indexes.push_back(kCount - 1 - i); // listed in reverse, as a sort could ask
  }
  std::ostringstream csv;
  PrintFiles(csv, Format::kCsv, indexes);
  const auto lines = Lines(csv.str());
  ASSERT_EQ(lines.size(), kCount + 1);
  for (std::size_t n = 0; n < kCount; ++n)
    ASSERT_EQ(lines[n + 1].substr(0, lines[n + 1].find(',')), std::to_string(indexes[n])) << n;

  std::ostringstream json;
  PrintFiles(json, Format::kJson, indexes);
  const auto document = nlohmann::ordered_json::parse(json.str());
  ASSERT_EQ(document["files"].size(), kCount);
  for (std::size_t n = 0; n < kCount; ++n)
    ASSERT_EQ(document["files"][n].dump(), FileJson(indexes[n], FoundFiles[indexes[n]]).dump())
        << n;
  testing::ResetAll();
}

// Listed while the scan runs, the files read as when listed after it: in order across the
// catalogue's blocks, the removed ones left out, whenever the lister catches up. Also with
// nothing found, and with more files than a page of the table.
TEST(ScanListing, ListingWhileScanningGivesTheTextOfTheListingAfterIt) {
  for (const std::size_t count : {std::size_t{0}, std::size_t{12000}, std::size_t{40000}})
    for (const Format format : {Format::kCsv, Format::kJson, Format::kTable}) {
      testing::ResetAll();
      std::ostringstream streamed;
      const std::size_t listed = PrintFilesWhileScanning(streamed, format, [count] {
        for (std::size_t i = 0; i < count; ++i) {
          FoundFile &file = FoundFiles.Append();
          file.DriveLetter = 'c';
          file.FileSystem = "NTFS";
          // The table's widths: a removed file with the widest status and size, which must not
          // count, and the only date near the end.
          if (i % 7 != 3)
            file.SetName("file" + std::to_string(i) + (i % 2 ? ".txt" : ".jpg"));
          else if (i == 3)
            file.Status = kStatusEncrypted;
          file.SetPath("C:\\dir" + std::to_string(i / 100) + "\\");
          file.Size = static_cast<std::int64_t>(i == 3 ? 5'000'000'000 : i);
          if (i + 2 == count)
            file.Modified = 46000.25;
          if (i % 3000 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2)); // the lister catches up
        }
      });
      std::vector<std::size_t> named;
      for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
        if (!FoundFiles[i].Name.empty())
          named.push_back(i);
      std::ostringstream after;
      PrintFiles(after, format, named);
      EXPECT_EQ(listed, named.size());
      EXPECT_EQ(streamed.str(), after.str()) << count << ' ' << static_cast<int>(format);
    }
  testing::ResetAll();
}

// The cells of CSV text (RFC 4180: quoted cells double their quotes and may hold commas and
// line breaks), row by row.
std::vector<std::vector<std::string>> CsvRows(const std::string &text) {
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted && c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
      rows.back().back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == ',') {
      rows.back().emplace_back();
    } else if (!quoted && c == '\n') {
      rows.emplace_back(1);
    } else {
      rows.back().back() += c;
    }
  }
  if (rows.back().size() == 1 && rows.back()[0].empty())
    rows.pop_back();
  return rows;
}

TEST(ScanListing, CsvCellsKeepCommasQuotesAndLineBreaks) {
  testing::ResetAll();
  const std::vector<std::string> names = {"plain.txt",
                                          "comma,name.txt",
                                          "quote\"d\".txt",
                                          "line\nbreak.txt",
                                          "carriage\rreturn.txt",
                                          "\"\"\",,,\n",
                                          "ninebytes,",
                                          "sixteen letters\".txt",
                                          "Ünïcödé ✓.txt",
                                          ""};
  std::vector<std::size_t> indexes;
  for (std::size_t i = 0; i < names.size(); ++i) {
    FoundFile &file = FoundFiles.Append();
    file.DriveLetter = 'e';
    file.SetName(names[i]);
    file.SetPath("E:\\" + names[(i + 1) % names.size()] + "\\");
    file.Size = static_cast<std::int64_t>(i) * 7;
    indexes.push_back(i);
  }
  std::ostringstream out;
  PrintFiles(out, Format::kCsv, indexes);
  const auto rows = CsvRows(out.str());
  ASSERT_EQ(rows.size(), names.size() + 1);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto &cells = rows[i + 1];
    ASSERT_EQ(cells.size(), rows[0].size()) << i;
    EXPECT_EQ(cells[0], std::to_string(i));
    EXPECT_EQ(cells[4], FoundFiles[i].Name) << i;
    EXPECT_EQ(cells[5], FoundFiles[i].Path) << i;
    EXPECT_EQ(cells[6], std::to_string(i * 7)) << i;
  }
  testing::ResetAll();
}

TEST(ScanListing, JsonTextThatIsNotUtf8BecomesReplacementCharacters) {
  testing::ResetAll();
  FoundFile &file = FoundFiles.Append();
  file.SetName("bad\xff\xfe.txt");
  file.SetPath("C:\\\xc3\\");
  std::ostringstream out;
  PrintFiles(out, Format::kJson, {0});
  const auto document = nlohmann::json::parse(out.str());
  EXPECT_EQ(document["files"][0]["name"], "bad\xEF\xBF\xBD\xEF\xBF\xBD.txt");
  EXPECT_EQ(document["files"][0]["path"], "C:\\\xEF\xBF\xBD\\");
  testing::ResetAll();
}

TEST(ScanListing, TableIsOneAlignedBlockWithEveryRow) {
  testing::ResetAll();
  constexpr std::size_t kCount = 1200;
  for (std::size_t i = 0; i < kCount; ++i) {
    FoundFile &file = FoundFiles.Append();
    file.DriveLetter = 'c';
    file.SetName("file" + std::to_string(i) + (i % 7 ? ".txt" : " ✓.jpg"));
    file.SetPath("C:\\dir\\");
    file.Size = static_cast<std::int64_t>(i * i * i * 7); // short and long size texts
    file.Status = static_cast<std::int8_t>(i % 101);
    file.Modified = i % 5 ? 45000.25 : 0;
  }
  std::vector<std::size_t> indexes; // all but one, so the listing has a gap
  for (std::size_t i = 0; i < kCount; ++i)
    if (i != 3)
      indexes.push_back(i);

  std::ostringstream out;
  PrintFiles(out, Format::kTable, indexes);
  const auto lines = Lines(out.str());
  ASSERT_EQ(lines.size(), indexes.size() + 1);
  const std::string &header = lines.front();
  ASSERT_EQ(header.rfind("index", 0), 0u);
  const std::size_t file_column = header.find("file");
  ASSERT_NE(file_column, std::string::npos);
  for (const char *column : {"status", "size", "modified"})
    EXPECT_LT(header.find(column), file_column) << column;
  for (std::size_t n = 0; n < indexes.size(); ++n) {
    const std::string &line = lines[n + 1];
    const FoundFile &file = FoundFiles[indexes[n]];
    EXPECT_EQ(line.substr(0, line.find(' ')), std::to_string(indexes[n]));
    // Every column before the file starts where its header does.
    EXPECT_EQ(line[header.find("status") - 1], ' ');
    EXPECT_NE(line[header.find("status")], ' ');
    const std::size_t size_at = header.find("size"), date_at = header.find("modified");
    const std::string size = FormatSize(file.Size), date = IsoDateTime(file.Modified);
    EXPECT_EQ(line.substr(size_at - 1, size.size() + 2), " " + size + " ") << line;
    EXPECT_EQ(line.substr(date_at - 1, file_column - date_at + 1),
              " " + date + std::string(file_column - date_at - date.size(), ' '))
        << line;
    EXPECT_EQ(line.substr(file_column), file.Path + file.Name);
    EXPECT_EQ(line[file_column - 1], ' ');
  }
  // The widest cell of each padded column leaves exactly two blanks before the next.
  const std::size_t widest_size = header.find("modified") - header.find("size") - 2;
  std::size_t seen = 0;
  for (std::size_t i : indexes)
    seen = std::max(seen, FormatSize(FoundFiles[i].Size).size());
  EXPECT_EQ(widest_size, seen);
  testing::ResetAll();
}

// A long table is written in pages: a page with a wider cell than any before starts the table
// again under a wider head line, after a blank line; the other pages go on under the last one.
TEST(ScanListing, TablePageWithWiderCellsStartsUnderANewHeadLine) {
  testing::ResetAll();
  constexpr std::size_t kCount = 60000, kWide = 30000;
  std::vector<std::size_t> indexes;
  for (std::size_t i = 0; i < kCount; ++i) {
    FoundFile &file = FoundFiles.Append();
    file.SetName(std::to_string(i) + ".f");
    file.Size = i == kWide ? 123'456'789'012 : 1;
    indexes.push_back(i);
  }
  std::ostringstream out;
  PrintFiles(out, Format::kTable, indexes);
  const auto lines = Lines(out.str());

  std::vector<std::size_t> heads;
  for (std::size_t n = 0; n < lines.size(); ++n)
    if (lines[n].rfind("index", 0) == 0)
      heads.push_back(n);
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[0], 0u);
  EXPECT_EQ(lines[heads[1] - 1], "");
  ASSERT_EQ(lines.size(), kCount + 3);
  // The new head comes within the rows before the wide one, and widens the size column.
  const auto row_line = [&](std::size_t i) { return i + 1 + (i + 3 > heads[1] ? 2 : 0); };
  EXPECT_GT(heads[1], 1u);
  EXPECT_LT(heads[1], row_line(kWide));
  EXPECT_GT(lines[heads[1]].find("modified"), lines[0].find("modified"));
  for (std::size_t i = 0; i < kCount; ++i) {
    const std::string &line = lines[row_line(i)];
    const std::string &head = lines[i + 3 > heads[1] ? heads[1] : 0];
    ASSERT_EQ(line.substr(0, line.find(' ')), std::to_string(i));
    ASSERT_EQ(line.find(std::to_string(i) + ".f"), head.find("file")) << line;
  }
  testing::ResetAll();
}

} // namespace
} // namespace vantrel::cli
