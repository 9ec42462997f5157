#include "window/display_pace.h"

#include <algorithm>
#include <cmath>

#include "clock/clock_discipline.h"
#include "clock/local_clock.h"

namespace gpsclock {

std::int64_t DisplayPace::HoldMs(std::optional<std::int64_t> fix_ms,
                                 MonotonicInstant monotonic) const {
  if (!last_refresh_ || !fix_ms || !shown_fix_ms_ || *fix_ms == *shown_fix_ms_) return 0;
  // Forwards across midnight; a time that went back reads as far ahead and is shown.
  const std::int64_t after_shown = TimeOfDayMsAfter(*shown_fix_ms_, *fix_ms);
  if (after_shown >= kIntervalMs) return 0;
  const auto since_refresh = std::max<std::int64_t>(
      0, std::chrono::floor<std::chrono::milliseconds>(monotonic - *last_refresh_).count());
  return since_refresh >= kIntervalMs ? 0 : kIntervalMs - since_refresh;
}

void DisplayPace::Shown(std::optional<std::int64_t> fix_ms, MonotonicInstant monotonic) {
  last_refresh_ = monotonic;
  shown_fix_ms_ = fix_ms;
}

}  // namespace gpsclock
