// Size texts and wide-to-ANSI conversion.
#include "engine/conversions.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(FormatSize, Table) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 b"},         {1023, "1023 b"},         {1024, "1 Kb"},
      {1600, "2 Kb"},     {999999, "977 Kb"},       {1000000, "1.00 Mb"},
      {1234567890, "1234.57 Mb"}, {-5, "-5 b"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatSize(bytes), text) << bytes;
}

TEST(WideToAnsi, StopsAtNulAndMarksPadding) {
  EXPECT_EQ(WideToAnsi(u""), "");
  EXPECT_EQ(WideToAnsi(std::u16string(u"report.doc\0junk", 15)), "report.doc");
  // A long-name piece padded after its terminator keeps nothing of the padding ...
  EXPECT_EQ(WideToAnsi(std::u16string(u"ab\0\xFFFF\xFFFF", 5)), "ab");
  // ... while padding without a terminator shows one "?" per unit.
  EXPECT_EQ(WideToAnsi(u"ab\xFFFF\xFFFF\xFFFF"), "ab???");
}

TEST(WideToAnsi, NonLatinAndSurrogates) {
  EXPECT_EQ(WideToAnsi(u"Отчёт.txt"), "Отчёт.txt");
  EXPECT_EQ(WideToAnsi(u"文件.doc"), "文件.doc");
  EXPECT_EQ(WideToAnsi(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(WideToAnsi(u"a\xD800" u"b"), "a?b");
  EXPECT_EQ(WideToAnsi(u"\xDC00"), "?");
}

}  // namespace
}  // namespace vantrel
