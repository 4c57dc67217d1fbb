#pragma once
// Conversions shared by the engines and the windows.
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

// UTF-16 text (as FAT long names and NTFS names store it) up to its first NUL, as UTF-8.
// A code unit 0xFFFF (FAT long-name padding) and an unpaired surrogate each become "?".
std::string WideToAnsi(std::u16string_view text);

// Size text of the list: "n b" below 1,024, "n Kb" (binary, no decimals) below 1,000,000,
// else "n.nn Mb" (decimal megabytes, the locale's decimal separator).
std::string FormatSize(std::int64_t n);

// UTF-16LE code units from raw bytes (count units at data), as a text or into out.
std::u16string Utf16FromLeBytes(const std::byte *data, std::size_t units);
void Utf16FromLeBytes(const std::byte *data, std::size_t units, char16_t *out);

// Date-time values count days since 1899-12-30 (day 0; 1970-01-01 is day 25569), the time of
// day as the fraction. Before day 0 the fraction still counts forward from midnight of the whole
// day: -1.25 is 1899-12-29 06:00. Dates are proleptic Gregorian.
struct CivilDateTime {
  std::int64_t year = 1899;
  unsigned month = 12; // 1 to 12
  unsigned day = 30;   // 1 to 31
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;

  bool operator==(const CivilDateTime &) const = default;
};

// The day number (days since 1899-12-30) of a date; the day is not checked against the month.
std::int64_t DayNumberFromCivil(std::int64_t year, unsigned month, unsigned day);

// The date of a day number, at midnight.
CivilDateTime CivilFromDayNumber(std::int64_t day_number);

// A date and time of day as a date-time value.
double DateTimeFromCivil(const CivilDateTime &when);

// A date-time value as date and time of day, the time rounded to the millisecond and kept
// inside its day (never 24:00). value must be finite with a whole part that fits 64 bits.
CivilDateTime CivilFromDateTime(double value);

// Seconds since 1970-01-01 00:00 as a date-time value.
double DateTimeFromUnixSeconds(std::int64_t seconds);

} // namespace vantrel
