/*
 * Holds the fixed table of interface languages and looks entries up by base id. The string table
 * adds a message index to a language's base to get a text's id, so the bases here decide which ids
 * belong to which language.
 */
#include "i18n/languages.h"

#include <array>

namespace vantrel {

namespace {

// Bases lie at least 1500 apart, so indices up to 399, the last added message, never reach another
// language's ids: message 5 is 30005 in German and 5 in Czech. Keep that distance when adding a
// row, and adjust the array size.
constexpr std::array<LanguageInfo, 27> kLanguages = {{
    {"en", "EnglishAdvToolButton", 10000, "English", 115, "gb"},
    {"de", "GermanAdvToolButton", 30000, "Deutsch", 90, "de"},
    {"fr", "FrenchAdvToolButton", 25000, "Français", 87, "fr"},
    {"it", "ItalianAdvToolButton", 60000, "Italiano", 87, "it"},
    {"es", "SpainAdvToolButton", 35000, "Español", 90, "es"},
    {"el", "GreekAdvToolButton", 47000, "Greek", 90, "gr"},
    {"fi", "FinnishAdvToolButton", 23000, "Suomi", 113, "fi"},
    {"sv", "SwedenAdvToolButton", 33000, "Svenska", 87, "se"},
    {"da", "DanishAdvToolButton", 27000, "Dansk", 87, "dk"},
    {"nl", "DutchAdvToolButton", 63000, "Dutch", 87, "nl"},
    {"ru", "RussianAdvToolButton", 20000, "Русский", 115, "ru"},
    {"uk", "UkrainianAdvToolButton", 37000, "Українська Мова", 87, "ua"},
    {"sr", "SerbianAdvToolButton", 57000, "Serbian", 87, "rs"},
    {"bg", "BulgarianAdvToolButton", 50000, "Български", 87, "bg"},
    {"cs", "CzechAdvToolButton", 0, "Čeština", 113, "cz"},
    {"sk", "SlovakAdvToolButton", 1500, "Slovenčina", 115, "sk"},
    {"hu", "HungarianAdvToolButton", 3000, "Hungarian", 115, "hu"},
    {"ro", "RomanianAdvToolButton", 15000, "Românã", 87, "ro"},
    {"pl", "PolishAdvToolButton", 43000, "Polish", 87, "pl"},
    {"zh_CN", "ChineseAdvToolButton", 45000, "Chinese (Simplified)", 87, "cn"},
    {"zh_TW", "Chinese2AdvToolButton", 55000, "Chinese (Traditional)", 87, "tw"},
    {"ja", "JapaneseAdvToolButton", 40000, "Japanese", 90, "jp"},
    {"af", "AfrikaansAdvToolButton", 17000, "Afrikaans", 87, "za"},
    {"pt", "PortugueseAdvToolButton", 13000, "Português", 87, "pt"},
    {"tr", "TurkishAdvToolButton", 7000, "Turkish", 90, "tr"},
    {"he", "IsraelAdvToolButton", 5000, "עברית", 87, "il"},
    {"ar", "ArabicAdvToolButton", 53000, "العربية", 87, "sa"},
}};

} // namespace

// The span views static data, so it stays valid for the whole run.
std::span<const LanguageInfo> Languages() { return kLanguages; }

// Only an exact base matches: 30000 finds German, 30005 gives nullptr. Base 0 is Czech, so 0
// cannot stand for no language.
const LanguageInfo *LanguageByBase(std::int32_t base) {
  for (const LanguageInfo &language : kLanguages)
    if (language.base == base)
      return &language;
  return nullptr;
}

} // namespace vantrel
