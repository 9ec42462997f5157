#include "window/settings_store.h"

#include <QDir>
#include <QSettings>
#include <QStringList>
#include <QVariant>
#include <cstdlib>

namespace gpsclock {

QString SettingsStore::FilePath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const QString base = (xdg != nullptr && *xdg != '\0') ? QString::fromLocal8Bit(xdg)
                                                        : QDir::homePath() + "/.config";
  return base + "/GPS/GPS.ini";
}

QString SettingsStore::Read(const QString& key, const QString& fallback) const {
  QSettings settings(FilePath(), QSettings::IniFormat);
  settings.setFallbacksEnabled(false);
  settings.beginGroup(kSettingsGroup);
  const QVariant value = settings.value(key);
  if (!value.isValid()) return fallback;
  // An unquoted comma in a hand-edited file makes the INI reader split the text into a list.
  if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(",");
  return value.toString();
}

bool SettingsStore::Write(const QString& key, const QString& value) {
  // A fresh object each time: status() keeps its first error for the object's life, and a
  // value that failed to reach the disk would be written again with the next one.
  QSettings settings(FilePath(), QSettings::IniFormat);
  settings.setFallbacksEnabled(false);
  settings.beginGroup(kSettingsGroup);
  settings.setValue(key, value);
  settings.endGroup();
  settings.sync();
  return settings.status() == QSettings::NoError;
}

}  // namespace gpsclock
