#include "pty_link.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

namespace gpsclock::bench {

Result<PtyLink> MakePtyLink(int com_number, testing::PtyOptions options) {
  Result<testing::PtyEnds> ends = testing::OpenPty(options);
  if (!ends) return ends.error();
  const Result<ComLink> link = LinkPtyAsCom(com_number, ends->slave_path);
  if (!link) {
    ::close(ends->master);
    return link.error();
  }
  return PtyLink{ends->master, ends->slave_path, link->path};
}

std::string UseTempConfigHome(const char* prefix) {
  // mkdtemp overwrites the six X's in place, so the string returned is the folder's real name.
  std::string templ = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) return {};
  ::setenv("XDG_CONFIG_HOME", templ.c_str(), 1);
  return templ;
}

bool MakeSlaveRaw(const std::string& device) {
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  termios t{};
  bool ok = ::tcgetattr(fd, &t) == 0;
  if (ok) {
    ::cfmakeraw(&t);
    ok = ::tcsetattr(fd, TCSANOW, &t) == 0;
  }
  ::close(fd);
  return ok;
}

long long RealtimeNanos() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

}  // namespace gpsclock::bench
