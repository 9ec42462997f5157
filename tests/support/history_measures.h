// Test support for the clock's history: instants from nanoseconds, and measures and
// update outcomes made in one line, each measure some time after a start on both clocks.
#pragma once

#include <optional>

#include "clock/clock_discipline.h"
#include "clock/history.h"
#include "clock/measure.h"

namespace gpsclock::testing {

// Nanoseconds since a clock's origin, taken as an instant of whichever clock it is given to.
struct Ts {
  UtcNs ns = 0;
  template <typename Clock>
  operator Instant<Clock>() const {  // NOLINT: converts where the clock is named
    return Instant<Clock>{Duration{ns}};
  }
};

// Where a row's measures start: the UTC instant of the first and the monotonic reading then.
struct HistoryStart {
  UtcNs utc = 0;
  UtcNs monotonic = 0;
};

// A fresh measure `after_ns` after `start` on both clocks alike; an unusable one names no
// instant.
inline Measure HistoryMeasure(const HistoryStart& start, UtcNs after_ns, double offset_ms,
                              bool usable = true) {
  Measure m;
  if (usable) {
    m.utc = Ts{start.utc + after_ns};
  } else {
    m.usable = Error::Of(Errc::kInvalidFix, "invalid fix");
  }
  m.monotonic = Ts{start.monotonic + after_ns};
  m.offset_ms = offset_ms;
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
