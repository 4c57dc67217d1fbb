/*
 * Turns UTF-16 text into UTF-8, sizes into list text, and dates into day counts and back.
 * DayNumberFromCivil and CivilFromDayNumber do the calendar in whole days; DateTimeFromCivil and
 * CivilFromDateTime build on them and handle the time of day as a fraction. No function keeps
 * state between calls.
 */
#include "engine/conversions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>

namespace vantrel {

namespace {

// Writes code as UTF-8 at put; yields the place after it.
char *PutUtf8(char *put, char32_t code) {
  // The caller provides room for up to four bytes. U+20AC takes the three-byte form and gives E2
  // 82 AC.
  if (code < 0x80) {
    *put++ = static_cast<char>(code);
  } else if (code < 0x800) {
    *put++ = static_cast<char>(0xC0 | (code >> 6));
    *put++ = static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *put++ = static_cast<char>(0xE0 | (code >> 12));
    *put++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *put++ = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *put++ = static_cast<char>(0xF0 | (code >> 18));
    *put++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *put++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *put++ = static_cast<char>(0x80 | (code & 0x3F));
  }
  return put;
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

constexpr std::int64_t kUnixEpochDay = 25569; // 1970-01-01
constexpr double kSecondsPerDay = 86400.0;
constexpr std::int64_t kMillisecondsPerDay = 86400000;
// Days from 0000-03-01, the start of the 400-year eras below, to 1970-01-01.
constexpr std::int64_t kEraStartToUnixEpoch = 719468;
constexpr std::int64_t kDaysPerEra = 146097; // 400 Gregorian years

} // namespace

std::string WideToAnsi(std::u16string_view text) {
  // Most names are ASCII: a byte a unit.
  if (std::all_of(text.begin(), text.end(),
                  [](char16_t unit) { return unit != 0 && unit < 0x80; })) {
    std::string ascii(text.size(), '\0');
    std::transform(text.begin(), text.end(), ascii.begin(),
                   [](char16_t unit) { return static_cast<char>(unit); });
    return ascii;
  }
  // At most three bytes a unit: a pair's four bytes come from two.
  std::string out(text.size() * 3, '\0');
  char *put = out.data();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // The ASCII path above refuses text with a NUL in it, so the cut is made only here.
    if (unit == 0)
      break;
    // The length test comes before the look at the next unit; a high surrogate that ends the text
    // becomes "?" below.
    if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      put = PutUtf8(put, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit == 0xFFFF || IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      *put++ = '?';
    } else {
      put = PutUtf8(put, unit);
    }
  }
  out.resize(static_cast<std::size_t>(put - out.data()));
  return out;
}

std::string FormatSize(std::int64_t n) {
  // Rounded as printf's "%.2f" and "%.0f" round, without its cost: a listing formats a size
  // for every row.
  char text[48];
  char *end = nullptr;
  if (n >= 1000000)
    end = std::to_chars(text, text + sizeof text, static_cast<double>(n) / 1000000.0,
                        std::chars_format::fixed, 2)
              .ptr;
  else if (n < 1024)
    end = std::to_chars(text, text + sizeof text, n).ptr;
  else
    end = std::to_chars(text, text + sizeof text, static_cast<double>(n) / 1024.0,
                        std::chars_format::fixed, 0)
              .ptr;
  std::string formatted(text, end);
  // These limits repeat the ones above and must change with them: 999,999 gives "977 Kb",
  // 1,000,000 gives "1.00 Mb".
  formatted.append(n >= 1000000 ? " Mb" : n < 1024 ? " b" : " Kb");
  return formatted;
}

std::u16string Utf16FromLeBytes(const std::byte *data, std::size_t units) {
  std::u16string text(units, u'\0');
  Utf16FromLeBytes(data, units, text.data());
  return text;
}

void Utf16FromLeBytes(const std::byte *data, std::size_t units, char16_t *out) {
  // Joining single bytes works at any alignment and on any host byte order; out must have room for
  // all the units.
  for (std::size_t i = 0; i < units; ++i)
    out[i] = static_cast<char16_t>(static_cast<unsigned>(data[2 * i]) |
                                   (static_cast<unsigned>(data[2 * i + 1]) << 8));
}

// Years counted from March, so that the leap day ends a year: eras of 400 years from 0000-03-01.
std::int64_t DayNumberFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  // Division rounds toward zero, so negative years are shifted first: year -1 belongs to era -1,
  // as its year 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  // Months from March on run 31, 30, 31, 30, 31 days, 153 in five, and the formula gives the days
  // before each: 31 for April, 61 for May.
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * kDaysPerEra + static_cast<std::int64_t>(day_of_era) - kEraStartToUnixEpoch +
         kUnixEpochDay;
}

CivilDateTime CivilFromDayNumber(std::int64_t day_number) {
  const std::int64_t days = day_number - kUnixEpochDay + kEraStartToUnixEpoch;
  const std::int64_t era = (days >= 0 ? days : days - (kDaysPerEra - 1)) / kDaysPerEra;
  const auto day_of_era = static_cast<unsigned>(days - era * kDaysPerEra);
  // Takes out the leap days already passed before dividing by 365. The era's last day, 146096,
  // gives 145999 / 365 = 399; a plain division would give 400.
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  CivilDateTime when;
  when.day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  // Shifted months 0 to 9 are March to December; 10 and 11 are January and February, which belong
  // to the next calendar year, hence the 1 added below.
  when.month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  when.year = static_cast<std::int64_t>(year_of_era) + era * 400 + (when.month <= 2 ? 1 : 0);
  return when;
}

double DateTimeFromCivil(const CivilDateTime &when) {
  const auto days = static_cast<double>(DayNumberFromCivil(when.year, when.month, when.day));
  return days + (when.hour * 3600.0 + when.minute * 60.0 + when.second) / kSecondsPerDay;
}

CivilDateTime CivilFromDateTime(double value) {
  const double whole = std::trunc(value);
  // The sign is dropped because the fraction counts forward on negative values too: -1.25 leaves
  // 0.25, or 21,600,000 ms.
  std::int64_t ms =
      std::llround(std::fabs(value - whole) * static_cast<double>(kMillisecondsPerDay));
  // A fraction just below 1 can round up to a full day, which would come out as hour 24.
  if (ms >= kMillisecondsPerDay)
    ms = kMillisecondsPerDay - 1;
  CivilDateTime when = CivilFromDayNumber(static_cast<std::int64_t>(whole));
  when.hour = static_cast<unsigned>(ms / 3600000);
  when.minute = static_cast<unsigned>(ms / 60000 % 60);
  when.second = static_cast<unsigned>(ms / 1000 % 60);
  return when;
}

double DateTimeFromUnixSeconds(std::int64_t seconds) {
  return static_cast<double>(seconds) / kSecondsPerDay + static_cast<double>(kUnixEpochDay);
}

} // namespace vantrel
