// Every translated message table against the language list and the English texts: the run
// is complete and stops where the list says, every added message is translated, and each text
// keeps the blanks, the "..." and the closing colon that the program's output relies on.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/lang_data.h"
#include "i18n/lang_text.h"
#include "i18n/languages.h"
#include "i18n/message_ids.h"

namespace vantrel {
namespace {

// The text is an owned copy, so an entry stays valid after the parser's callback has returned,
// whatever buffer the view pointed into.
struct Entry {
  int index;
  std::string text;
};

// Keeps table order and duplicates, which the once-per-index test relies on to count repeats. A
// malformed line is recorded as a test failure, yet the entries collected so far are still
// returned. A code without a table gives an empty list and no failure here.
std::vector<Entry> EntriesOf(std::string_view code) {
  std::vector<Entry> entries;
  for (const EmbeddedTable &table : EmbeddedTables()) {
    if (table.code != code)
      continue;
    const bool parsed = ParseMessageTable(table.text, [&](int index, std::string_view text) {
      entries.push_back({index, std::string(text)});
    });
    EXPECT_TRUE(parsed) << code << " has a malformed line";
  }
  return entries;
}

// Built on the first call and shared by the tests after that. If an index occurred twice, emplace
// would keep the first text.
const std::map<int, std::string> &EnglishTexts() {
  static const std::map<int, std::string> texts = [] {
    std::map<int, std::string> result;
    for (Entry &entry : EntriesOf("en"))
      result.emplace(entry.index, std::move(entry.text));
    return result;
  }();
  return texts;
}

// A text of nothing but blanks counts in full here and in TrailingBlanks too.
std::size_t LeadingBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? text.size() : first;
}

std::size_t TrailingBlanks(std::string_view text) {
  const auto last = text.find_last_not_of(' ');
  // For "Files: " the size is 7 and the last non-blank is at 5, which leaves 7 - 5 - 1 = 1.
  return last == std::string_view::npos ? text.size() : text.size() - last - 1;
}

// True when the text, trailing blanks aside, ends with a colon (ASCII, or the full-width
// one that Chinese and Japanese labels use).
bool EndsWithColon(std::string_view text) {
  // Shortens only the local view; the count is at most the size, so an all-blank text becomes
  // empty and the answer is false.
  text.remove_suffix(TrailingBlanks(text));
  return text.ends_with(':') || text.ends_with("\xEF\xBC\x9A");
}

// True when the text, trailing blanks aside, ends with "..." (a caption that opens a dialog).
bool EndsWithEllipsis(std::string_view text) {
  text.remove_suffix(TrailingBlanks(text));
  return text.ends_with("...");
}

// Strict UTF-8: no stray continuation bytes, no overlong forms, no surrogates.
bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t code = 0;
    // The high bits of the lead byte give the sequence length, and its remaining bits start the
    // code point.
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07;
    } else {
      // A continuation byte in lead position, or 0xF8 and above.
      return false;
    }
    // Must come before the loop below, which would otherwise read past the end of a text cut off
    // inside a character.
    if (i + length > text.size())
      return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80)
        return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Indexed by sequence length: the smallest code point that needs that many bytes, so anything
    // lower is an overlong form. The upper limit is needed as well, because leads 0xF5 to 0xF7
    // pass the mask above but encode values beyond Unicode.
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

// English is left out because it is the reference the other tables are measured against.
std::vector<std::string_view> TranslatedCodes() {
  std::vector<std::string_view> codes;
  for (const LanguageInfo &language : Languages())
    if (language.base != kEnglishBase)
      codes.push_back(language.code);
  return codes;
}

// Parameterised by language code so that a failure names the language.
class TranslatedTable : public ::testing::TestWithParam<std::string_view> {
protected:
  // The parameters come from the same language list, so the throw is reached only if a code is not
  // found there again.
  static const LanguageInfo &Language() {
    for (const LanguageInfo &language : Languages())
      if (language.code == GetParam())
        return language;
    throw std::logic_error("unknown language code");
  }
};

TEST_P(TranslatedTable, HoldsExactlyItsRunOncePerIndex) {
  const LanguageInfo &language = Language();
  std::map<int, int> seen;
  for (const Entry &entry : EntriesOf(language.code))
    ++seen[entry.index];
  // Indexing the map inserts a zero for a missing index, so a gap is reported as present 0 times.
  // These insertions stay within the run and cannot upset the next loop.
  for (int index = 0; index <= language.last_index; ++index)
    EXPECT_EQ(seen[index], 1) << "index " << index << " present " << seen[index] << " times";
  for (const auto &[index, count] : seen)
    EXPECT_TRUE(index <= language.last_index || IsAddedMessage(index))
        << "index past the run: " << index;
}

TEST_P(TranslatedTable, IndexZeroIsTheOwnName) {
  const LanguageInfo &language = Language();
  bool found = false;
  for (const Entry &entry : EntriesOf(language.code)) {
    if (entry.index != 0)
      continue;
    found = true;
    EXPECT_EQ(entry.text, language.own_name);
  }
  // Without this, a table lacking index 0 would pass the loop unchecked.
  EXPECT_TRUE(found);
  EXPECT_EQ(LangTextFrom(language.base, msg::kLanguageName), language.own_name);
}

