#include "i18n/languages.h"

#include <array>

namespace vantrel {

namespace {

constexpr std::array<LanguageInfo, 27> kLanguages = {{
    {"en", "EnglishAdvToolButton", "AdvToolButton3Click", 10000, "English", 115, "gb"},
    {"de", "GermanAdvToolButton", "GermanAdvToolButtonClick", 30000, "Deutsch", 90, "de"},
    {"fr", "FrenchAdvToolButton", "FrenchAdvToolButtonClick", 25000, "Français", 87, "fr"},
    {"it", "ItalianAdvToolButton", "ItalianAdvToolButtonClick", 60000, "Italiano", 87, "it"},
    {"es", "SpainAdvToolButton", "SpainAdvToolButtonClick", 35000, "Español", 90, "es"},
    {"el", "GreekAdvToolButton", "GreekAdvToolButtonClick", 47000, "Greek", 90, "gr"},
    {"fi", "FinnishAdvToolButton", "FinnishAdvToolButtonClick", 23000, "Suomi", 113, "fi"},
    {"sv", "SwedenAdvToolButton", "SwedenAdvToolButtonClick", 33000, "Svenska", 87, "se"},
    {"da", "DanishAdvToolButton", "DanishAdvToolButtonClick", 27000, "Dansk", 87, "dk"},
    {"nl", "DutchAdvToolButton", "DutchAdvToolButtonClick", 63000, "Dutch", 87, "nl"},
    {"ru", "RussianAdvToolButton", "RussianAdvToolButtonClick", 20000, "Русский", 115, "ru"},
    {"uk", "UkrainianAdvToolButton", "UkrainianAdvToolButtonClick", 37000, "Українська Мова", 87,
     "ua"},
    {"sr", "SerbianAdvToolButton", "SerbianAdvToolButtonClick", 57000, "Serbian", 87, "rs"},
    {"bg", "BulgarianAdvToolButton", "BulgarianAdvToolButtonClick", 50000, "Български", 87, "bg"},
    {"cs", "CzechAdvToolButton", "CzechAdvToolButtonClick", 0, "Čeština", 113, "cz"},
    {"sk", "SlovakAdvToolButton", "SlovakAdvToolButtonClick", 1500, "Slovenčina", 115, "sk"},
    {"hu", "HungarianAdvToolButton", "HungarianAdvToolButtonClick", 3000, "Hungarian", 115, "hu"},
    {"ro", "RomanianAdvToolButton", "RomanianAdvToolButtonClick", 15000, "Românã", 87, "ro"},
    {"pl", "PolishAdvToolButton", "PolishAdvToolButtonClick", 43000, "Polish", 87, "pl"},
    {"zh_CN", "ChineseAdvToolButton", "ChineseAdvToolButtonClick", 45000, "Chinese (Simplified)",
     87, "cn"},
    {"zh_TW", "Chinese2AdvToolButton", "Chinese2AdvToolButtonClick", 55000,
     "Chinese (Traditional)", 87, "tw"},
    {"ja", "JapaneseAdvToolButton", "JapaneseAdvToolButtonClick", 40000, "Japanese", 90, "jp"},
    {"af", "AfrikaansAdvToolButton", "AfrikaansAdvToolButtonClick", 17000, "Afrikaans", 87, "za"},
    {"pt", "PortugueseAdvToolButton", "PortugueseAdvToolButtonClick", 13000, "Português", 87,
     "pt"},
    {"tr", "TurkishAdvToolButton", "TurkishAdvToolButtonClick", 7000, "Turkish", 90, "tr"},
    {"he", "IsraelAdvToolButton", "IsraelAdvToolButtonClick", 5000, "עברית", 87, "il"},
    {"ar", "ArabicAdvToolButton", "ArabicAdvToolButtonClick", 53000, "العربية", 87, "sa"},
}};

}  // namespace

std::span<const LanguageInfo> Languages() { return kLanguages; }

const LanguageInfo* LanguageByBase(std::int32_t base) {
  for (const LanguageInfo& language : kLanguages)
    if (language.base == base) return &language;
  return nullptr;
}

}  // namespace vantrel
