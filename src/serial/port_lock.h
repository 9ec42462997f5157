// Exclusive use of a serial device, as share mode 0 gives on Windows. Programs honour
// different locks: Qt Serial Port its lock file in /var/lock, others flock on the device,
// and (when not root) the kernel the tty's TIOCEXCL flag. Both back ends take all of them.
#pragma once

#include <QLockFile>
#include <memory>
#include <string>

#include "common/error.h"

namespace gpsclock {

// An owned file descriptor, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.Release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset();

 private:
  int fd_ = -1;
};

// The lock file's name for `device` (a realpath): "LCK.." and the path without "/dev/",
// each '/' as '_'.
std::string SerialLockFileName(const std::string& device);

// The lock file Qt Serial Port takes for `device`, in the first lock folder Qt would pick
// (normally /var/lock). Empty when no folder is usable.
std::string SerialLockFilePath(const std::string& device);

// Qt's lock file at `path`, held while the result lives. A bare file would not do: Qt
// takes a lock file whose owner holds no lock as stale. Errc::kHeldByOther, naming the
// holder's process where the file says, when another program holds it.
Result<std::unique_ptr<QLockFile>> TakeSerialLockFile(const std::string& device,
                                                      const std::string& path);

// `device` opened read-write, without becoming the controlling terminal, non-blocking
// and close-on-exec. The system's errno when it cannot be opened (EACCES naming the group
// that owns the device); Errc::kNotATerminal when it is no terminal.
Result<UniqueFd> OpenDevice(const std::string& device);

// flock(LOCK_EX|LOCK_NB) on `fd`, kept on success, then a refusal when TIOCGEXCL shows
// another opener set the tty exclusive. Errc::kHeldByOther when another program has it.
Status TakeDeviceLock(int fd, const std::string& device);

}  // namespace gpsclock
