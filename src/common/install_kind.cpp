#include "common/install_kind.h"

#include <unistd.h>

#include <array>

#ifndef GPSCLOCK_INSTALL_PREFIX
#define GPSCLOCK_INSTALL_PREFIX "/usr/local"
#endif

namespace gpsclock {
namespace {

// The folder of `path`, without its last component; "" for a bare name.
std::string_view FolderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view WithoutTrailingSlash(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::string BinOf(std::string_view prefix) {
  prefix = WithoutTrailingSlash(prefix);
  return std::string(prefix == "/" ? "" : prefix) + "/bin";
}

}  // namespace

Install InstallOf(std::string_view program, std::string_view local_prefix) {
  const std::string_view folder = FolderOf(program);
  if (folder == BinOf(kPackagePrefix)) return {InstallKind::kPackage, std::string(kPackagePrefix)};
  if (!local_prefix.empty() && folder == BinOf(local_prefix)) {
    return {InstallKind::kPrefix, std::string(WithoutTrailingSlash(local_prefix))};
  }
  return {InstallKind::kCheckout, {}};
}

std::string ThisProgramPath() {
  std::array<char, 4096> path{};
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  return n > 0 ? std::string(path.data(), static_cast<std::size_t>(n)) : std::string();
}

Install ThisInstall() { return InstallOf(ThisProgramPath(), GPSCLOCK_INSTALL_PREFIX); }

std::string SetterPlace(const Install& install) {
  constexpr std::string_view kBelowPrefix = "/libexec/gpsclock/gpsclock-setclock";
  if (install.kind == InstallKind::kCheckout) {
    return "<its folder>/.." + std::string(kBelowPrefix);
  }
  return (install.prefix == "/" ? "" : install.prefix) + std::string(kBelowPrefix);
}

std::string SetterRightHint(const Install& install) {
  switch (install.kind) {
    case InstallKind::kPackage:
      return "sudo dpkg-reconfigure gpsclock gives " + SetterPlace(install) +
             " back its right for the members of the group gpsclock.";
    case InstallKind::kPrefix:
      return "sudo scripts/install.sh --prefix " + install.prefix +
             ", in the checkout it was built from, gives " + SetterPlace(install) +
             " back its right for the members of the group gpsclock.";
    case InstallKind::kCheckout:
      break;
  }
  return "This program runs from a build tree: sudo scripts/install.sh installs the setter for "
         "the members of the group gpsclock (or install the package).";
}

}  // namespace gpsclock
