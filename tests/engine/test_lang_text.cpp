// Message lookup with English fallback, and the shape of every language's table.
#include "i18n/lang_text.h"

#include <gtest/gtest.h>

#include "i18n/lang_data.h"
#include "i18n/languages.h"

namespace vantrel {
namespace {

class LanguageScope : public ::testing::Test {
 protected:
  void TearDown() override { LanguageBase = kEnglishBase; }
};

TEST_F(LanguageScope, EnglishTableIsComplete) {
  for (int i = 0; i < kMessageCount; ++i) EXPECT_FALSE(LangText(i).empty()) << i;
  EXPECT_EQ(LangText(38), " Scan ");
  EXPECT_EQ(LangText(34), " Building list. Please wait ... ");
  EXPECT_EQ(LangText(115), "Hide temporary files");
  EXPECT_EQ(LangText(116), "");
}

TEST_F(LanguageScope, GermanRunStopsAt90) {
  LanguageBase = 30000;
  EXPECT_EQ(LangText(91), "Total file size: ");
  EXPECT_EQ(LangText(0), "Deutsch");
  EXPECT_FALSE(StringById(30000 + 91).has_value());
}

TEST_F(LanguageScope, CzechHasBaseZero) {
  LanguageBase = 0;
  EXPECT_EQ(LangText(0), "Čeština");
  EXPECT_EQ(StringById(0).value_or(""), "Čeština");
  EXPECT_EQ(LangText(115), "Hide temporary files");
}

TEST_F(LanguageScope, UnknownBaseFallsBackToEnglish) {
  LanguageBase = 12345;
  EXPECT_EQ(LangText(12), "Start Scan");
  EXPECT_EQ(LangTextFrom(99999, 1), "Drives");
}

TEST(LanguageTable, BasesOwnNamesAndRuns) {
  const auto languages = Languages();
  ASSERT_EQ(languages.size(), 27u);
  for (const LanguageInfo& language : languages) {
    EXPECT_EQ(StringById(language.base).value_or(""), language.own_name) << language.code;
    EXPECT_FALSE(StringById(language.base + language.last_index + 1).has_value())
        << language.code;
    for (const LanguageInfo& other : languages) {
      if (&other == &language) continue;
      const bool apart = other.base >= language.base + kMessageCount ||
                         language.base >= other.base + kMessageCount;
      EXPECT_TRUE(apart) << language.code << " overlaps " << other.code;
    }
  }
}

TEST(LanguageTable, DataFilesParseAndStayInsideTheirRuns) {
  for (const EmbeddedTable& file : EmbeddedTables()) {
    const LanguageInfo* language = nullptr;
    for (const LanguageInfo& l : Languages())
      if (l.code == file.code) language = &l;
    ASSERT_NE(language, nullptr) << file.code;
    const bool parsed = ParseMessageTable(file.text, [&](int index, std::string_view text) {
      EXPECT_TRUE(index <= language->last_index || IsAddedMessage(index))
          << file.code << " " << index;
      EXPECT_FALSE(text.empty()) << file.code << " " << index;
    });
    EXPECT_TRUE(parsed) << file.code;
  }
}

TEST(LanguageTable, ParserKeepsBlanksAndInnerQuotes) {
  std::vector<std::pair<int, std::string>> entries;
  const bool parsed = ParseMessageTable("# comment\n\n38 \" Scan \"\r\n7 \"say \"hi\"\"\n",
                                        [&](int index, std::string_view text) {
                                          entries.emplace_back(index, std::string(text));
                                        });
  EXPECT_TRUE(parsed);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].second, " Scan ");
  EXPECT_EQ(entries[1].second, "say \"hi\"");
  EXPECT_FALSE(ParseMessageTable("x \"bad\"\n", [](int, std::string_view) {}));
  EXPECT_FALSE(ParseMessageTable("3 no quotes\n", [](int, std::string_view) {}));
}

}  // namespace
}  // namespace vantrel
