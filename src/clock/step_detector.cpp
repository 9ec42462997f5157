/*
 * Detects steps by comparing the gap between the two clocks with its value at the previous
 * reading.
 */
#include "clock/step_detector.h"

#include <cmath>

#include "clock/local_clock.h"

namespace gpsclock {

bool JumpStepDetector::Stepped(const timespec& realtime, const timespec& monotonic) {
  const double difference = SecondsBetween(monotonic, realtime);
  bool stepped = false;
  if (have_base_) {
    const double elapsed = std::fabs(SecondsBetween(base_monotonic_, monotonic));
    // For readings 10 s apart the limit is 5 ms plus 5 ms of slew, so a 12 ms change is a step.
    stepped = std::fabs(difference - base_difference_) > kMarginSeconds + kMaxSlewRate * elapsed;
  }
  Rebase(realtime, monotonic);
  return stepped;
}

void JumpStepDetector::Rebase(const timespec& realtime, const timespec& monotonic) {
  have_base_ = true;
  base_difference_ = SecondsBetween(monotonic, realtime);
  base_monotonic_ = monotonic;
}

}  // namespace gpsclock
