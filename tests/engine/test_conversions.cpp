// Size texts, wide-to-ANSI conversion and the calendar of date-time values.
#include "engine/conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace vantrel {

// Failure messages show a date as year-month-day hour:minute:second.
void PrintTo(const CivilDateTime &when, std::ostream *out) {
  *out << when.year << '-' << when.month << '-' << when.day << ' ' << when.hour << ':'
       << when.minute << ':' << when.second;
}

namespace {

TEST(FormatSize, Table) {
  const std::pair<std::int64_t, const char *> cases[] = {
      {0, "0 b"},
      {1023, "1023 b"},
      {1024, "1 Kb"},
      {1600, "2 Kb"},
      {999999, "977 Kb"},
      {1000000, "1.00 Mb"},
      {1234567890, "1234.57 Mb"},
      {-5, "-5 b"},
      // Halves round to even, as the value's binary form lies: 1.005 is stored a little below.
      {1536, "2 Kb"},
      {2560, "2 Kb"},
      {1125000, "1.12 Mb"},
      {1005000, "1.00 Mb"},
      {1015000, "1.01 Mb"},
      {2675000, "2.67 Mb"},
      {INT64_MAX, "9223372036854.78 Mb"},
  };
  for (const auto &[bytes, text] : cases)
    EXPECT_EQ(FormatSize(bytes), text) << bytes;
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
  EXPECT_EQ(WideToAnsi(u"a\xD800"
                       u"b"),
            "a?b");
  EXPECT_EQ(WideToAnsi(u"\xDC00"), "?");
}

constexpr double kSecond = 1.0 / 86400;

// Both directions between a date with its time of day and the date-time value.
TEST(Calendar, DatesAndTimesBothWays) {
  struct Case {
    const char *name;
    CivilDateTime when;
    double value;
  };
  const Case cases[] = {
      {"day zero", {1899, 12, 30}, 0},
      {"unix epoch", {1970, 1, 1}, 25569},
      {"NTFS epoch", {1601, 1, 1}, -109205},
      {"last FAT date and time", {2107, 12, 31, 23, 59, 58}, 75971 + 86398 * kSecond},
      {"leap day at noon", {2000, 2, 29, 12, 0, 0}, 36585.5},
      {"1900 is no leap year", {1900, 3, 1}, 61},
      {"time with seconds", {2024, 2, 29, 13, 45, 30}, 45351 + 49530 * kSecond},
      {"first day of year 1", {1, 1, 1}, -693593},
      {"last day before year 10000", {9999, 12, 31, 23, 59, 0}, 2958465 + 86340 * kSecond},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(DateTimeFromCivil(c.when), c.value);
    EXPECT_EQ(CivilFromDateTime(c.value), c.when);
    const auto day_number = static_cast<std::int64_t>(std::floor(c.value));
    EXPECT_EQ(DayNumberFromCivil(c.when.year, c.when.month, c.when.day), day_number);
    const CivilDateTime midnight{c.when.year, c.when.month, c.when.day};
    EXPECT_EQ(CivilFromDayNumber(day_number), midnight);
  }
}

// Reading a value: the fraction before day 0 counts forward from midnight, and rounding to the
// millisecond never carries into the next day.
TEST(Calendar, ReadsFractionsAsTheTimeOfTheWholeDay) {
  const std::pair<double, CivilDateTime> cases[] = {
      {-1.25, {1899, 12, 29, 6, 0, 0}},
      {-0.5, {1899, 12, 30, 12, 0, 0}},
      {1 - 0.0004 * kSecond, {1899, 12, 30, 23, 59, 59}},
      {25569 + 59.9996 * kSecond, {1970, 1, 1, 0, 1, 0}},
  };
  for (const auto &[value, when] : cases)
    EXPECT_EQ(CivilFromDateTime(value), when) << value;
}

TEST(Calendar, UnixSecondsAsDateTime) {
  const std::pair<std::int64_t, double> cases[] = {
      {0, 25569},
      {-1, 25569 - kSecond},
      {86400 * 3 / 2, 25570.5},
      {-2209161600, 0},                      // 1899-12-30
      {4354819199, 75971 + 86399 * kSecond}, // 2107-12-31 23:59:59
  };
  for (const auto &[seconds, value] : cases)
    EXPECT_DOUBLE_EQ(DateTimeFromUnixSeconds(seconds), value) << seconds;
}

} // namespace
} // namespace vantrel
