#include "clock/offset_filter.h"

#include <algorithm>

#include "clock/local_clock.h"

namespace gpsclock {

void OffsetFilter::Add(const FilteredFix& fix) {
  fixes_.push_back(fix);
  while (fixes_.size() > kFixes) fixes_.pop_front();
}

void OffsetFilter::DropOld(const timespec& monotonic_now) {
  while (!fixes_.empty() &&
         SecondsBetween(fixes_.front().monotonic, monotonic_now) > kMaxAgeSeconds) {
    fixes_.pop_front();
  }
}

double OffsetFilter::SpreadMs() const {
  if (fixes_.empty()) return 0;
  const auto [lo, hi] = std::minmax_element(
      fixes_.begin(), fixes_.end(),
      [](const FilteredFix& a, const FilteredFix& b) { return a.offset_ms < b.offset_ms; });
  return hi->offset_ms - lo->offset_ms;
}

std::optional<FilteredFix> OffsetFilter::Best() const {
  std::optional<FilteredFix> best;
  for (const FilteredFix& fix : fixes_) {
    if (!best || fix.offset_ms < best->offset_ms) best = fix;
  }
  return best;
}

}  // namespace gpsclock
