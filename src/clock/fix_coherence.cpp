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
  last_disagreement_ms_.reset();
  repeats_ = 0;
  agreeing_ = 0;
  shown_.reset();
}

FixCourse FixCoherence::Check(RealtimeInstant utc, MonotonicInstant monotonic) {
  FixCourse course = FixCourse::kFirst;
  last_disagreement_ms_.reset();
  if (last_) {
    const double utc_advance = SecondsBetween(last_->utc, utc);
    const double steady_advance = SecondsBetween(last_->monotonic, monotonic);
    const double drift = kDriftRate * std::fabs(steady_advance);
    last_disagreement_ms_ = 1000.0 * std::fabs(utc_advance - steady_advance);
    last_drift_ms_ = 1000.0 * drift;
    const double bound = kJumpMs / 1000.0 + drift;
    if (utc_advance < 0) {
      course = FixCourse::kBackwards;
    } else if (utc_advance == 0 && std::fabs(steady_advance) > bound) {
      course = FixCourse::kRepeated;
    } else if (std::fabs(utc_advance - steady_advance) > bound) {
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
      if (repeats_ >= kStuckBursts &&
          SecondsBetween(repeat_since_, monotonic) >= ToSeconds(kStuck) - kJumpMs / 1000.0) {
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
