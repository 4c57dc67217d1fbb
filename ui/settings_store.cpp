#include "ui/settings_store.h"

#include <QFileInfo>
#include <QSettings>

namespace vantrel {

namespace {

// Values are plain text: a value of another type counts as missing.
QVariant ReadText(const QString &name) {
  const QSettings settings(QStringLiteral("Corvanta"), QStringLiteral("Vantrel"));
  const QVariant value = settings.value(name);
  if (!value.isValid() || value.typeId() != QMetaType::QString)
    return {};
  return value;
}

} // namespace

bool SettingsKeyExists() {
  const QSettings settings(QStringLiteral("Corvanta"), QStringLiteral("Vantrel"));
  return QFileInfo::exists(settings.fileName()) || !settings.allKeys().isEmpty();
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
  return ok ? n : fallback;
}

void WriteSettingStr(const QString &name, const QString &text) {
  QSettings settings(QStringLiteral("Corvanta"), QStringLiteral("Vantrel"));
  settings.setValue(name, text);
  settings.sync();
}

void WriteSettingInt(const QString &name, int n) { WriteSettingStr(name, QString::number(n)); }

void DeleteSetting(const QString &name) {
  QSettings settings(QStringLiteral("Corvanta"), QStringLiteral("Vantrel"));
  if (!settings.contains(name))
    return;
  settings.remove(name);
  settings.sync();
}

} // namespace vantrel
