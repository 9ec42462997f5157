#include "clock/offset_filter.h"

#include <algorithm>

namespace gpsclock {

void OffsetFilter::Add(const FilteredFix& fix) {
  fixes_.push_back(fix);
  while (fixes_.size() > kFixes) fixes_.pop_front();
}

void OffsetFilter::DropOld(MonotonicInstant monotonic_now) {
  while (!fixes_.empty() && monotonic_now - fixes_.front().monotonic > kMaxAge) {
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
