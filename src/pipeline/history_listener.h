// Fills the clock's history from what a pipeline tells, whether or not a window shows it.
#pragma once

#include <cstdint>
#include <optional>

#include "clock/history.h"
#include "clock/local_clock.h"
#include "pipeline/pipeline.h"

namespace gpsclock {

class HistoryListener final : public PipelineListener {
 public:
  // The local clock's monotonic reading places each update after the last measure.
  HistoryListener(History& history, const LocalClock& local_clock)
      : history_(history), local_clock_(local_clock) {}

  void Measured(const Measure& measure, const std::optional<FilteredOffset>& filtered) override;
  void UpdateOutcomeKnown(const UpdateOutcome& outcome) override;
  void ReceiverDelay(const StoredDelay& delay) override { history_.SetReceiverDelay(delay); }
  // chronyd's count of samples grew since the last measure: that measure was given to it.
  void ChronydState(const ChronyFeed* feed, bool in_use) override;

 private:
  History& history_;
  const LocalClock& local_clock_;
  std::uint64_t samples_sent_ = 0;
  bool measured_ = false;  // a measure came since chronyd's state was last told
};

}  // namespace gpsclock
