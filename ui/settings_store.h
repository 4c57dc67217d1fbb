#pragma once
// The per-user settings of the window: four text values under Corvanta/Vantrel, each written
// the moment it changes.
#include <QString>

namespace vantrel {

// True when the settings exist at all (nothing has ever been written on a first run).
bool SettingsKeyExists();
// The value as text; default when it is missing or not stored as text.
QString ReadSettingStr(const QString &name, const QString &fallback);
// The value as a decimal integer; default when it is missing or not a decimal integer.
int ReadSettingInt(const QString &name, int fallback);
void WriteSettingStr(const QString &name, const QString &text);
// Stores n as decimal text.
void WriteSettingInt(const QString &name, int n);
// Removes the value (nothing is created when it does not exist).
void DeleteSetting(const QString &name);

} // namespace vantrel
