#include "clock/time_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/file_kind.h"

namespace gpsclock {
namespace {

Error NotAFile(const std::string& path, mode_t mode) {
  return Error::Of(Errc::kNotAFile,
                   "cannot use " + path + ": it is " + FileKindOf(mode) + ", not a regular file");
}

}  // namespace

Status AppendTimeLog(const std::string& path, std::string_view local_date, std::string_view tempo) {
  std::string line;
  line.reserve(local_date.size() + tempo.size() + 3);
  line.append(local_date).append(" ").append(tempo).append("\r\n");

  // O_NONBLOCK: a FIFO put in the log's place would otherwise hold the window's thread in
  // open() until some reader comes. Only a regular file is a log.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  struct stat st {};
  if (fd < 0) {
    const int err = errno;
    // A FIFO without a reader refuses a non-blocking writer with ENXIO.
    if (err == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      return NotAFile(path, st.st_mode);
    }
    return Error::FromErrno(err, "cannot open " + path);
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return NotAFile(path, st.st_mode);
  }

  // One write, so a line never interleaves with another writer's and is never half there
  // after a retry.
  ssize_t written;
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
  if (::close(fd) != 0 && status) status = Error::FromErrno(errno, "cannot close " + path);
  return status;
}

}  // namespace gpsclock
