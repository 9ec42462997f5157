#include "pipeline/history_listener.h"

namespace gpsclock {

void HistoryListener::Measured(const Measure& measure,
                               const std::optional<FilteredOffset>& filtered) {
  history_.AddMeasure(measure, filtered ? std::optional<double>(filtered->ms) : std::nullopt);
  measured_ = true;
}

void HistoryListener::UpdateOutcomeKnown(const UpdateOutcome& outcome) {
  history_.AddUpdate(outcome, local_clock_.Monotonic());
}

void HistoryListener::ChronydState(const ChronyFeed* feed, bool /*in_use*/) {
  if (feed == nullptr) {
    samples_sent_ = 0;
    measured_ = false;
    return;
  }
  const std::uint64_t sent = feed->SamplesSent();
  if (sent > samples_sent_ && measured_) history_.MarkChronydSample();
  samples_sent_ = sent;
  measured_ = false;
}

}  // namespace gpsclock
