// When the window refreshes its data boxes. A receiver at up to 10 fixes a second has each
// fix shown at once, as it comes. Above that the boxes are refreshed at most every 100 ms:
// a fix that comes sooner is held back and shown when the 100 ms are up, or replaced by a
// later one held back meanwhile, so the boxes never stay behind the receiver. The clock check
// and the offset follow every fix either way; only the boxes are paced.
//
// The fix rate is read from the fixes' own times, which do not jitter as their arrival does:
// a 10 Hz receiver's fixes are 100 ms apart however they reach the window. The pace is kept
// on the monotonic clock. Plain C++: the window's single-shot timer does the waiting.
#pragma once

#include <cstdint>
#include <optional>

#include "clock/fix_time.h"
#include "common/time.h"
#include "nmea/rmc.h"

namespace gpsclock {

class DisplayPace {
 public:
  static constexpr std::int64_t kIntervalMs = 100;

  // How long to hold back the refresh for a fix at `fix_ms` (FixTimeOfDayMs) that comes at
  // `monotonic`: 0 to refresh now. A fix at least kIntervalMs after the one shown, the same
  // fix again, or one without a readable time is shown at once; a fix sooner after the one
  // shown (above 10 a second) waits until kIntervalMs after the last refresh.
  std::int64_t HoldMs(std::optional<std::int64_t> fix_ms, MonotonicInstant monotonic) const;
  // The boxes now show the fix at `fix_ms`, refreshed at `monotonic`.
  void Shown(std::optional<std::int64_t> fix_ms, MonotonicInstant monotonic);

 private:
  std::optional<MonotonicInstant> last_refresh_;
  std::optional<std::int64_t> shown_fix_ms_;
};

}  // namespace gpsclock
