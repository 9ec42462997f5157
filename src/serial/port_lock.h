// Exclusive use of a serial device, as share mode 0 gives on Windows. Programs honour
// different locks: Qt Serial Port its lock file in /var/lock, others flock on the device,
// and (when not root) the kernel the tty's TIOCEXCL flag. Both back ends take all of them.
#pragma once

#include <QLockFile>
#include <memory>
#include <string>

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

// The lock file Qt Serial Port takes for `device` (a realpath): "LCK.." and the path
// without "/dev/", each '/' as '_', in the first lock folder Qt would pick (normally
// /var/lock). Empty when no folder is usable.
std::string SerialLockFilePath(const std::string& device);

// Qt's lock file for `device`, held while `lock` lives. A bare file would not do: Qt takes
// a lock file whose owner holds no lock as stale.
struct SerialLockFile {
  std::unique_ptr<QLockFile> lock;
  std::string error;
};
SerialLockFile TakeSerialLockFile(const std::string& device);

// `device` opened read-write, without becoming the controlling terminal, non-blocking
// and close-on-exec.
struct OpenedDevice {
  UniqueFd fd;
  std::string error;
};
OpenedDevice OpenDevice(const std::string& device);

// flock(LOCK_EX|LOCK_NB) on `fd`, kept on success, then a refusal when TIOCGEXCL shows
// another opener set the tty exclusive. The reason, or empty when `fd` holds the port.
std::string TakeDeviceLock(int fd, const std::string& device);

}  // namespace gpsclock
