#pragma once
// The string table: texts by id (base + message index) with fallback to English.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// Base id of the current language; 10000 (English) until a language is applied.
extern std::int32_t LanguageBase;

// Text of message index in the language whose run starts at base; the English text
// when that language has none (or an empty one); empty when no table has it.
std::string LangTextFrom(std::int32_t base, int index);

// LangTextFrom(LanguageBase, index).
std::string LangText(int index);

// The text stored under a string id, if any.
std::optional<std::string_view> StringById(std::int32_t id);

// Parses one data file: lines `<index> "<text>"` or `<index> <name> "<text>"` (the English
// table names every message this way, see i18n/message_ids.cmake), the text running from the
// first to the last quote of the line; blank lines and lines starting with '#' are skipped.
// Calls add(index, text) per entry; returns false at the first malformed line.
template <typename Add> bool ParseMessageTable(std::string_view data, Add add);

} // namespace vantrel

#include "i18n/lang_text_parse.h"
