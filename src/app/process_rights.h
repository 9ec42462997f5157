// The rights of the window's process. The window never needs a capability: the right to set
// the clock belongs to the small setter it runs. Whatever the process was started with
// (file capabilities, an ambient set) is dropped before anything else runs. Plain C++.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gpsclock {

// The capability masks of a process as the kernel reports them in /proc/<pid>/status.
struct CapabilityMasks {
  std::uint64_t effective = 0;
  std::uint64_t permitted = 0;
  std::uint64_t inheritable = 0;
  std::uint64_t bounding = 0;
  std::uint64_t ambient = 0;
};

// Reads the five masks from `status_path` (default: this process); nothing when the file
// cannot be read or lacks one of them.
std::optional<CapabilityMasks> ReadCapabilityMasks(
    const std::string& status_path = "/proc/self/status");

// What DropProcessRights did, for the lines on standard error.
struct RightsReport {
  bool dropped = false;            // some capability was held and is gone
  bool is_root = false;            // the effective user is root, who sets the clock anyway
  std::vector<std::string> lines;  // what to say, each without the tool's name
  bool held_at_start = false;

  // Nothing is left that the process should not hold.
  bool Safe() const { return !held_at_start || dropped; }
};

// Clears the effective, permitted, inheritable and ambient sets. The bounding set stays:
// the process may not touch it, and a cleared bounding set would keep the setter it runs
// from ever gaining the right through its own file capability.
RightsReport DropProcessRights();

}  // namespace gpsclock
