#include "serial/pty_owner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "serial/com_names.h"

namespace gpsclock {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPtsFolder = "/dev/pts/";

// The master of pseudo-terminal N shows in /proc/PID/fdinfo as "tty-index:\tN".
bool HoldsMasterOf(long pid, const std::string& pty) {
  const std::string index = pty.substr(kPtsFolder.size());
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (const fs::directory_entry& fd : fs::directory_iterator(proc / "fd", ec)) {
    std::error_code link_ec;
    const fs::path target = fs::read_symlink(fd.path(), link_ec);
    if (link_ec || (target != "/dev/ptmx" && target != "/dev/pts/ptmx")) continue;
    std::ifstream info(proc / "fdinfo" / fd.path().filename());
    for (std::string line; std::getline(info, line);) {
      if (line.starts_with("tty-index:")) {
        std::string value = line.substr(line.find_first_not_of(" \t", 10));
        if (value == index) return true;
      }
    }
  }
  return false;
}

}  // namespace

bool IsPseudoTerminal(const std::string& device) {
  return device.starts_with(kPtsFolder) && device.size() > kPtsFolder.size() &&
         device.find_first_not_of("0123456789", kPtsFolder.size()) == std::string::npos;
}

std::optional<std::string> ComOwnerPath(int n) {
  std::optional<std::string> link = ComLinkPath(n);
  if (!link) return std::nullopt;
  return *link + ".owner";
}

std::optional<unsigned long long> ProcessStartTime(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold blanks and ')': the fields count from the last ')'.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  // Field 3 (the state) is the first after the name; field 22 is the twentieth.
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  unsigned long long ticks = 0;
  auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), ticks);
  if (ec != std::errc() || ptr != field.data() + field.size()) return std::nullopt;
  return ticks;
}

Status WriteComOwner(int n, const std::string& pty) {
  std::optional<std::string> path = ComOwnerPath(n);
  if (!path) return Error::Of(Errc::kNoSuchPort, "COM" + std::to_string(n) + " names no port");
  const long pid = ::getpid();
  std::optional<unsigned long long> start = ProcessStartTime(pid);
  if (!start) return Error::FromErrno(ENOENT, "/proc/self/stat");
  const std::string temp = *path + ".tmp" + std::to_string(pid);
  {
    std::ofstream out(temp, std::ios::trunc);
    out << pid << "\n" << *start << "\n" << pty << "\n";
    if (!out.flush()) return Error::FromErrno(errno != 0 ? errno : EIO, temp);
  }
  if (::rename(temp.c_str(), path->c_str()) != 0) {
    const Error failed = Error::FromErrno(errno, *path);
    ::unlink(temp.c_str());
    return failed;
  }
  return Status::Ok();
}

std::optional<PtyOwner> ReadComOwner(int n) {
  std::optional<std::string> path = ComOwnerPath(n);
  if (!path) return std::nullopt;
  struct stat st {};
  // Only a regular file: a FIFO in its place must not hang the open.
  if (::lstat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::ifstream in(*path);
  PtyOwner owner;
  if (!(in >> owner.pid >> owner.start_time >> owner.pty) || owner.pid <= 0) return std::nullopt;
  return owner;
}

Status CheckPtyOwner(int n, const std::string& device) {
  if (!IsPseudoTerminal(device)) return Status::Ok();
  const std::string com = "COM" + std::to_string(n);
  auto refuse = [&](const std::string& why) {
    return Error::Of(Errc::kHeldByOther, device + ": a pseudo-terminal " + why +
                                             "; refused, since it may be another program's "
                                             "terminal");
  };
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0) return Error::FromErrno(errno, device);
  if (st.st_uid != ::geteuid()) return refuse("of another user");
  std::optional<PtyOwner> owner = ReadComOwner(n);
  if (!owner) return refuse("with no owner record " + *ComOwnerPath(n));
  if (owner->pty != device) {
    return refuse("that " + com + "'s owner record does not name (it names " + owner->pty + ")");
  }
  std::optional<unsigned long long> start = ProcessStartTime(owner->pid);
  if (!start || *start != owner->start_time) {
    return refuse("whose recorded owner, process " + std::to_string(owner->pid) + ", is gone");
  }
  if (!HoldsMasterOf(owner->pid, device)) {
    return refuse("whose recorded owner, process " + std::to_string(owner->pid) +
                  ", no longer holds it");
  }
  return Status::Ok();
}

}  // namespace gpsclock
