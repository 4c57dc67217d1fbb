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

// UTF-16LE code units from raw bytes (count units at data).
std::u16string Utf16FromLeBytes(const std::byte* data, std::size_t units);

}  // namespace vantrel
