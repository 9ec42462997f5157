/*
 * Builds the whole line in memory, then opens, writes and closes the log within the one call,
 * returning the first failure as a Status.
 */
#include "clock/time_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace gpsclock {

Status AppendTimeLog(const std::string& path, std::string_view local_date, std::string_view tempo) {
  std::string line;
  // The 3 covers the blank, CR and LF.
  line.reserve(local_date.size() + tempo.size() + 3);
  line.append(local_date).append(" ").append(tempo).append("\r\n");

  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Error::FromErrno(errno, "cannot open " + path);

  // One write, so a line never interleaves with another writer's and is never half there
  // after a retry.
  ssize_t written;
  // A write that fails with EINTR has transferred nothing, so repeating it cannot duplicate text.
  do {
    written = ::write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  Status status;
  if (written < 0) {
    status = Error::FromErrno(errno, "cannot write " + path);
  } else if (static_cast<std::size_t>(written) != line.size()) {
    status = Error{std::make_error_code(std::errc::io_error),
                   "short write to " + path + ": " + std::to_string(written) + " of " +
                       std::to_string(line.size()) + " bytes"};
  }
  // The close runs after a failed write too, but its error is reported only if no earlier one is
  // held.
  if (::close(fd) != 0 && status) status = Error::FromErrno(errno, "cannot close " + path);
  return status;
}

}  // namespace gpsclock
