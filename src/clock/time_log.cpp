#include "clock/time_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "common/file_kind.h"

namespace gpsclock {
namespace {

Error NotAFile(const std::string& path, mode_t mode) {
  return Error::Of(Errc::kNotAFile,
                   "cannot use " + path + ": it is " + FileKindOf(mode) + ", not a regular file");
}

// The log is written in the working directory, which may be a folder others can write to.
// A file someone else put there, or a second name of a file kept elsewhere, would take the
// line into a file the user never meant to write: only the user's own file with its one
// name is the log.
Status JudgeOpenedLog(const std::string& path, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return NotAFile(path, st.st_mode);
  if (st.st_uid != ::geteuid()) {
    return Error::Of(Errc::kNotOwnFile, "cannot use " + path + ": it belongs to uid " +
                                            std::to_string(st.st_uid) + ", not to you (uid " +
                                            std::to_string(::geteuid()) + ")");
  }
  if (st.st_nlink != 1) {
    return Error::Of(Errc::kNotOwnFile, "cannot use " + path + ": it has " +
                                            std::to_string(st.st_nlink) +
                                            " names (a hard link to another file?)");
  }
  return Status::Ok();
}

}  // namespace

Status AppendTimeLog(const std::string& path, std::string_view local_date, std::string_view tempo) {
  std::string line;
  line.reserve(local_date.size() + tempo.size() + 3);
  line.append(local_date).append(" ").append(tempo).append("\r\n");

  // O_NONBLOCK: a FIFO put in the log's place would otherwise hold the window's thread in
  // open() until some reader comes. O_NOFOLLOW: a symbolic link in the log's place would
  // lead the line into whatever file it names.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0644);
  struct stat st {};
  if (fd < 0) {
    const int err = errno;
    // O_NOFOLLOW refuses a link with ELOOP; a FIFO without a reader refuses a non-blocking
    // writer with ENXIO.
    if ((err == ELOOP || err == ENXIO) && ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      return NotAFile(path, st.st_mode);
    }
    return Error::FromErrno(err, "cannot open " + path);
  }
  if (::fstat(fd, &st) != 0) {
    const Error error = Error::FromErrno(errno, "cannot examine " + path);
    ::close(fd);
    return error;
  }
  if (Status judged = JudgeOpenedLog(path, st); !judged) {
    ::close(fd);
    return judged;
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
