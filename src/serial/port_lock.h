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

// What a serial lock file says of its holder. A file that cannot be read, that holds no
// process id, or whose process is gone is stale: no program holds the port by it.
struct LockHolder {
  bool live = false;
  long pid = 0;       // the process it names; 0 when it names none
  std::string owner;  // the user who owns the file ("uid 4243" when the name is unknown)
  long owner_uid = -1;
  std::string reason;  // for a stale one, why ("process 812 is gone")
  // For a live one, the user the process runs as (its effective uid), when /proc shows it.
  std::string holder_user;
  long holder_uid = -1;
};
LockHolder ReadLockHolder(const std::string& path);

// What to do with a stale lock file that this user may not remove (another user's, in
// the sticky /run/lock).
enum class StaleLock {
  kRefuse,    // the port is refused, naming the file, its owner and the command to remove it
  kPassOver,  // one line on standard error, and no lock file is held: flock and TIOCEXCL
              // still keep the port to one opener
};

// Qt's lock file at `path`, held while the result lives (nullptr when a stale one was
// passed over). A bare file would not do: Qt takes a lock file whose owner holds no lock as
// stale. A stale file that may be removed is removed, with one line on standard error.
// Errc::kHeldByOther when a live process holds it, naming that process and its user; a
// file whose owner is not that user is called suspicious, with how to remove it.
Result<std::unique_ptr<QLockFile>> TakeSerialLockFile(const std::string& device,
                                                      const std::string& path,
                                                      StaleLock stale = StaleLock::kRefuse);

// `device` opened read-write, without becoming the controlling terminal, non-blocking
// and close-on-exec. The system's errno when it cannot be opened (EACCES naming the group
// that owns the device); Errc::kNotATerminal when it is no terminal.
Result<UniqueFd> OpenDevice(const std::string& device);

// flock(LOCK_EX|LOCK_NB) on `fd`, kept on success, then a refusal when TIOCGEXCL shows
// another opener set the tty exclusive. Errc::kHeldByOther when another program has it.
Status TakeDeviceLock(int fd, const std::string& device);

}  // namespace gpsclock
