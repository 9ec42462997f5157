#include "serial/port_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QStandardPaths>
#include <array>
#include <cerrno>

#include "serial/port_finder.h"

namespace gpsclock {

void UniqueFd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string SerialLockFileName(const std::string& device) {
  std::string name = device.starts_with("/dev/") ? device.substr(5) : device;
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return "LCK.." + name;
}

std::string SerialLockFilePath(const std::string& device) {
  // The folders Qt Serial Port tries, in its order, with its rule: the first readable one
  // where the file already exists or that is writable.
  static constexpr std::array<const char*, 8> kLockFolders = {
      "/var/lock", "/etc/locks", "/var/spool/locks",  "/var/spool/uucp",
      "/tmp",      "/var/tmp",   "/var/lock/lockdev", "/run/lock"};
  const std::string name = "/" + SerialLockFileName(device);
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

Result<std::unique_ptr<QLockFile>> TakeSerialLockFile(const std::string& device,
                                                      const std::string& path) {
  if (path.empty()) {
    return Error::FromErrno(EACCES, device + ": no usable folder for the serial lock file");
  }
  auto lock = std::make_unique<QLockFile>(QString::fromStdString(path));
  if (lock->tryLock(0)) return lock;
  if (lock->error() == QLockFile::LockFailedError) {
    qint64 pid = 0;
    QString host;
    QString app;
    std::string holder = "lock file " + path;
    if (lock->getLockInfo(&pid, &host, &app) && pid > 0) {
      holder = "process " + std::to_string(pid) + ", lock file " + path;
    }
    return Error::Of(Errc::kHeldByOther, device + ": in use (" + holder + ")");
  }
  const int err = lock->error() == QLockFile::PermissionError ? EACCES : EIO;
  return Error::FromErrno(err, device + ": cannot take the lock file " + path);
}

Result<UniqueFd> OpenDevice(const std::string& device) {
  UniqueFd fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) {
    const int err = errno;
    std::string what = device;
    if (err == EACCES || err == EPERM) {
      if (std::string group = OwningGroup(device); !group.empty()) {
        what += " (owned by group " + group + ")";
      }
    }
    return Error::FromErrno(err, what);
  }
  if (::isatty(fd.Get()) == 0) {
    return Error::Of(Errc::kNotATerminal, device + ": not a terminal");
  }
  return fd;
}

Status TakeDeviceLock(int fd, const std::string& device) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) return Error::Of(Errc::kHeldByOther, device + ": in use (flock)");
    return Error::FromErrno(err, device + ": flock");
  }
  int exclusive = 0;
  if (::ioctl(fd, TIOCGEXCL, &exclusive) != 0) {
    const int err = errno;
    return Error::FromErrno(err, device + ": TIOCGEXCL");
  }
  if (exclusive != 0) {
    return Error::Of(Errc::kHeldByOther,
                     device + ": in use (exclusive mode set by another program)");
  }
  return Status::Ok();
}

}  // namespace gpsclock
