// What both back ends do when the line is lost (the receiver unplugged, the line hung up):
// each calls it LineLost(), lets go of the device and all its locks, and tries the same COM
// name again on a timer, answering Reopening() until the device is back.
#pragma once

namespace gpsclock {

// How often a lost line is tried again: soon enough to pick up a receiver plugged back in
// within a second, rare enough to cost nothing while it stays away.
inline constexpr int kReopenIntervalMs = 500;

}  // namespace gpsclock
