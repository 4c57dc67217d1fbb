#pragma once
// The per-user settings of the window: four text values under Corvanta/Vantrel, each written
// the moment it changes.
#include <QString>

namespace vantrel {

// Reads and writes the settings in this file instead of the user's own (the window restarted
// with administrator rights keeps the settings of the user who started it). The file keeps
// its owner when it is written.
void UseSettingsFile(const QString &path);
// The file the settings are read from and written to.
QString SettingsFileName();
// Makes sure the settings file exists, so that a window restarted with administrator rights
// writes into a file owned by the user instead of creating one owned by root.
void CreateSettingsFile();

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
