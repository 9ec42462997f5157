#include "settings/settings_lock.h"

#include <signal.h>

#include <QFile>
#include <QSysInfo>
#include <algorithm>
#include <cerrno>
#include <thread>

namespace gpsclock {
namespace {

// Between two tries while the wait lasts: a writer's save takes a few milliseconds.
constexpr std::chrono::milliseconds kTryEvery{5};

}  // namespace

SettingsLock::SettingsLock(const QString& store_path)
    : store_path_(store_path), lock_(std::make_unique<QLockFile>(store_path + ".lock")) {}

Status SettingsLock::Take(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    // Never Qt's own wait: it sleeps 100 ms and more between tries, and for ever by default.
    if (lock_->tryLock(0)) return Status::Ok();
    if (lock_->error() != QLockFile::LockFailedError) {
      return Error::FromErrno(EIO, "cannot make the lock file " +
                                       QFile::encodeName(store_path_ + ".lock").toStdString());
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return Error::Of(Errc::kHeldByOther,
                       "its lock file " + QFile::encodeName(store_path_ + ".lock").toStdString() +
                           " is held by " + HolderText());
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(kTryEvery, deadline - now));
  }
}

void SettingsLock::Release() { lock_->unlock(); }

std::string SettingsLock::HolderText() const {
  qint64 pid = 0;
  QString host;
  QString program;
  // An empty file is what a holder that is no Qt writer (flock(1), say) leaves.
  if (!lock_->getLockInfo(&pid, &host, &program) || pid <= 0) return "another program";
  const bool here = host.isEmpty() || host == QSysInfo::machineHostName();
  if (here && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return "another program";
  std::string text = "process " + std::to_string(pid);
  if (!program.isEmpty()) text += " (" + program.toStdString() + ")";
  if (!here) text += " on " + host.toStdString();
  return text;
}

}  // namespace gpsclock
