#include "serial/port_finder.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "serial/com_names.h"

namespace gpsclock {
namespace {

// The reason in a few words, decided from the code alone.
enum class Reason { kHeld, kPermission, kNotATerminal, kNoDevice, kSettings, kOther };

Reason Classify(const Error& error) {
  if (error.Is(Errc::kHeldByOther) || error.IsErrno(EBUSY)) return Reason::kHeld;
  if (error.IsErrno(EACCES) || error.IsErrno(EPERM)) return Reason::kPermission;
  if (error.Is(Errc::kNotATerminal) || error.IsErrno(ENOTTY)) return Reason::kNotATerminal;
  if (error.Is(Errc::kNoSuchPort) || error.IsErrno(ENOENT) || error.IsErrno(ENODEV) ||
      error.IsErrno(ENXIO) || error.IsErrno(ENOTDIR) || error.IsErrno(ELOOP)) {
    return Reason::kNoDevice;
  }
  if (error.Is(Errc::kBadValue) || error.IsErrno(EINVAL)) return Reason::kSettings;
  return Reason::kOther;
}

const char* ReasonWords(Reason reason) {
  switch (reason) {
    case Reason::kHeld:
      return "held by another program";
    case Reason::kPermission:
      return "permission denied";
    case Reason::kNotATerminal:
      return "not a terminal";
    case Reason::kNoDevice:
      return "no such device";
    case Reason::kSettings:
      return "line settings refused";
    case Reason::kOther:
      return "cannot be opened";
  }
  return "cannot be opened";
}

}  // namespace

std::string OwningGroup(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(4096);
  if (::getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return "gid " + std::to_string(st.st_gid);
  }
  return found->gr_name;
}

PortOpenReport DescribeOpenFailure(std::optional<int> com_number, std::string_view port_text,
                                   const Error& error) {
  const Reason reason = Classify(error);
  PortOpenReport report;
  report.summary = com_number ? DescribeComPort(*com_number) : "COM" + std::string(port_text);
  report.summary += ": ";
  report.summary += ReasonWords(reason);
  report.summary += " (" + error.message + ")";

  std::optional<std::string> device;
  if (com_number) {
    if (Result<std::string> resolved = ResolveComDevice(*com_number)) device = *resolved;
  }
  switch (reason) {
    case Reason::kHeld:
      report.advice =
          "Another program has the port open: close it, or press Stop in the other window.";
      break;
    case Reason::kPermission: {
      const std::string group = device ? OwningGroup(*device) : std::string();
      report.advice = "Your user is not in the group that owns the device";
      if (!group.empty()) {
        report.advice +=
            " (" + group + "): sudo adduser \"$USER\" " + group + ", then log out and in again.";
      } else {
        report.advice += " (dialout on Debian).";
      }
      break;
    }
    case Reason::kNotATerminal:
      report.advice = "The COM name leads to something that is not a serial device.";
      break;
    case Reason::kNoDevice:
      report.advice = "No device answers to this COM name.";
      break;
    case Reason::kSettings:
      report.advice = "The device refused the line settings (speed, data bits, parity).";
      break;
    case Reason::kOther:
      break;
  }
  return report;
}

}  // namespace gpsclock
