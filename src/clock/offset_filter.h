// The filter against late sentences: a sentence can only arrive later than its fix, never
// earlier, so the smallest offset of the last few fixes is the one least spoilt by delays
// in the receiver, the line and the poll.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "common/time.h"

namespace gpsclock {

// One valid fix as the filter keeps it.
struct FilteredFix {
  Duration offset{};             // PC minus GPS, net of the receiver delay
  RealtimeInstant utc{};         // the UTC instant the fix names, decimals included
  MonotonicInstant monotonic{};  // CLOCK_MONOTONIC of its sample
};

class OffsetFilter {
 public:
  // Sixteen fixes at one a second: enough to catch the early one among bursts of other
  // sentences, short enough to follow a drifting PC clock.
  static constexpr std::size_t kFixes = 16;
  // A fix older than this says too little of the clock now: the elapsed time carried
  // across it on CLOCK_MONOTONIC drifts with the PC's oscillator (32 s at 100 ppm: 3 ms).
  static constexpr Duration kMaxAge = std::chrono::seconds{32};

  void Add(const FilteredFix& fix);
  // Drops the fixes sampled more than kMaxAge before `monotonic_now`.
  void DropOld(MonotonicInstant monotonic_now);
  void Clear() { fixes_.clear(); }

  std::size_t Size() const { return fixes_.size(); }
  bool Full() const { return fixes_.size() >= kFixes; }
  // The fix with the smallest offset, as a signed number (not the one nearest zero).
  std::optional<FilteredFix> Best() const;
  // The largest offset minus the smallest: how far the fixes held disagree; 0 when empty.
  Duration Spread() const;

 private:
  std::deque<FilteredFix> fixes_;
};

}  // namespace gpsclock
