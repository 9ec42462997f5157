#include "serial/com_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "common/config_dir.h"
#include "serial/pty_owner.h"

namespace gpsclock {

std::optional<int> ComNumberFromText(std::string_view port_text) {
  // At most three digits keeps the arithmetic trivially in range.
  if (port_text.empty() || port_text.size() > 3 || port_text.front() == '0') return std::nullopt;
  int n = 0;
  // "256" builds up as 2, 25, 256; "257" to "999" also pass this loop and are refused by the range
  // check below.
  for (char c : port_text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < kMinComPort || n > kMaxComPort) return std::nullopt;
  return n;
}

std::string ComLinkDir() { return ConfigDir() + "/ports"; }

std::optional<std::string> ComLinkPath(int n) {
  if (n < kMinComPort || n > kMaxComPort) return std::nullopt;
  return ComLinkDir() + "/COM" + std::to_string(n);
}

std::optional<std::string> ComDevicePath(int n) {
  std::optional<std::string> link = ComLinkPath(n);
  if (!link) return std::nullopt;
  struct stat st {};
  // lstat looks at the link itself, where stat would follow it and fail on a dangling one, wrongly
  // falling back to ttyS.
  if (::lstat(link->c_str(), &st) == 0) return link;
  return "/dev/ttyS" + std::to_string(n - 1);
}

Result<std::string> ResolveComDevice(int n) {
  std::optional<std::string> path = ComDevicePath(n);
  if (!path) return Error::Of(Errc::kNoSuchPort, "COM" + std::to_string(n) + " names no port");
  // Given a null buffer, realpath allocates the result with malloc, hence the free deleter.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path->c_str(), nullptr), &std::free);
  if (!real) return Error::FromErrno(errno, DescribeComPort(n));
  if (Status owned = CheckPtyOwner(n, real.get()); !owned) return owned.error();
  return std::string(real.get());
}

std::string DescribeComPort(int n) {
  const std::string name = "COM" + std::to_string(n);
  std::optional<std::string> path = ComDevicePath(n);
  if (!path) return name;
  std::optional<std::string> target = ComTarget(n);
  if (!target || *target == *path) return name + " (" + *path + ")";
  return name + " (link " + *path + " -> " + *target + ")";
}

std::optional<std::string> ComTarget(int n) {
  std::optional<std::string> path = ComDevicePath(n);
  if (!path) return std::nullopt;
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::read_symlink(*path, ec);
  // Reading fails when the path is no symbolic link, as with a plain /dev/ttyS0; the path is then
  // its own target, which DescribeComPort relies on to leave out the link text.
  if (ec) return path;
  return target.string();
}

Status StillNamesTheLostDevice(int n, const std::string& target_at_open) {
  std::optional<std::string> target = ComTarget(n);
  if (!target) return Error::Of(Errc::kNoSuchPort, "COM" + std::to_string(n) + " names no port");
  // The comparison is on the link's text, not the resolved node, so a by-id link still matches
  // after its device moves from ttyACM0 to ttyACM1.
  if (*target == target_at_open || IsPseudoTerminal(*target)) return Status::Ok();
  return Error::Of(Errc::kNoSuchPort, "COM" + std::to_string(n) + " now names " + *target +
                                          ", not " + target_at_open +
                                          ", the device that was lost: not reopened");
}

}  // namespace gpsclock
