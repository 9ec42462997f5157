// The per-user settings store: text values of group "GPS" in the INI file
// <config>/GPS/GPS.ini, <config> being $XDG_CONFIG_HOME (or ~/.config) at the moment of each
// access. Every access to the file goes through here.
#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "common/error.h"
#include "settings/settings_table.h"

namespace gpsclock {

inline constexpr const char* kSettingsGroup = "GPS";

class SettingsStore {
 public:
  // <config>/GPS/GPS.ini, worked out now: Qt reads its own user-scope folder only once per
  // process, which would pin every later store to the first environment seen.
  static QString FilePath();

  // GPS.ini and GPS.ini.lock are each absent or a regular file; checked before every use of
  // the store, which is refused otherwise (Errc::kNotAFile), with one standard-error line
  // per new problem.
  Status CheckFiles() const;

  // The stored text of `key`, or `fallback` when the key is missing or the file unreadable.
  QString Read(const QString& key, const QString& fallback) const;

  // Creates or replaces `key`. Why not, when the value did not reach the disk: the files'
  // problem (CheckFiles), a lock that cannot be cleared, or what the file system tells of the
  // folder and the file.
  Status Write(const QString& key, const QString& value);

  // The same for a setting of the table: a missing key reads as its default.
  QString Read(const Setting& setting) const {
    return Read(KeyText(setting), DefaultText(setting));
  }
  Status Write(const Setting& setting, const QString& value) {
    return Write(KeyText(setting), value);
  }
  static QString KeyText(const Setting& setting) { return FromView(setting.key); }
  static QString DefaultText(const Setting& setting) { return FromView(setting.default_text); }

 private:
  mutable std::string reported_;  // the problem last written to standard error
  static QString FromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  }
};

}  // namespace gpsclock
