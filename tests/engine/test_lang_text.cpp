// Message lookup with English fallback, and the shape of every language's table.
#include "i18n/lang_text.h"

#include <gtest/gtest.h>

#include "i18n/lang_data.h"
#include "i18n/languages.h"
#include "i18n/message_ids.h"

namespace vantrel {
namespace {

// Checks message lookup by language base plus message index, and then the tables behind it. The
// fixture tests set the global LanguageBase and read through LangText, which turns to English when
// the chosen language has no entry; TearDown puts the English base back so that a choice doesn't
// leak into the next test. The remaining tests leave that global alone: they name a base
// explicitly, walk the language list, or feed text straight to ParseMessageTable and collect what
// its callback receives.
class LanguageScope : public ::testing::Test {
protected:
  void TearDown() override { LanguageBase = kEnglishBase; }
};

// Runs with the English base in force, so there is no further language to fall back to: an empty
// text here means a gap in the English table itself.
TEST_F(LanguageScope, EnglishTableIsComplete) {
  for (int i = 0; i < kMessageCount; ++i)
    EXPECT_FALSE(LangText(i).empty()) << i;
  EXPECT_EQ(LangText(msg::kScanBegin), " Scan ");
  EXPECT_EQ(LangText(msg::kBuildingList), " Building list. Please wait ... ");
  EXPECT_EQ(LangText(msg::kHideTemporary), "Hide temporary files");
  // One past the last index gives an empty text instead of failing.
  EXPECT_EQ(LangText(kMessageCount), "");
}

// StringById looks up the exact id without any fallback, so its empty result shows that the
// English text above came from LangText and not from the German table.
TEST_F(LanguageScope, GermanRunStopsAt90) {
  LanguageBase = 30000;
  EXPECT_EQ(LangText(msg::kTotalSize), "Total file size: ");
  EXPECT_EQ(LangText(msg::kLanguageName), "Deutsch");
  EXPECT_FALSE(StringById(30000 + msg::kTotalSize).has_value());
}

// With base 0 an id equals its message index, so zero must count as a real language and not as
// "none chosen".
TEST_F(LanguageScope, CzechHasBaseZero) {
  LanguageBase = 0;
  EXPECT_EQ(LangText(msg::kLanguageName), "Čeština");
  EXPECT_EQ(StringById(0).value_or(""), "Čeština");
  EXPECT_EQ(LangText(msg::kHideTemporary), "Hide temporary files");
}

TEST_F(LanguageScope, UnknownBaseFallsBackToEnglish) {
  LanguageBase = 12345;
  EXPECT_EQ(LangText(msg::kStartScan), "Start Scan");
  // LangTextFrom takes its base as an argument, so the 12345 set above plays no part here.
  EXPECT_EQ(LangTextFrom(99999, msg::kDrives), "Drives");
}

// The names generated from the English table point at the texts they stand for, and the runs the
// program walks by offset (sort entries, column captions, status texts) stay in order.
TEST(MessageIds, NameTheirEnglishTexts) {
  const std::pair<int, std::string_view> named[] = {
      {msg::kLanguageName, "English"},
      {msg::kStartScan, "Start Scan"},
      {msg::kStatusHeader, "Status"},
      {msg::kError, " Error: "},
      {msg::kInterruptedFile, " Process interrupted: "},
      {msg::kReverseFiles, "Reverse selection"},
      {msg::kHideTemporary, "Hide temporary files"},
      {msg::kPartlyRestored, "only part of the data could be restored: "},
      {msg::kOtherFileSystem, " Another file system was found on this volume too: "},
      {msg::kRestoreTally, " Files restored, partly restored, not restored: "}};
  for (const auto &[index, text] : named)
    EXPECT_EQ(LangTextFrom(kEnglishBase, index), text);
  const std::string_view sort_entries[] = {"None", "Filename",     "Path",         "Status",
                                           "Size", "Date Created", "Date Modified"};
  for (int entry = 0; entry < 7; ++entry)
    EXPECT_EQ(LangTextFrom(kEnglishBase, msg::kSortNone + entry), sort_entries[entry]) << entry;
  // The captions are the sort entries without "None": kSortNone + 1 is "Filename", and five
  // further on is kSortNone + 6, "Date Modified". Inserting a message inside this run breaks both
  // uses.
  EXPECT_EQ(msg::kColumnFilename, msg::kSortNone + 1);
  EXPECT_EQ(msg::kColumnModified, msg::kColumnFilename + 5);
  EXPECT_EQ(LangTextFrom(kEnglishBase, msg::kStatusError), "Error");
  EXPECT_EQ(LangTextFrom(kEnglishBase, msg::kStatusVeryGood), "Very Good");
  // Eight status texts in a row, at offsets 0 to 7 from kStatusError.
  EXPECT_EQ(msg::kStatusVeryGood, msg::kStatusError + 7);
}

TEST(LanguageTable, BasesOwnNamesAndRuns) {
  const auto languages = Languages();
  ASSERT_EQ(languages.size(), 27u);
  for (const LanguageInfo &language : languages) {
    EXPECT_EQ(StringById(language.base).value_or(""), language.own_name) << language.code;
    EXPECT_FALSE(StringById(language.base + language.last_index + 1).has_value()) << language.code;
    for (const LanguageInfo &other : languages) {
      // Compares addresses, not bases, so two entries sharing one base are still compared and
      // fail.
      if (&other == &language)
        continue;
      // Runs are kept kMessageCount apart, not just last_index + 1. Otherwise the id of an
      // untranslated message could land in another language's run and return that text instead of
      // the English one.
      const bool apart = other.base >= language.base + kMessageCount ||
                         language.base >= other.base + kMessageCount;
      EXPECT_TRUE(apart) << language.code << " overlaps " << other.code;
    }
  }
}

TEST(LanguageTable, DataFilesParseAndStayInsideTheirRuns) {
  for (const EmbeddedTable &file : EmbeddedTables()) {
    const LanguageInfo *language = nullptr;
    // The pointer is used after this loop, so the entries Languages() gives must outlive the call.
    for (const LanguageInfo &l : Languages())
      if (l.code == file.code)
        language = &l;
    // Must stop the test here, because the callback below dereferences the pointer.
    ASSERT_NE(language, nullptr) << file.code;
    const bool parsed = ParseMessageTable(file.text, [&](int index, std::string_view text) {
      EXPECT_TRUE(index <= language->last_index || IsAddedMessage(index))
          << file.code << " " << index;
      EXPECT_FALSE(text.empty()) << file.code << " " << index;
    });
    EXPECT_TRUE(parsed) << file.code;
  }
}

// A text runs from the first quote to the last one on its line, so inner quotes need no escaping,
// and a carriage return after it is dropped. Entries arrive in file order: 38 before 7.
TEST(LanguageTable, ParserKeepsBlanksAndInnerQuotes) {
  std::vector<std::pair<int, std::string>> entries;
  const bool parsed = ParseMessageTable(
      "# comment\n\n38 \" Scan \"\r\n7 \"say \"hi\"\"\n",
      [&](int index, std::string_view text) { entries.emplace_back(index, std::string(text)); });
  EXPECT_TRUE(parsed);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].second, " Scan ");
  EXPECT_EQ(entries[1].second, "say \"hi\"");
  EXPECT_FALSE(ParseMessageTable("x \"bad\"\n", [](int, std::string_view) {}));
  EXPECT_FALSE(ParseMessageTable("3 no quotes\n", [](int, std::string_view) {}));
}

TEST(LanguageTable, ParserSkipsTheNameOfAnEntry) {
  std::vector<std::pair<int, std::string>> entries;
  const bool parsed = ParseMessageTable(
      "72 kError \" Error: \"\n7\t k_7  \"x\"\n",
      [&](int index, std::string_view text) { entries.emplace_back(index, std::string(text)); });
  EXPECT_TRUE(parsed);
  EXPECT_EQ(entries, (std::vector<std::pair<int, std::string>>{{72, " Error: "}, {7, "x"}}));
  // Rejected in turn: no blank between number and name, two names, and a hyphen within a name.
  for (const std::string_view bad : {"72kError \"x\"\n", "72 two names \"x\"\n", "72 k-x \"x\"\n"})
    EXPECT_FALSE(ParseMessageTable(bad, [](int, std::string_view) {})) << bad;
}

} // namespace
} // namespace vantrel
