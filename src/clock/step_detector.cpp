#include "clock/step_detector.h"

#include <cmath>

#include "common/time.h"

namespace gpsclock {

namespace {

// The two clocks' readings apart: only a step or a slew of the real-time clock moves it.
Duration Apart(RealtimeInstant realtime, MonotonicInstant monotonic) {
  return realtime.time_since_epoch() - monotonic.time_since_epoch();
}

}  // namespace

bool JumpStepDetector::Stepped(RealtimeInstant realtime, MonotonicInstant monotonic) {
  const double difference = ToSeconds(Apart(realtime, monotonic));
  bool stepped = false;
  if (have_base_) {
    const double elapsed = std::fabs(SecondsBetween(base_monotonic_, monotonic));
    stepped = std::fabs(difference - ToSeconds(base_difference_)) >
              ToSeconds(kMargin) + kMaxSlewRate * elapsed;
  }
  Rebase(realtime, monotonic);
  return stepped;
}

void JumpStepDetector::Rebase(RealtimeInstant realtime, MonotonicInstant monotonic) {
  have_base_ = true;
  base_difference_ = Apart(realtime, monotonic);
  base_monotonic_ = monotonic;
}

}  // namespace gpsclock
