/*
 * Keeps a small text record beside a link, naming the process that owns it, and tells whether that
 * process still runs. OwnRecord fills the record for the calling process and WriteOwnerRecord
 * stores it; ReadOwnerRecord parses it back and OwnerAlive checks it against /proc. Both ends get
 * the start time through ReadStat, so the values are in the same unit and can be compared for
 * equality.
 */
#include "tools/port_owner.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace gpsclock {

std::string OwnerRecordPath(const std::string& link) { return link + ".owner"; }

namespace {

struct ProcessStat {
  char state = '?';  // field 3: 'Z' for a zombie, whose descriptors are all closed
  unsigned long long start_time = 0;
};

std::optional<ProcessStat> ReadStat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Field 2, the command, is in parentheses and may hold blanks and ')': the fields after
  // the last ')' start at field 3.
  const std::size_t close = stat.rfind(')');
  // A stat file that cannot be opened reads as an empty string, so a process that is gone ends
  // here too.
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  ProcessStat result;
  std::string field;
  if (!(fields >> result.state)) return std::nullopt;
  // Skips the 18 fields from 4 to 21, so that the next read takes field 22.
  for (int i = 4; i < 22; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  if (!(fields >> result.start_time)) return std::nullopt;
  return result;
}

}  // namespace

std::optional<unsigned long long> ProcessStartTime(pid_t pid) {
  const std::optional<ProcessStat> stat = ReadStat(pid);
  if (!stat) return std::nullopt;
  return stat->start_time;
}

Result<OwnerRecord> OwnRecord(const std::string& device) {
  const pid_t pid = ::getpid();
  const std::optional<unsigned long long> start = ProcessStartTime(pid);
  if (!start) return Error::FromErrno(errno ? errno : ENOENT, "/proc/self/stat");
  return OwnerRecord{pid, *start, device};
}

Status WriteOwnerRecord(const std::string& link, const OwnerRecord& record) {
  const std::string path = OwnerRecordPath(link);
  // In the same directory as the record, because rename replaces a file atomically only within one
  // filesystem.
  const std::string temporary = path + ".new";
  const std::string text = std::to_string(record.pid) + "\n" + std::to_string(record.start_time) +
                           "\n" + record.device + "\n";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Error::FromErrno(errno, "cannot make " + temporary);
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // Saved before close, which may overwrite errno.
  const int write_errno = errno;
  if (::close(fd) != 0 || !written) {
    ::unlink(temporary.c_str());
    return Error::FromErrno(written ? errno : write_errno, "cannot write " + temporary);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    return Error::FromErrno(err, "cannot rename " + temporary);
  }
  return Status::Ok();
}

std::optional<OwnerRecord> ReadOwnerRecord(const std::string& link) {
  std::ifstream in(OwnerRecordPath(link));
  std::string pid_line;
  std::string start_line;
  OwnerRecord record;
  if (!std::getline(in, pid_line) || !std::getline(in, start_line) ||
      !std::getline(in, record.device) || record.device.empty()) {
    return std::nullopt;
  }
  try {
    std::size_t used = 0;
    const long pid = std::stol(pid_line, &used);
    // stol stops at the first non-digit: "12x" gives 12 with used 1 short of the size, and is
    // refused. Zero and negative ids are refused because kill in OwnerAlive would take them for
    // process groups.
    if (used != pid_line.size() || pid <= 0) return std::nullopt;
    record.pid = static_cast<pid_t>(pid);
    record.start_time = std::stoull(start_line, &used);
    if (used != start_line.size()) return std::nullopt;
  } catch (const std::exception&) {  // std::invalid_argument, std::out_of_range
    return std::nullopt;
  }
  return record;
}

bool OwnerAlive(const OwnerRecord& record) {
  const std::optional<ProcessStat> stat = ReadStat(record.pid);
  if (!stat) {
    // /proc may hide other users' processes: an id still in use counts as alive.
    return ::kill(record.pid, 0) == 0 || errno == EPERM;
  }
  // A zombie keeps its id and start time until its parent reaps it, so the state must be checked
  // as well.
  return stat->start_time == record.start_time && stat->state != 'Z' && stat->state != 'X';
}

}  // namespace gpsclock
