#include "common/config_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace gpsclock {
namespace {

std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  const passwd* pw = ::getpwuid(::geteuid());
  return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "/";
}

}  // namespace

std::string ConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base = (xdg != nullptr && xdg[0] == '/') ? std::string(xdg) : HomeDir() + "/.config";
  return base + "/GPS";
}

}  // namespace gpsclock
