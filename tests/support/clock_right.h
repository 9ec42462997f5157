// Whether this process could set the system clock: CAP_SYS_TIME in any of its five
// capability sets, as the kernel reports them in /proc/self/status. Plain C++, no test
// framework, so bench programs use the same check as the tests.
#pragma once

#include <linux/capability.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace gpsclock::testing {

// The sets a process may hold a capability in: effective, permitted, inheritable, the
// bounding set (what any program it runs could gain, a file given the right included) and
// the ambient set.
inline constexpr const char* kCapabilitySets[] = {"CapEff", "CapPrm", "CapInh", "CapBnd", "CapAmb"};

struct ClockRightReport {
  std::vector<std::string> holding;  // the sets with CAP_SYS_TIME in them
  std::vector<std::string> missing;  // sets /proc/self/status did not show (counts as held)
  bool Held() const { return !holding.empty() || !missing.empty(); }
  std::string Text() const {
    std::string text;
    for (const std::string& set : holding) text += (text.empty() ? "" : ", ") + set;
    for (const std::string& set : missing) text += (text.empty() ? "" : ", ") + set + " unread";
    return text;
  }
};

// The kernel's own account, read afresh. A set that cannot be read counts as holding the
// right: the check fails closed.
inline ClockRightReport ReadClockRight(const char* status_path = "/proc/self/status") {
  std::vector<bool> seen(std::size(kCapabilitySets), false);
  std::vector<bool> held(std::size(kCapabilitySets), false);
  std::ifstream in(status_path);
  for (std::string line; std::getline(in, line);) {
    for (std::size_t i = 0; i < std::size(kCapabilitySets); ++i) {
      const std::string prefix = std::string(kCapabilitySets[i]) + ":";
      if (line.rfind(prefix, 0) != 0) continue;
      std::string_view digits = std::string_view(line).substr(prefix.size());
      while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) {
        digits.remove_prefix(1);
      }
      std::uint64_t mask = 0;
      const auto [end, ec] =
          std::from_chars(digits.data(), digits.data() + digits.size(), mask, 16);
      if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) continue;
      seen[i] = true;
      held[i] = ((mask >> CAP_SYS_TIME) & 1u) != 0;
    }
  }
  ClockRightReport report;  // in the order of kCapabilitySets
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (!seen[i]) {
      report.missing.emplace_back(kCapabilitySets[i]);
    } else if (held[i]) {
      report.holding.emplace_back(kCapabilitySets[i]);
    }
  }
  return report;
}

// The sets that hold the right, or empty when the process may go on.
inline std::string SetsHoldingClockRight(const char* status_path = "/proc/self/status") {
  const ClockRightReport report = ReadClockRight(status_path);
  return report.Held() ? report.Text() : std::string();
}

// What a program that must not reach the clock prints before it stops.
inline std::string ClockRightRefusal(const ClockRightReport& report) {
  return "CAP_SYS_TIME (bit " + std::to_string(CAP_SYS_TIME) + ") is in " + report.Text() +
         ": this could set the system clock. Run it under capsh --drop=cap_sys_time --";
}

}  // namespace gpsclock::testing
