// Steps of the system clock by anyone: the offsets measured before a step say nothing about
// the clock after it. Behind an interface so tests make steps happen at will.
#pragma once

#include "common/time.h"

namespace gpsclock {

class StepDetector {
 public:
  virtual ~StepDetector() = default;
  // Whether CLOCK_REALTIME was stepped between the previous reading and this one (the
  // first reading reports none).
  virtual bool Stepped(RealtimeInstant realtime, MonotonicInstant monotonic) = 0;
  // Takes this reading as the base without reporting a step: after the tool's own set.
  virtual void Rebase(RealtimeInstant realtime, MonotonicInstant monotonic) = 0;
};

// Watches CLOCK_REALTIME - CLOCK_MONOTONIC, which only a step or a slew moves. A slew moves
// it by at most the kernel's largest frequency correction (500 ppm) of the time elapsed; a
// jump beyond that, plus a margin for the two readings' own spread, is a step. This also
// sees a suspend, during which CLOCK_MONOTONIC stands still.
class JumpStepDetector final : public StepDetector {
 public:
  static constexpr double kMaxSlewRate = 500e-6;
  static constexpr Duration kMargin = std::chrono::milliseconds{5};

  bool Stepped(RealtimeInstant realtime, MonotonicInstant monotonic) override;
  void Rebase(RealtimeInstant realtime, MonotonicInstant monotonic) override;

 private:
  bool have_base_ = false;
  Duration base_difference_{};  // realtime - monotonic
  MonotonicInstant base_monotonic_{};
};

}  // namespace gpsclock
