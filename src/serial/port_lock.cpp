#include "serial/port_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QStandardPaths>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/say.h"
#include "serial/port_finder.h"

namespace gpsclock {
namespace {

// A lock file's process id comes first, in at most 20 digits; more is no lock file of ours.
constexpr std::size_t kLockFileHead = 64;
// Room for one user record; a longer one is shown by its number.
constexpr std::size_t kNameRecordBytes = 4096;
// Linux process ids stay below 2^22.
constexpr long kMaxPid = 1L << 22;

std::string UserName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(kNameRecordBytes);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return std::string("user ") + found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

// The effective uid of process `pid`, from the "Uid:" line of /proc/<pid>/status (real,
// effective, saved, file system); -1 when it cannot be read.
long ProcessUid(long pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream fields(line.substr(4));
    long real = -1;
    long effective = -1;
    if (fields >> real >> effective) return effective;
    return -1;
  }
  return -1;
}

// The refusal for a lock file that names a live process. Any program of any user may write
// any process id into a file in the world-writable lock folder: when the file's owner is not
// the process's user, that process most likely never took the lock.
std::string LiveHolderText(const std::string& device, const std::string& path,
                           const LockHolder& holder) {
  const std::string pid = std::to_string(holder.pid);
  std::string text = device + ": in use (process " + pid + ", lock file " + path + ")";
  if (holder.holder_uid < 0) return text;
  text += " by " + holder.holder_user;
  // Qt has removed a file of this user's that no one holds a lock on before this is
  // reached, so the file is another user's and the sticky folder keeps it from this one.
  if (holder.owner_uid >= 0 && holder.owner_uid != holder.holder_uid) {
    text += "; the lock file is suspicious: it belongs to " + holder.owner + ", not to " +
            holder.holder_user + ". If process " + pid + " does not use " + device +
            ", an administrator can remove it: sudo rm " + path;
  }
  return text;
}

// The process that holds a flock on what `fd` names, from /proc/locks (a line such as
// "3: FLOCK  ADVISORY  WRITE 27175 00:1b:38 0 EOF", the file as major:minor:inode of its
// file system); 0 when none shows.
long FlockHolder(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, id;
    long pid = 0;
    if (fields >> number >> kind >> mode >> access >> pid >> id && kind == "FLOCK" && id == file &&
        pid != ::getpid()) {
      return pid;
    }
  }
  return 0;
}

}  // namespace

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

LockHolder ReadLockHolder(const std::string& path) {
  LockHolder holder;
  // O_NONBLOCK: a FIFO planted under the lock file's name must not hang the open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) {
    holder.reason = std::string("it cannot be read: ") + std::strerror(errno);
    struct stat link_st {};
    if (::lstat(path.c_str(), &link_st) == 0) {
      holder.owner = UserName(link_st.st_uid);
      holder.owner_uid = link_st.st_uid;
    }
    return holder;
  }
  holder.owner = UserName(st.st_uid);
  holder.owner_uid = st.st_uid;
  if (!S_ISREG(st.st_mode)) {
    holder.reason = "it is no regular file";
    return holder;
  }
  // Qt writes the process id, the program's name and the host, one a line; the older
  // serial tools the process id right-aligned in ten characters. Only the first line counts.
  char text[kLockFileHead] = {};
  const ssize_t n = ::read(fd.Get(), text, sizeof text - 1);
  long pid = 0;
  ssize_t i = 0;
  while (i < n && text[i] == ' ') ++i;
  const ssize_t digits = i;
  while (i < n && text[i] >= '0' && text[i] <= '9' && pid < kMaxPid) {
    pid = pid * 10 + (text[i++] - '0');
  }
  if (i == digits || pid <= 0 || pid >= kMaxPid || (i < n && text[i] != '\n')) {
    holder.reason = "it holds no process id";
    return holder;
  }
  holder.pid = pid;
  // EPERM: the process lives, under another user.
  if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) {
    holder.live = true;
    holder.holder_uid = ProcessUid(pid);
    if (holder.holder_uid >= 0)
      holder.holder_user = UserName(static_cast<uid_t>(holder.holder_uid));
  } else {
    holder.reason = "process " + std::to_string(pid) + " is gone";
  }
  return holder;
}

Result<std::unique_ptr<QLockFile>> TakeSerialLockFile(const std::string& device,
                                                      const std::string& path, StaleLock stale) {
  if (path.empty()) {
    return Error::FromErrno(EACCES, device + ": no usable folder for the serial lock file");
  }
  auto lock = std::make_unique<QLockFile>(QString::fromStdString(path));
  if (lock->tryLock(0)) return lock;
  if (lock->error() != QLockFile::LockFailedError) {
    const int err = lock->error() == QLockFile::PermissionError ? EACCES : EIO;
    return Error::FromErrno(err, device + ": cannot take the lock file " + path);
  }
  const LockHolder holder = ReadLockHolder(path);
  if (holder.live) {
    return Error::Of(Errc::kHeldByOther, LiveHolderText(device, path, holder));
  }
  // Qt passes over a file it cannot read a process from until it is 30 s old, and cannot
  // remove another user's: decide here.
  if (::unlink(path.c_str()) == 0) {
    Say("removed the stale lock file " + path + " of " + holder.owner + " (" + holder.reason + ")");
    if (lock->tryLock(0)) return lock;
    return Error::Of(Errc::kHeldByOther, device + ": in use (lock file " + path + ")");
  }
  if (stale == StaleLock::kPassOver) {
    Say(path + " is a stale lock file of " + holder.owner + " (" + holder.reason +
        ") that this user may not remove; " + device + " is opened with flock and TIOCEXCL only");
    return std::unique_ptr<QLockFile>();
  }
  return Error::Of(Errc::kHeldByOther, device + ": stale lock file " + path + " of " +
                                           holder.owner + " (" + holder.reason +
                                           "), which this user may not remove; an administrator "
                                           "can: sudo rm " +
                                           path);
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
    if (err == EWOULDBLOCK) {
      const long holder = FlockHolder(fd);
      return Error::Of(Errc::kHeldByOther,
                       device + ": in use (flock" +
                           (holder > 0 ? ", process " + std::to_string(holder) : "") + ")");
    }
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
