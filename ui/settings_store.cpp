/*
 * Stores the window's settings as text through a QSettings object opened afresh for each
 * operation. An empty chosen path selects the user's own settings and any other path an INI file,
 * so UseSettingsFile takes effect from the next call on. Writes and removals end in Save, which
 * flushes them at once and keeps the owner of a chosen file.
 */
#include "ui/settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

namespace {

QString &ChosenFile() {
  static QString file;
  return file;
}

std::unique_ptr<QSettings> OpenSettings() {
  if (ChosenFile().isEmpty())
    return std::make_unique<QSettings>(QStringLiteral("Corvanta"), QStringLiteral("Vantrel"));
  return std::make_unique<QSettings>(ChosenFile(), QSettings::IniFormat);
}

// Writes the settings out. QSettings replaces the file with a new one; a chosen file (the
// user's, written by the window restarted as root) gets its owner back.
void Save(QSettings &settings) {
  // The owner must be read before sync(), since afterwards the path may name a new file that
  // belongs to the writing process.
  struct stat before {};
  const QByteArray path = QFile::encodeName(ChosenFile());
  const bool chosen = !path.isEmpty() && ::stat(path.constData(), &before) == 0;
  settings.sync();
  if (chosen)
    static_cast<void>(::chown(path.constData(), before.st_uid, before.st_gid));
}

// Values are plain text: a value of another type counts as missing.
QVariant ReadText(const QString &name) {
  const QVariant value = OpenSettings()->value(name);
  // In an INI file an unquoted value with commas is read as a string list, so it too counts as
  // missing.
  if (!value.isValid() || value.typeId() != QMetaType::QString)
    return {};
  return value;
}

} // namespace

void UseSettingsFile(const QString &path) { ChosenFile() = path; }

QString SettingsFileName() { return OpenSettings()->fileName(); }

void CreateSettingsFile() {
  const QString path = SettingsFileName();
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  // Append mode creates a missing file but leaves the contents of an existing one alone; plain
  // write mode would truncate it.
  file.open(QIODevice::Append);
}

bool SettingsKeyExists() {
  const auto settings = OpenSettings();
  return QFileInfo::exists(settings->fileName()) || !settings->allKeys().isEmpty();
}

QString ReadSettingStr(const QString &name, const QString &fallback) {
  const QVariant value = ReadText(name);
  return value.isValid() ? value.toString() : fallback;
}

int ReadSettingInt(const QString &name, int fallback) {
  const QVariant value = ReadText(name);
  if (!value.isValid())
    return fallback;
  bool ok = false;
  const int n = value.toString().toInt(&ok, 10);
  // The flag tells a stored "0" from text that is no number: "0" yields 0, "12a" yields the
  // fallback.
  return ok ? n : fallback;
}

void WriteSettingStr(const QString &name, const QString &text) {
  const auto settings = OpenSettings();
  settings->setValue(name, text);
  Save(*settings);
}

void WriteSettingInt(const QString &name, int n) { WriteSettingStr(name, QString::number(n)); }

void DeleteSetting(const QString &name) {
  const auto settings = OpenSettings();
  // Returning before Save means that removing an absent value does not touch the file.
  if (!settings->contains(name))
    return;
  settings->remove(name);
  Save(*settings);
}

} // namespace vantrel
