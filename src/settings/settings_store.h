// The per-user settings store: text values of group "GPS" in the INI file
// <config>/GPS/GPS.ini, <config> being $XDG_CONFIG_HOME (or ~/.config) at the moment of each
// access. Every access to the file goes through here.
#pragma once

#include <QString>
#include <QTimer>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "settings/settings_table.h"

namespace gpsclock {

inline constexpr const char* kSettingsGroup = "GPS";

class SettingsStore {
 public:
  // What a write does when another process holds the file's lock past kLockWait.
  enum class WhenHeld {
    kFail,    // fails, naming the holder (the command line: it has no later to wait for)
    kPutOff,  // keeps the value and writes it once the lock is free (the window: it never
              // waits on another process)
  };
  static constexpr std::chrono::milliseconds kLockWait{100};
  // How often kept values try again while the lock stays held.
  static constexpr std::chrono::milliseconds kRetryEvery{100};

  explicit SettingsStore(WhenHeld when_held = WhenHeld::kFail);
  // Kept values still waiting for the lock get one last try of kLockWait.
  ~SettingsStore();
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // <config>/GPS/GPS.ini, worked out now: Qt reads its own user-scope folder only once per
  // process, which would pin every later store to the first environment seen.
  static QString FilePath();

  // GPS.ini and GPS.ini.lock are each absent or a regular file; checked before every use of
  // the store, which is refused otherwise (Errc::kNotAFile), with one standard-error line
  // per new problem.
  Status CheckFiles() const;

  // The stored text of `key` (a value kept for a held lock counts as stored), or `fallback`
  // when the key is missing or the file unreadable. Takes no lock: every write replaces the
  // file whole by a rename. A file Qt cannot parse all of is said once; what could be read
  // of it is used.
  QString Read(const QString& key, const QString& fallback) const;

  // Creates or replaces `key`, waiting at most kLockWait for another writer. Ok when the
  // value reached the disk, and with WhenHeld::kPutOff also when the lock stays held: the
  // value is kept, the holder said once, and it goes out with the next write or the first
  // retry that finds the lock free. Why not otherwise: the files' problem (CheckFiles), the
  // holder (kFail), a lock that cannot be cleared, or what the file system tells of the
  // folder and the file. A file Qt cannot parse is replaced by a clean one holding the
  // table's keys that could be read.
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
  // Writes every kept value under the lock, waiting for it at most `wait`.
  Status Flush(std::chrono::milliseconds wait);
  void Retry();
  std::string KeptKeys() const;

  WhenHeld when_held_;
  std::map<QString, QString> kept_;  // written by the caller, not yet on the disk
  bool held_said_ = false;           // the holder was said for the values kept now
  std::unique_ptr<QTimer> retry_;    // with kPutOff only
  mutable bool unparsable_said_ = false;
  mutable std::string reported_;  // the problem last written to standard error
  static QString FromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  }
};

}  // namespace gpsclock
