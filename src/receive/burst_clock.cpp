#include "receive/burst_clock.h"

#include <algorithm>
#include <array>

namespace gpsclock {

void BurstClock::Reset(MonotonicInstant monotonic, Duration reader_slack,
                       std::size_t max_read_bytes, double line_bytes_per_second) {
  reader_slack_ = reader_slack;
  max_read_ = max_read_bytes;
  line_bytes_per_second_ = line_bytes_per_second;
  watched_since_ = monotonic;
  last_arrival_.reset();
  current_.reset();
  burst_rate_.reset();
  burst_spoiled_ = false;
  rates_.clear();
}

std::optional<double> BurstClock::BytesPerSecond() const {
  // Asked at every chunk: the rates are sorted in place, with no allocation.
  std::array<double, kRateBursts + 1> sorted{};
  auto n = static_cast<std::size_t>(std::copy(rates_.begin(), rates_.end(), sorted.begin()) -
                                    sorted.begin());
  // The running burst's too, so that the first burst tells the rate before it ends.
  if (burst_rate_ && !burst_spoiled_) sorted[n++] = *burst_rate_;
  if (n == 0) return std::nullopt;
  std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.begin() + n);
  return sorted[n / 2];
}

void BurstClock::CloseBurstRate() {
  if (burst_rate_ && !burst_spoiled_) {
    rates_.push_back(*burst_rate_);
    if (rates_.size() > kRateBursts) rates_.pop_front();
  }
  burst_rate_.reset();
  burst_spoiled_ = false;
}

void BurstClock::Arrived(RealtimeInstant realtime, MonotonicInstant monotonic, std::size_t bytes,
                         std::uint64_t stream_end) {
  if (bytes == 0) return;
  const std::optional<double> rate = BytesPerSecond();
  const std::optional<MonotonicInstant> before = last_arrival_ ? last_arrival_ : watched_since_;
  bool starts = !current_;
  bool seen = false;
  if (before) {
    const double gap = SecondsBetween(*before, monotonic);
    // The chunk's own bytes took their time on the line before it arrived; the rest of the
    // gap the line was idle, but for what a polling reader leaves unread.
    const double slack = ToSeconds(reader_slack_);
    const double size = static_cast<double>(bytes);
    double idle_needed = ToSeconds(kUnknownRateQuiet);
    if (rate) {
      idle_needed = size / *rate + ToSeconds(kQuiet);
    } else if (line_bytes_per_second_ > 0) {
      idle_needed = std::min(idle_needed, size / line_bytes_per_second_ + ToSeconds(kQuiet));
    }
    const bool quiet = gap >= idle_needed + slack;
    starts = starts || quiet;
    seen = quiet;
  }
  last_arrival_ = monotonic;
  watched_since_.reset();
  const bool full = max_read_ != 0 && bytes >= max_read_;

  if (starts) {
    CloseBurstRate();
    // The chunk is handed over as its last byte arrives; its first came the others earlier.
    const double back = rate ? static_cast<double>(bytes - 1) / *rate : 0.0;
    current_ = Burst{.first_byte = stream_end - bytes,
                     .start_realtime = AddSeconds(realtime, -back),
                     .start_monotonic = AddSeconds(monotonic, -back),
                     .seen = seen,
                     .rate_known = rate.has_value()};
    burst_first_at_ = monotonic;
    rate_bytes_ = 0;
    pending_bytes_ = 0;
    // A full first read left bytes waiting: the span after it starts late.
    burst_spoiled_ = full;
    return;
  }

  // The chunk before this one was followed: the line was busy up to it. A reader the bytes
  // wake takes each chunk as its last byte arrives, so this one counts at once.
  const bool woken = reader_slack_ == Duration::zero();
  if (woken) pending_bytes_ += bytes;
  rate_bytes_ = pending_bytes_;
  if (rate_bytes_ > 0) {
    const double span = SecondsBetween(burst_first_at_, woken ? monotonic : *before);
    if (span >= ToSeconds(kMinRateSpan)) burst_rate_ = static_cast<double>(rate_bytes_) / span;
  }
  if (!woken) pending_bytes_ += bytes;
  if (full) burst_spoiled_ = true;
}

}  // namespace gpsclock
