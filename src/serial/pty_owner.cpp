#include "serial/pty_owner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "serial/com_names.h"

namespace gpsclock {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPtsFolder = "/dev/pts/";

// The master of pseudo-terminal N shows in /proc/PID/fdinfo as "tty-index:\tN".
bool HoldsMasterOf(pid_t pid, const std::string& pty) {
  // The path must be one IsPseudoTerminal accepts, since substr throws on a text shorter than the
  // prefix; "/dev/pts/7" gives "7".
  const std::string index = pty.substr(kPtsFolder.size());
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  // When the folder cannot be listed, ec takes the error and the loop runs zero times, so a
  // process that cannot be inspected counts as not holding the master.
  for (const fs::directory_entry& fd : fs::directory_iterator(proc / "fd", ec)) {
    std::error_code link_ec;
    const fs::path target = fs::read_symlink(fd.path(), link_ec);
    // Masters of different terminals share these link targets, so the link only picks candidates
    // and fdinfo tells which terminal it is. A descriptor closed since the listing is passed over.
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

// A whole decimal number and nothing else, or nothing.
template <typename T>
std::optional<T> WholeNumber(std::string_view text) {
  T value{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit and still succeeds, so "12x" is
  // caught only by the pointer test. A minus sign passes for a signed T; callers test the sign.
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

struct ProcessStat {
  char state = '?';  // field 3: 'Z' for a zombie, 'X' for a process that is going
  unsigned long long start_time = 0;
};

std::optional<ProcessStat> ReadStat(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Field 2, the command, is in parentheses and may hold blanks and ')': the fields after
  // the last ')' start at field 3.
  const std::size_t close = text.rfind(')');
  // A process that does not exist leaves the text empty, which ends here as well.
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  ProcessStat stat;
  std::string field;
  if (!(fields >> stat.state)) return std::nullopt;
  // The state was field 3, so this loop reads fields 4 to 22 and leaves the last one, the start
  // time, in `field`.
  for (int i = 4; i <= 22; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  const std::optional<unsigned long long> start = WholeNumber<unsigned long long>(field);
  if (!start) return std::nullopt;
  stat.start_time = *start;
  return stat;
}

// A link at `link` that a process now gone left: its record names that process and the
// terminal the link still names. Taken away with its record; the process, or nothing when
// the link is not one.
std::optional<pid_t> TakeLeftLink(const std::string& link) {
  const std::optional<PtyOwner> owner = ReadOwnerRecord(link);
  if (!owner || OwnerAlive(*owner)) return std::nullopt;
  std::error_code ec;
  if (fs::read_symlink(link, ec) != owner->pty || ec) return std::nullopt;
  if (::unlink(link.c_str()) != 0) return std::nullopt;
  fs::remove(OwnerRecordPath(link), ec);
  return owner->pid;
}

}  // namespace

// Goes by the text alone: "/dev/pts/3" passes, "/dev/pts/" and "/dev/pts/ptmx" do not, nor does a
// link elsewhere that leads to a terminal.
bool IsPseudoTerminal(const std::string& device) {
  return device.starts_with(kPtsFolder) && device.size() > kPtsFolder.size() &&
         device.find_first_not_of("0123456789", kPtsFolder.size()) == std::string::npos;
}

std::string OwnerRecordPath(const std::string& link) { return link + ".owner"; }

std::optional<std::string> ComOwnerPath(int n) {
  std::optional<std::string> link = ComLinkPath(n);
  if (!link) return std::nullopt;
  return OwnerRecordPath(*link);
}

std::optional<unsigned long long> ProcessStartTime(pid_t pid) {
  const std::optional<ProcessStat> stat = ReadStat(pid);
  if (!stat) return std::nullopt;
  return stat->start_time;
}

Result<PtyOwner> OwnRecord(const std::string& pty) {
  const pid_t pid = ::getpid();
  // A stat text that does not parse sets no errno; clearing it first keeps an older error from
  // being reported, and ENOENT stands in.
  errno = 0;
  const std::optional<unsigned long long> start = ProcessStartTime(pid);
  if (!start) return Error::FromErrno(errno != 0 ? errno : ENOENT, "/proc/self/stat");
  return PtyOwner{pid, *start, pty};
}

bool OwnerAlive(const PtyOwner& owner) {
  // kill takes 0 and negative ids as process groups, so they must not reach it.
  if (owner.pid <= 0) return false;
  const std::optional<ProcessStat> stat = ReadStat(owner.pid);
  // Start time and state cannot be compared here. CheckPtyOwner still asks HoldsMasterOf
  // afterwards, which says no when the descriptors cannot be listed.
  if (!stat) {
    // /proc may hide other users' processes: an id still in use counts as alive.
    return ::kill(owner.pid, 0) == 0 || errno == EPERM;
  }
  return stat->start_time == owner.start_time && stat->state != 'Z' && stat->state != 'X';
}

Status WriteOwnerRecord(const std::string& link, const PtyOwner& owner) {
  const std::string path = OwnerRecordPath(link);
  // Each writer its own temporary file, so two never write into one; never through a link
  // or into a FIFO someone left in its place.
  const std::string temporary = path + ".tmp" + std::to_string(::getpid());
  const std::string text =
      std::to_string(owner.pid) + "\n" + std::to_string(owner.start_time) + "\n" + owner.pty + "\n";
  const int fd = ::open(temporary.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0) return Error::FromErrno(errno, "cannot make " + temporary);
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int write_errno = errno != 0 ? errno : EIO;
  // close comes first in the condition so that it runs even after a failed write; its own failure
  // also discards the file.
  if (::close(fd) != 0 || !written) {
    const int err = written ? errno : write_errno;
    ::unlink(temporary.c_str());
    return Error::FromErrno(err, "cannot write " + temporary);
  }
  // The temporary name only adds a suffix to the record's path, so both lie in one folder and
  // rename can replace the record in one step.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    return Error::FromErrno(err, "cannot rename " + temporary);
  }
  return Status::Ok();
}

std::optional<PtyOwner> ReadOwnerRecord(const std::string& link) {
  const std::string path = OwnerRecordPath(link);
  struct stat st {};
  // lstat does not follow links, so a symbolic link in the record's place is refused too.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::ifstream in(path);
  std::string pid_line;
  std::string start_line;
  PtyOwner owner;
  if (!std::getline(in, pid_line) || !std::getline(in, start_line) ||
      !std::getline(in, owner.pty) || owner.pty.empty()) {
    return std::nullopt;
  }
  const std::optional<pid_t> pid = WholeNumber<pid_t>(pid_line);
  const std::optional<unsigned long long> start = WholeNumber<unsigned long long>(start_line);
  if (!pid || *pid <= 0 || !start) return std::nullopt;
  owner.pid = *pid;
  owner.start_time = *start;
  return owner;
}

Status WriteComOwner(int n, const std::string& pty) {
  const std::optional<std::string> link = ComLinkPath(n);
  if (!link) return Error::Of(Errc::kNoSuchPort, "COM" + std::to_string(n) + " names no port");
  Result<PtyOwner> owner = OwnRecord(pty);
  if (!owner) return owner.error();
  return WriteOwnerRecord(*link, *owner);
}

std::optional<PtyOwner> ReadComOwner(int n) {
  const std::optional<std::string> link = ComLinkPath(n);
  if (!link) return std::nullopt;
  return ReadOwnerRecord(*link);
}

Result<ComLink> MakeComLink(int n, const std::string& target, ExistingLink existing) {
  const std::optional<std::string> path = ComLinkPath(n);
  if (!path) return Error::Of(Errc::kNoSuchPort, "COM" + std::to_string(n) + ": no such port");
  ComLink link{*path, std::nullopt};
  std::error_code ec;
  fs::create_directories(ComLinkDir(), ec);
  if (existing == ExistingLink::kReplace) fs::remove(link.path, ec);
  bool made = ::symlink(target.c_str(), link.path.c_str()) == 0;
  int err = errno;
  if (!made && err == EEXIST && existing == ExistingLink::kKeepUnlessLeft &&
      (link.left_by = TakeLeftLink(link.path))) {
    made = ::symlink(target.c_str(), link.path.c_str()) == 0;
    err = errno;
  }
  if (!made) return Error::FromErrno(err, "cannot make " + link.path);
  return link;
}

Result<ComLink> LinkPtyAsCom(int n, const std::string& pty, ExistingLink existing) {
  Result<ComLink> link = MakeComLink(n, pty, existing);
  if (!link) return link;
  Result<PtyOwner> owner = OwnRecord(pty);
  const Status recorded = owner ? WriteOwnerRecord(link->path, *owner) : Status(owner.error());
  if (!recorded) {
    UnlinkPty(link->path, pty);
    return recorded.error();
  }
  return link;
}

void UnlinkPty(const std::string& link, const std::string& pty) {
  std::error_code ec;
  if (fs::read_symlink(link, ec) != pty || ec) return;
  fs::remove(link, ec);
  fs::remove(OwnerRecordPath(link), ec);
}

bool PtyLinkStands(int n) {
  const std::optional<std::string> link = ComLinkPath(n);
  if (!link) return false;
  const std::optional<PtyOwner> owner = ReadOwnerRecord(*link);
  std::error_code ec;
  return owner && fs::read_symlink(*link, ec) == owner->pty && !ec;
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
  if (st.st_uid != ::geteuid()) {
    return Error::Of(Errc::kForeignTerminal,
                     device +
                         ": a pseudo-terminal of another user; refused, since it may be "
                         "another program's terminal");
  }
  std::optional<PtyOwner> owner = ReadComOwner(n);
  if (!owner) return refuse("with no owner record " + *ComOwnerPath(n));
  if (owner->pty != device) {
    return refuse("that " + com + "'s owner record does not name (it names " + owner->pty + ")");
  }
  if (!OwnerAlive(*owner)) {
    return refuse("whose recorded owner, process " + std::to_string(owner->pid) + ", is gone");
  }
  if (!HoldsMasterOf(owner->pid, device)) {
    return refuse("whose recorded owner, process " + std::to_string(owner->pid) +
                  ", no longer holds it");
  }
  return Status::Ok();
}

}  // namespace gpsclock
