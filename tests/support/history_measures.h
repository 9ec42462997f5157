// Test support for the clock's history: measures and update outcomes made in one line, each
// measure some time after a start on both clocks.
#pragma once

#include <optional>

#include "clock/clock_discipline.h"
#include "clock/history.h"
#include "clock/measure.h"
#include "support/instants.h"

namespace gpsclock::testing {

// Where a row's measures start: the UTC instant of the first and the monotonic reading then.
struct HistoryStart {
  RealtimeInstant utc{};
  MonotonicInstant monotonic{};
};

// A fresh measure `after` after `start` on both clocks alike; an unusable one names no
// instant.
inline Measure HistoryMeasure(const HistoryStart& start, Duration after, double offset_ms,
                              bool usable = true) {
  Measure m;
  if (usable) {
    m.utc = start.utc + after;
  } else {
    m.usable = Error::Of(Errc::kInvalidFix, "invalid fix");
  }
  m.monotonic = start.monotonic + after;
  m.offset = Ms(offset_ms);
  m.fresh = true;
  return m;
}

inline UpdateOutcome Outcome(UpdateOutcome::Kind kind, std::optional<Errc> reason = std::nullopt) {
  UpdateOutcome o;
  o.kind = kind;
  if (reason) o.status = Error::Of(*reason, "why");
  return o;
}

}  // namespace gpsclock::testing
