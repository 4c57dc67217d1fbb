#include "i18n/lang_text.h"

#include <unordered_map>

#include "i18n/lang_data.h"
#include "i18n/languages.h"

namespace vantrel {

std::int32_t LanguageBase = kEnglishBase;

namespace {

// Every text of every language under its id. A text whose index lies past the end of its
// language's run is not taken (those indices fall back to English), unless it is one of the
// added messages.
std::unordered_map<std::int32_t, std::string> BuildStringTable() {
  std::unordered_map<std::int32_t, std::string> table;
  for (const EmbeddedTable &file : EmbeddedTables()) {
    for (const LanguageInfo &language : Languages()) {
      if (language.code != file.code)
        continue;
      ParseMessageTable(file.text, [&](int index, std::string_view text) {
        if (index <= language.last_index || IsAddedMessage(index))
          table.emplace(language.base + index, std::string(text));
      });
    }
  }
  return table;
}

const std::unordered_map<std::int32_t, std::string> &StringTable() {
  static const auto table = BuildStringTable();
  return table;
}

} // namespace

std::optional<std::string_view> StringById(std::int32_t id) {
  const auto &table = StringTable();
  const auto found = table.find(id);
  if (found == table.end())
    return std::nullopt;
  return std::string_view(found->second);
}

std::string LangTextFrom(std::int32_t base, int index) {
  if (const auto text = StringById(base + index); text && !text->empty())
    return std::string(*text);
  if (const auto text = StringById(kEnglishBase + index))
    return std::string(*text);
  return {};
}

std::string LangText(int index) { return LangTextFrom(LanguageBase, index); }

} // namespace vantrel
