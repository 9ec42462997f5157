// RitardoMs for a gpsclock-sim fix stream: the delay from the top of the second to a burst's
// first byte, which its --latency-ms (the delay to the RMC's LF) puts the RMC's other bytes
// earlier at the line speed, rounded to the whole milliseconds the setting holds.
#pragma once

#include <cmath>

#include "tools/sim_fix.h"

namespace gpsclock::testing {

// gpsclock-sim's default line speed.
inline constexpr int kSimBaud = 9600;

inline int SimRitardoMs(double latency_ms, int baud = kSimBaud) {
  return static_cast<int>(std::lround(latency_ms - ToMs(RmcLead(baud))));
}

}  // namespace gpsclock::testing
