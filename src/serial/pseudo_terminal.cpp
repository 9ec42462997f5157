/*
 * Opens a pseudo-terminal master, grants and unlocks its slave, then looks up the slave's path; a
 * failure after the open closes the master.
 */
#include "serial/pseudo_terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

namespace gpsclock {

Result<PtyEnds> OpenPty(PtyOptions options) {
  const int fd =
      ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | (options.nonblocking_master ? O_NONBLOCK : 0));
  if (fd < 0) return Error::FromErrno(errno, "posix_openpt");
  // The error code comes in as an argument, read before close can change errno.
  auto fail = [fd](int err, const char* call) {
    ::close(fd);
    return Error::FromErrno(err, call);
  };
  if (::grantpt(fd) != 0) return fail(errno, "grantpt");
  if (::unlockpt(fd) != 0) return fail(errno, "unlockpt");
  char name[128];
  if (const int err = ::ptsname_r(fd, name, sizeof name); err != 0) return fail(err, "ptsname_r");
  return PtyEnds{fd, name};
}

}  // namespace gpsclock
