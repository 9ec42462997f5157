// How the running program was installed, judged from its own path against the install
// prefixes: by the Debian package, by scripts/install.sh into a prefix, or not at all (a build
// tree of a checkout). Every hint on giving the clock setter its right names the one that
// applies. Plain C++.
#pragma once

#include <string>
#include <string_view>

namespace gpsclock {

enum class InstallKind {
  kPackage,   // /usr/bin: the package's postinst gives the setter its group and right
  kPrefix,    // <prefix>/bin, the prefix the build was configured for: scripts/install.sh
  kCheckout,  // anywhere else, such as build/bin: no setter is installed beside it
};

struct Install {
  InstallKind kind = InstallKind::kCheckout;
  std::string prefix;  // where the setter lives under, for kPackage and kPrefix
};

// The prefix the package installs into.
inline constexpr std::string_view kPackagePrefix = "/usr";

// `program` is the absolute path of the running program, `local_prefix` the prefix the build
// was configured to install into (CMAKE_INSTALL_PREFIX).
Install InstallOf(std::string_view program, std::string_view local_prefix);

// The absolute path of the running program (/proc/self/exe); empty when it cannot be read.
std::string ThisProgramPath();

// The running program's own install, from its path and this build's prefix.
Install ThisInstall();

// The setter's path for an install, or its place relative to the program from a checkout.
std::string SetterPlace(const Install& install);

// One sentence on how the setter gets (back) its right for the group gpsclock.
std::string SetterRightHint(const Install& install);

}  // namespace gpsclock
