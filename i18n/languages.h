#pragma once
// The 27 interface languages: base ids, own names and the extent of each message run.
#include <cstdint>
#include <span>
#include <string_view>

namespace vantrel {

inline constexpr std::int32_t kEnglishBase = 10000;
inline constexpr int kMessageCount = 116; // message indices 0 to 115
// Messages added beyond the 116 have indices of their own in every language, apart from the
// runs above: a language's table may translate any of them, the others fall back to English.
inline constexpr int kAddedFirst = 200;
inline constexpr int kAddedLast = 399;

// True for an index of the added messages.
constexpr bool IsAddedMessage(int index) { return index >= kAddedFirst && index <= kAddedLast; }

struct LanguageInfo {
  std::string_view code;     // data file name in i18n/lang
  std::string_view button;   // object name of its flag button
  std::int32_t base;         // base id of its run
  std::string_view own_name; // text of index 0
  int last_index;            // last message index present in its run
  std::string_view flag;     // famfamfam flag picture name (ISO country code)
};

// All languages in the order of their buttons, English first.
std::span<const LanguageInfo> Languages();

// The language whose run starts at base, or nullptr.
const LanguageInfo *LanguageByBase(std::int32_t base);

} // namespace vantrel
