#include "clock/fix_coherence.h"

#include <cmath>

#include "clock/local_clock.h"

namespace gpsclock {

std::string_view IncoherenceText(Incoherence incoherence) {
  switch (incoherence) {
    case Incoherence::kStuck:
      return "stuck on one second";
    case Incoherence::kBackwards:
      return "going backwards";
    case Incoherence::kJumping:
      return "jumping";
  }
  return "incoherent";
}

void FixCoherence::Reset() {
  last_.reset();
  last_disagreement_.reset();
  repeats_ = 0;
  agreeing_ = 0;
  shown_.reset();
}

FixCourse FixCoherence::Check(RealtimeInstant utc, MonotonicInstant monotonic) {
  FixCourse course = FixCourse::kFirst;
  last_disagreement_.reset();
  if (last_) {
    const Duration utc_advance = utc - last_->utc;
    const Duration steady_advance = monotonic - last_->monotonic;
    const Duration drift = FromSeconds(kDriftRate * std::fabs(ToSeconds(steady_advance)));
    last_disagreement_ = std::chrono::abs(utc_advance - steady_advance);
    last_drift_ = drift;
    const Duration bound = kJump + drift;
    if (utc_advance < Duration::zero()) {
      course = FixCourse::kBackwards;
    } else if (utc_advance == Duration::zero() && std::chrono::abs(steady_advance) > bound) {
      course = FixCourse::kRepeated;
    } else if (*last_disagreement_ > bound) {
      course = FixCourse::kJumped;
    } else {
      course = FixCourse::kAgrees;
    }
  }

  if (course == FixCourse::kRepeated) {
    if (repeats_ == 0) repeat_since_ = last_->monotonic;
    ++repeats_;
  } else {
    repeats_ = 0;
  }
  const bool agrees = course == FixCourse::kFirst || course == FixCourse::kAgrees;
  agreeing_ = agrees ? agreeing_ + 1 : 0;
  switch (course) {
    case FixCourse::kRepeated:
      if (repeats_ >= kStuckBursts && monotonic - repeat_since_ >= kStuck - kJump) {
        shown_ = Incoherence::kStuck;
      }
      break;
    case FixCourse::kBackwards:
      shown_ = Incoherence::kBackwards;
      break;
    case FixCourse::kJumped:
      shown_ = Incoherence::kJumping;
      break;
    case FixCourse::kFirst:
    case FixCourse::kAgrees:
      if (agreeing_ >= kTrustAfterFixes) shown_.reset();
      break;
  }
  last_ = Seen{utc, monotonic};
  return course;
}

}  // namespace gpsclock
