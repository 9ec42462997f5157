#include "clock/delay_learner.h"

#include <algorithm>
#include <cmath>

#include "common/say.h"

namespace gpsclock {
namespace {

constexpr std::string_view kMeasuredText = "misurato";
constexpr std::string_view kSetText = "impostato";
constexpr std::string_view kUnlearntText = "da misurare";

}  // namespace

std::string_view DelaySourceText(DelaySource source) {
  switch (source) {
    case DelaySource::kMeasured:
      return kMeasuredText;
    case DelaySource::kSet:
      return kSetText;
    case DelaySource::kUnlearnt:
      return kUnlearntText;
  }
  return kUnlearntText;
}

std::optional<DelaySource> ReadDelaySource(std::string_view text) {
  if (text == kMeasuredText) return DelaySource::kMeasured;
  if (text == kSetText) return DelaySource::kSet;
  if (text == kUnlearntText) return DelaySource::kUnlearnt;
  return std::nullopt;
}

void DelayLearner::StartOver() {
  offsets_.clear();
  minima_.clear();
  fixes_ = 0;
}

void DelayLearner::OnClockStep() {
  synced_since_.reset();
  StartOver();
}

std::optional<LearntDelay> DelayLearner::OnFix(const LearnerFix& fix,
                                               const LearnerConditions& conditions) {
  const MonotonicInstant now = fix.monotonic;
  const bool gap = last_fix_ && now - *last_fix_ > kMaxFixGap;
  last_fix_ = now;
  const Result<SyncReading> reading = sync_.Read();
  if (gap || !reading || !IsSynchronised(*reading)) {
    synced_since_.reset();
    StartOver();
    return std::nullopt;
  }
  if (!synced_since_) synced_since_ = now;
  if (!fix.valid || conditions.auto_update || conditions.chrony_socket_in_use) {
    StartOver();
    return std::nullopt;
  }
  if (now - *synced_since_ < kSyncedFor) return std::nullopt;

  ++fixes_;
  offsets_.push_back(fix.gross_offset);
  if (offsets_.size() > kFilterLength) offsets_.pop_front();
  if (offsets_.size() < kFilterLength) return std::nullopt;
  minima_.push_back(*std::min_element(offsets_.begin(), offsets_.end()));
  if (minima_.size() > kStableMinima) minima_.pop_front();
  if (fixes_ < kMinFixes || minima_.size() < kStableMinima) return std::nullopt;
  const auto [lo, hi] = std::minmax_element(minima_.begin(), minima_.end());
  if (*hi - *lo > kStable) return std::nullopt;
  return Conclude(minima_.back());
}

std::optional<LearntDelay> DelayLearner::Conclude(Duration delay) {
  const int fixes = fixes_;
  // Whatever becomes of this value, the next one is measured afresh: the store is read at
  // most once a measurement.
  StartOver();
  const long rounded = std::lround(ToMs(delay));
  // Outside the range the store accepts it is no delay but a PC clock that is not right.
  if (rounded < kMinReceiverDelayMs || rounded > kMaxReceiverDelayMs) return std::nullopt;
  const int ms = static_cast<int>(rounded);
  // Read again now: a value set by hand since the window started wins.
  const Result<StoredDelay> stored = store_.ReadDelay();
  if (!stored) {
    Say("receiver delay not learnt: " + stored.error().message);
    return std::nullopt;
  }
  if (stored->source == DelaySource::kSet && !stored->old_meaning) return std::nullopt;
  const bool learnt_before = stored->source == DelaySource::kMeasured && !stored->old_meaning;
  // A value never learnt (none, or one kept as the starting point) is written even when it
  // comes out the same: it is learnt now.
  const bool unlearnt = stored->source == DelaySource::kUnlearnt || stored->old_meaning;
  if ((learnt_before || !unlearnt) && std::abs(ms - stored->ms) <= kRewriteAboveMs) {
    return std::nullopt;
  }
  if (const Status written = store_.WriteDelay(ms, DelaySource::kMeasured); !written) {
    Say("receiver delay not stored: " + written.error().message);
    return std::nullopt;
  }
  Say("receiver delay learnt: " + std::to_string(ms) + " ms from " + std::to_string(fixes) +
      " fixes");
  return LearntDelay{.delay_ms = ms, .fixes = fixes};
}

}  // namespace gpsclock
