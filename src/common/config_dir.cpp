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

// A base folder of the user's: the variable when it holds an absolute path, else the home
// folder's default. A relative or empty value is ignored, as the base directory rules say.
std::string BaseDir(const char* variable, const char* home_default) {
  const char* value = std::getenv(variable);
  return (value != nullptr && value[0] == '/') ? std::string(value) : HomeDir() + home_default;
}

}  // namespace

std::string ConfigDir() { return BaseDir("XDG_CONFIG_HOME", "/.config") + "/GPS"; }

std::string AutostartDir() { return BaseDir("XDG_CONFIG_HOME", "/.config") + "/autostart"; }

std::string StateDir() { return BaseDir("XDG_STATE_HOME", "/.local/state") + "/gpsclock"; }

}  // namespace gpsclock
