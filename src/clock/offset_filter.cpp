/*
 * Keeps the latest fixes in a queue and picks the one with the smallest offset.
 */
#include "clock/offset_filter.h"

#include "clock/local_clock.h"

namespace gpsclock {

void OffsetFilter::Add(const FilteredFix& fix) {
  fixes_.push_back(fix);
  while (fixes_.size() > kFixes) fixes_.pop_front();
}

void OffsetFilter::DropOld(const timespec& monotonic_now) {
  // Stops at the first fix young enough, so fixes must be added in time order.
  while (!fixes_.empty() &&
         SecondsBetween(fixes_.front().monotonic, monotonic_now) > kMaxAgeSeconds) {
    fixes_.pop_front();
  }
}

std::optional<FilteredFix> OffsetFilter::Best() const {
  std::optional<FilteredFix> best;
  for (const FilteredFix& fix : fixes_) {
    // -3 ms beats 1 ms; on a tie the older fix stays.
    if (!best || fix.offset_ms < best->offset_ms) best = fix;
  }
  return best;
}

}  // namespace gpsclock
