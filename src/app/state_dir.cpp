#include "app/state_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace gpsclock {

Result<std::string> EnterStateDir() {
  const std::string dir = StateDir();
  // Each missing folder on the way is made private to the user, as the base directory rules
  // ask of the state folder itself.
  for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    const std::string part = dir.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return Error::FromErrno(errno, "cannot make " + part);
    }
    if (slash == std::string::npos) break;
  }
  if (::chdir(dir.c_str()) != 0) return Error::FromErrno(errno, "cannot enter " + dir);
  return dir;
}

}  // namespace gpsclock
