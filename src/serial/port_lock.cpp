#include "serial/port_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QStandardPaths>
#include <array>
#include <cerrno>
#include <cstring>

namespace gpsclock {

void UniqueFd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string SerialLockFilePath(const std::string& device) {
  // The folders Qt Serial Port tries, in its order, with its rule: the first readable one
  // where the file already exists or that is writable.
  static constexpr std::array<const char*, 8> kLockFolders = {
      "/var/lock", "/etc/locks", "/var/spool/locks",  "/var/spool/uucp",
      "/tmp",      "/var/tmp",   "/var/lock/lockdev", "/run/lock"};
  std::string name = device.starts_with("/dev/") ? device.substr(5) : device;
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  name = "/LCK.." + name;

  auto usable = [&name](const std::string& folder) {
    if (::access(folder.c_str(), R_OK) != 0) return false;
    return ::access((folder + name).c_str(), F_OK) == 0 || ::access(folder.c_str(), W_OK) == 0;
  };
  for (const char* folder : kLockFolders) {
    if (usable(folder)) return folder + name;
  }
  std::string temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation).toStdString();
  if (!temp.empty() && usable(temp)) return temp + name;
  return {};
}

SerialLockFile TakeSerialLockFile(const std::string& device) {
  std::string path = SerialLockFilePath(device);
  if (path.empty()) return {nullptr, device + ": no usable folder for the serial lock file"};
  auto lock = std::make_unique<QLockFile>(QString::fromStdString(path));
  if (!lock->tryLock(0)) {
    const bool held = lock->error() == QLockFile::LockFailedError;
    return {nullptr,
            device + (held ? ": in use (lock file " : ": cannot take lock file (") + path + ")"};
  }
  return {std::move(lock), {}};
}

OpenedDevice OpenDevice(const std::string& device) {
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return {UniqueFd(), device + ": " + std::strerror(err)};
  }
  return {UniqueFd(fd), {}};
}

std::string TakeDeviceLock(int fd, const std::string& device) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) return device + ": in use (flock)";
    return device + ": flock: " + std::strerror(err);
  }
  int exclusive = 0;
  if (::ioctl(fd, TIOCGEXCL, &exclusive) != 0) {
    const int err = errno;
    return device + ": TIOCGEXCL: " + std::strerror(err);
  }
  if (exclusive != 0) return device + ": in use (exclusive mode set by another program)";
  return {};
}

}  // namespace gpsclock
