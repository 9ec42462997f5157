// The settings file's lock, "<file>.lock" in Qt's lock-file form (process id, program, host)
// held under flock by whoever writes the file: taken with a bound on the wait, a lock left by
// a writer that died cleared at once, and a holder named from what its lock file says.
#pragma once

#include <QLockFile>
#include <QString>
#include <chrono>
#include <memory>
#include <string>

#include "common/error.h"

namespace gpsclock {

class SettingsLock {
 public:
  // The lock of the store at `store_path`, not taken yet.
  explicit SettingsLock(const QString& store_path);

  // Takes it, trying for at most `wait` (0: once). Errc::kHeldByOther naming the holder
  // when another process holds it all that time; the file system's reason when the lock
  // file cannot be made or a dead writer's one cannot be removed.
  Status Take(std::chrono::milliseconds wait);
  // Lets go of it; also when it goes out of scope.
  void Release();

  // Who holds it, as its lock file tells: "process 812 (gpsclock)", with the host when it
  // is another one; "another program" when the file names no process that runs here.
  std::string HolderText() const;

 private:
  QString store_path_;
  std::unique_ptr<QLockFile> lock_;
};

}  // namespace gpsclock
