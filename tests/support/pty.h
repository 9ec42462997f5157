// Test and bench support: a pseudo-terminal made by the test or bench program itself, and
// COMn linked to its slave side in the settings folder, so the real back ends open it by its
// COM name and no real port is ever touched. Plain C++: the bench programs use it too.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "common/error.h"
#include "serial/com_names.h"

namespace gpsclock::testing {

struct PtyOptions {
  bool nonblocking_master = false;  // writes to the master return at once when it is full
};

// A pseudo-terminal's master descriptor (the caller closes it) and its slave's path.
struct PtyEnds {
  int master = -1;
  std::string slave_path;  // /dev/pts/N
};

inline Result<PtyEnds> OpenPty(PtyOptions options = {}) {
  const int fd =
      ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | (options.nonblocking_master ? O_NONBLOCK : 0));
  if (fd < 0) return Error::FromErrno(errno, "posix_openpt");
  if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return Error::FromErrno(err, "grantpt");
  }
  char name[128];
  if (const int err = ::ptsname_r(fd, name, sizeof name); err != 0) {
    ::close(fd);
    return Error::FromErrno(err, "ptsname_r");
  }
  return PtyEnds{fd, name};
}

// Makes COMn a link to `target` in ComLinkDir(), replacing any earlier link; gives the
// link's path.
inline Result<std::string> MakeComLink(int n, const std::string& target) {
  const std::optional<std::string> link = ComLinkPath(n);
  if (!link) return Error::Of(Errc::kNoSuchPort, "COM" + std::to_string(n) + ": no such port");
  std::error_code ec;
  std::filesystem::create_directories(ComLinkDir(), ec);
  std::filesystem::remove(*link, ec);
  ec.clear();
  std::filesystem::create_symlink(target, *link, ec);
  if (ec) return Error{ec, "symlink " + *link + ": " + ec.message()};
  return *link;
}

}  // namespace gpsclock::testing