TEST_P(TranslatedTable, TextsKeepTheShapeOfTheEnglishText) {
  const LanguageInfo &language = Language();
  const auto &english = EnglishTexts();
  for (const Entry &entry : EntriesOf(language.code)) {
    const auto original = english.find(entry.index);
    // Fatal, unlike the checks below, because the iterator is dereferenced next.
    ASSERT_NE(original, english.end()) << "index " << entry.index << " has no English text";
    const std::string &source = original->second;
    SCOPED_TRACE("index " + std::to_string(entry.index) + ": \"" + entry.text + "\"");
    EXPECT_FALSE(entry.text.empty());
    EXPECT_NE(entry.text.find_first_not_of(' '), std::string::npos) << "only blanks";
    EXPECT_TRUE(IsValidUtf8(entry.text));
    EXPECT_EQ(LeadingBlanks(entry.text), LeadingBlanks(source));
    EXPECT_EQ(TrailingBlanks(entry.text), TrailingBlanks(source));
    // A closing "..." must stay at the end; one elsewhere, as in "... of", may move with the word
    // order but must survive.
    if (EndsWithEllipsis(source)) {
      EXPECT_TRUE(EndsWithEllipsis(entry.text)) << "lost the closing \"...\"";
    } else if (source.find("...") != std::string::npos) {
      EXPECT_NE(entry.text.find("..."), std::string::npos) << "lost the \"...\"";
    }
    // Checked in one direction only: a colon the English text lacks is not reported.
    if (EndsWithColon(source)) {
      EXPECT_TRUE(EndsWithColon(entry.text)) << "lost the colon";
    }
  }
}

// The messages added beyond the specified ones have no run to stop early: every one that the
// English table holds must be translated in every language, so none of them ever shows English
// in another language.
TEST_P(TranslatedTable, TranslatesEveryAddedMessage) {
  const LanguageInfo &language = Language();
  std::map<int, std::string> translated;
  for (Entry &entry : EntriesOf(language.code))
    translated.emplace(entry.index, std::move(entry.text));
  int added = 0;
  for (const auto &[index, source] : EnglishTexts()) {
    if (!IsAddedMessage(index))
      continue;
    ++added;
    const auto found = translated.find(index);
    // Carries on after a failure so that one run lists every missing index.
    if (found == translated.end()) {
      ADD_FAILURE() << "index " << index << " is not translated: \"" << source << "\"";
      continue;
    }
    EXPECT_NE(found->second, source) << "index " << index << " is the English text";
    EXPECT_EQ(LangTextFrom(language.base, index), found->second) << index;
  }
  // Guards against a pass in which the loop had nothing to check.
  EXPECT_GT(added, 0) << "the English table holds no added message";
}

TEST_P(TranslatedTable, LookupServesTheRunAndFallsBackToEnglishAfterIt) {
  const LanguageInfo &language = Language();
  const auto &english = EnglishTexts();
  for (const Entry &entry : EntriesOf(language.code)) {
    // Entries past the run are added messages, whose lookup the previous test covers.
    if (entry.index <= language.last_index) {
      EXPECT_EQ(LangTextFrom(language.base, entry.index), entry.text) << entry.index;
    }
  }
  // Every index here must yield English, while the previous test demands a translation for added
  // messages, so both can pass only if no added message lies in this range. A missing English text
  // makes at() throw, which fails the test.
  for (int index = language.last_index + 1; index < kMessageCount; ++index)
    EXPECT_EQ(LangTextFrom(language.base, index), english.at(index)) << index;
}

INSTANTIATE_TEST_SUITE_P(AllLanguages, TranslatedTable, ::testing::ValuesIn(TranslatedCodes()),
                         [](const ::testing::TestParamInfo<std::string_view> &param_info) {
                           // GoogleTest allows only letters, digits and underscores in this name
                           // and requires it to be unique, so a code with a hyphen would have to
                           // be mapped first.
                           return std::string(param_info.param);
                         });

TEST(TranslatedTableChecks, ShapeHelpersSeeBlanksColonsAndBrokenBytes) {
  EXPECT_EQ(LeadingBlanks(" Scan "), 1u);
  EXPECT_EQ(TrailingBlanks(" Scan "), 1u);
  EXPECT_EQ(TrailingBlanks("Files: "), 1u);
  EXPECT_EQ(LeadingBlanks("Files: "), 0u);
  EXPECT_TRUE(EndsWithColon("Files: "));
  // Two three-byte characters, then the full-width colon.
  EXPECT_TRUE(EndsWithColon("\xE7\x89\x88\xE6\x9C\xAC\xEF\xBC\x9A"));
  EXPECT_FALSE(EndsWithColon(" End scan "));
  EXPECT_TRUE(EndsWithEllipsis(" Building list. Please wait ... "));
  EXPECT_FALSE(EndsWithEllipsis("... of"));
  EXPECT_TRUE(IsValidUtf8("Čeština עברית 我的电脑"));
  // The lead byte announces two bytes but the text ends after one.
  EXPECT_FALSE(IsValidUtf8("\xC4"));
  // Decodes to 0x2F, which fits in one byte, so it is overlong.
  EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));
  // Decodes to 0xD800, the first surrogate.
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));
}

} // namespace
} // namespace vantrel
