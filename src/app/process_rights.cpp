#include "app/process_rights.h"

#include <sys/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace gpsclock {

std::optional<CapabilityMasks> ReadCapabilityMasks(const std::string& status_path) {
  std::ifstream in(status_path);
  if (!in) return std::nullopt;
  CapabilityMasks masks;
  int found = 0;
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    std::uint64_t* into = key == "CapEff"   ? &masks.effective
                          : key == "CapPrm" ? &masks.permitted
                          : key == "CapInh" ? &masks.inheritable
                          : key == "CapBnd" ? &masks.bounding
                          : key == "CapAmb" ? &masks.ambient
                                            : nullptr;
    if (into == nullptr) continue;
    // The extraction skips the tab after the colon: "0000000002000000" reads as 0x2000000, bit 25,
    // which is CAP_SYS_TIME.
    std::istringstream value(line.substr(colon + 1));
    value >> std::hex >> *into;
    if (!value) return std::nullopt;
    ++found;
  }
  // With one of the five lines absent there is no result, so a missing mask is not taken for an
  // empty one.
  if (found != 5) return std::nullopt;
  return masks;
}

RightsReport DropProcessRights() {
  RightsReport report;
  report.is_root = ::geteuid() == 0;
  const std::optional<CapabilityMasks> before = ReadCapabilityMasks();
  const bool held = !before || before->effective != 0 || before->permitted != 0 ||
                    before->inheritable != 0 || before->ambient != 0;
  report.held_at_start = held;
  std::string failure;
  if (held) {
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
      failure = std::string("PR_CAP_AMBIENT_CLEAR_ALL: ") + std::strerror(errno);
    }
    cap_t none = cap_init();  // every flag of every capability cleared
    if (none == nullptr || cap_set_proc(none) != 0) {
      failure = std::string("cap_set_proc: ") + std::strerror(errno);
    }
    if (none != nullptr) cap_free(none);
    const std::optional<CapabilityMasks> after = ReadCapabilityMasks();
    report.dropped = after && after->effective == 0 && after->permitted == 0 &&
                     after->inheritable == 0 && after->ambient == 0;
    if (!report.dropped && failure.empty()) failure = "capabilities still held";
  }
  if (held) {
    report.lines.push_back(report.dropped
                               ? "dropped the capabilities it was started with: it needs none, "
                                 "the right to set the clock belongs to gpsclock-setclock"
                               : "could not drop its capabilities (" + failure + ")");
  }
  if (report.is_root) {
    report.lines.push_back(
        "running as root: root can set the clock whatever this program drops; run it as your "
        "own user");
  }
  return report;
}

}  // namespace gpsclock
