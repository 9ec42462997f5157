// Test support: another process holding the settings file's lock, as flock(1) holds it. In
// Qt's form the lock file first gets what a second window in the middle of a save writes
// there (its process id, program, host, machine and boot), so the holder can be named; in
// the bare form it stays empty, as flock(1) alone leaves it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QSysInfo>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace gpsclock::testing {

class SettingsLockHolder {
 public:
  enum class Form { kQt, kBare };

  // Starts the holder on `lock_file` and returns once it holds it (held() says whether it
  // came to that).
  SettingsLockHolder(const std::filesystem::path& lock_file, Form form) : lock_file_(lock_file) {
    // What Qt's lock file holds after the process id, made here: the child only writes.
    const std::string rest = ("flock\n" + QSysInfo::machineHostName().toUtf8() + "\n" +
                              QSysInfo::machineUniqueId() + "\n" + QSysInfo::bootUniqueId() + "\n")
                                 .toStdString();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);  // flock(1) and its sleep end together
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (form == Form::kQt) {
        // No allocation here: the test process may have other threads.
        char digits[24];
        char* at = digits + sizeof digits;
        *--at = '\n';
        for (pid_t n = ::getpid(); n > 0; n /= 10) *--at = static_cast<char>('0' + n % 10);
        const auto id_size = static_cast<size_t>(digits + sizeof digits - at);
        const int fd = ::open(lock_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, at, id_size) != static_cast<ssize_t>(id_size) ||
            ::write(fd, rest.data(), rest.size()) != static_cast<ssize_t>(rest.size())) {
          ::_exit(126);
        }
        ::close(fd);
      }
      ::execlp("flock", "flock", lock_file.c_str(), "sleep", "120", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid_ < 0) return;
    ::setpgid(pid_, pid_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!held_ && std::chrono::steady_clock::now() < deadline) {
      held_ = HeldByAnother();
      if (!held_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~SettingsLockHolder() { Release(); }
  SettingsLockHolder(const SettingsLockHolder&) = delete;
  SettingsLockHolder& operator=(const SettingsLockHolder&) = delete;

  bool held() const { return held_; }
  pid_t pid() const { return pid_; }

  // Ends flock(1) and its sleep; the lock file stays, as a holder killed leaves it.
  void Release() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    held_ = false;
  }

 private:
  // Whether some other process holds the file under flock; a try that gets it lets go at once.
  bool HeldByAnother() const {
    const int fd = ::open(lock_file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
  }

  std::filesystem::path lock_file_;
  pid_t pid_ = -1;
  bool held_ = false;
};

}  // namespace gpsclock::testing
