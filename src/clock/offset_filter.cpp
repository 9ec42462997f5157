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

Duration OffsetFilter::Spread() const {
  if (fixes_.empty()) return Duration::zero();
  const auto [lo, hi] = std::minmax_element(
      fixes_.begin(), fixes_.end(),
      [](const FilteredFix& a, const FilteredFix& b) { return a.offset < b.offset; });
  return hi->offset - lo->offset;
}

std::optional<FilteredFix> OffsetFilter::Best() const {
  std::optional<FilteredFix> best;
  for (const FilteredFix& fix : fixes_) {
    if (!best || fix.offset < best->offset) best = fix;
  }
  return best;
}

}  // namespace gpsclock
