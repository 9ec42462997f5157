#include "pty_link.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "serial/com_names.h"
#include "serial/pty_owner.h"

namespace gpsclock::bench {

PtyLink MakePtyLink(int com_number, bool nonblocking, std::string* error) {
  PtyLink out;
  int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | (nonblocking ? O_NONBLOCK : 0));
  if (fd < 0 || ::grantpt(fd) != 0 || ::unlockpt(fd) != 0) {
    if (error) *error = std::string("posix_openpt: ") + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return out;
  }
  char name[128];
  if (::ptsname_r(fd, name, sizeof name) != 0) {
    if (error) *error = std::string("ptsname_r: ") + std::strerror(errno);
    ::close(fd);
    return out;
  }
  std::filesystem::path dir = ComLinkDir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::filesystem::path link = dir / ("COM" + std::to_string(com_number));
  std::filesystem::remove(link, ec);
  std::filesystem::create_symlink(name, link, ec);
  if (ec) {
    if (error) *error = "symlink " + link.string() + ": " + ec.message();
    ::close(fd);
    return out;
  }
  if (Status recorded = WriteComOwner(com_number, name); !recorded) {
    if (error) *error = recorded.error().message;
    ::close(fd);
    return out;
  }
  out.master_fd = fd;
  out.device = name;
  out.link = link.string();
  return out;
}

std::string UseTempConfigHome(const char* prefix) {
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

std::string NmeaSuffix(const std::string& body_without_dollar) {
  unsigned char x = 0;
  for (char c : body_without_dollar) x ^= static_cast<unsigned char>(c);
  char buf[4];
  std::snprintf(buf, sizeof buf, "*%02X", x);
  return buf;
}

}  // namespace gpsclock::bench
