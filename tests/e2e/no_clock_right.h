// The capability canary of the programs that drive the window against a clock: they run
// only without CAP_SYS_TIME (bit 25) in all five capability sets of /proc/self/status, so
// no mistake in them can reach the real clock.
#pragma once

#include <fstream>
#include <string>

namespace gpsclock::testing {

inline constexpr int kCapSysTimeBit = 25;

// The sets that hold CAP_SYS_TIME ("CapEff CapBnd"), or empty when none does; a status
// that cannot be read or is missing a set counts as holding it.
inline std::string SetsHoldingClockRight() {
  std::ifstream status("/proc/self/status");
  if (!status) return "/proc/self/status unreadable";
  std::string held;
  int seen = 0;
  for (std::string line; std::getline(status, line);) {
    for (const char* key : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"}) {
      const std::string tag = std::string(key) + ":";
      if (line.rfind(tag, 0) != 0) continue;
      ++seen;
      const unsigned long long mask = std::stoull(line.substr(tag.size()), nullptr, 16);
      if ((mask >> kCapSysTimeBit) & 1u) held += (held.empty() ? "" : " ") + std::string(key);
    }
  }
  if (seen != 5) held += (held.empty() ? "" : " ") + std::string("(a set missing)");
  return held;
}

}  // namespace gpsclock::testing
