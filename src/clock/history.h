// The clock's history, for the window that plots it: every measure and every update of the
// last day, keyed by the reference instant in UTC (never the PC clock, which updates step).
// It lives in memory only; a restart begins it empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "clock/clock_discipline.h"
#include "clock/delay_learner.h"
#include "clock/measure.h"

namespace gpsclock {

// One measure as kept: raw for the last ten minutes.
struct HistoryPoint {
  // The measure's reference instant; a measure without one (no usable fix) is placed on the
  // monotonic clock after the last usable measure.
  RealtimeInstant utc{};
  double offset_ms = 0;               // PC minus reference, net of the receiver delay
  std::optional<double> filtered_ms;  // the offset the decisions use, when the filter held any
  bool usable = false;                // may set the clock
  bool chronyd = false;               // given to chronyd as a sample
};

// One second of measures older than ten minutes: the extremes and the last of its usable
// ones (NaN when it had none), and how many of each kind it held.
struct HistorySecond {
  std::int64_t second = 0;  // UTC seconds since the epoch
  float offset_min = 0;
  float offset_max = 0;
  float offset_last = 0;
  float filtered_last = 0;  // NaN: no filtered offset in this second
  std::uint16_t usable = 0;
  std::uint16_t unusable = 0;
  std::uint16_t chronyd = 0;
};

// One update as kept, placed on the monotonic clock after the last usable measure.
struct HistoryUpdate {
  RealtimeInstant utc{};
  UpdateOutcome::Kind kind = UpdateOutcome::Kind::kRefused;
  std::error_code reason;  // why not set; none when set
  bool placed = true;      // false: it came before any usable measure, and has no instant
  bool DryRun() const { return reason == make_error_code(Errc::kDryRun); }
  friend bool operator==(const HistoryUpdate&, const HistoryUpdate&) = default;
};

// What a view plots: a raw measure (its extremes are its offset, counts 0 or 1) or one
// second's summary (its instant is the start of the second).
struct HistorySample {
  RealtimeInstant utc{};
  bool summary = false;
  double offset_ms = 0;  // the last usable one
  double offset_min_ms = 0;
  double offset_max_ms = 0;
  std::optional<double> filtered_ms;
  int usable = 0;
  int unusable = 0;
  int chronyd = 0;
};

// A stretch with no usable measure, from the last before it to the first after it (or to
// the reference time of now while none has come since).
struct HistoryGap {
  RealtimeInstant from{};
  RealtimeInstant to{};
};

// The allocator the history's containers count their bytes with: what it holds is measured,
// not estimated.
template <typename T>
struct CountingAllocator {
  using value_type = T;
  std::shared_ptr<std::size_t> bytes;
  explicit CountingAllocator(std::shared_ptr<std::size_t> counter) : bytes(std::move(counter)) {}
  template <typename U>
  CountingAllocator(const CountingAllocator<U>& other) : bytes(other.bytes) {}  // NOLINT
  T* allocate(std::size_t n) {
    *bytes += n * sizeof(T);
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) {
    *bytes -= n * sizeof(T);
    std::allocator<T>().deallocate(p, n);
  }
  template <typename U>
  bool operator==(const CountingAllocator<U>& other) const {
    return bytes == other.bytes;
  }
};

class History {
 public:
  // Raw measures for the last ten minutes; older ones become one summary a second, kept for
  // a day; updates for a day.
  static constexpr Duration kRawSpan = std::chrono::minutes{10};
  static constexpr Duration kDaySpan = std::chrono::hours{24};
  // No usable measure for this long is a gap (the main window calls it no data then too).
  static constexpr Duration kGap = std::chrono::seconds{3};
  // The memory bound, for a day at 25 fixes a second or any faster source: ten minutes at 25
  // a second raw (a faster source folds its older raw points into seconds sooner), a day of
  // seconds, and one update every ten seconds (the pace of automatic updates; forced ones
  // beyond that push the oldest out). With the deques' blocks and maps a day holds about
  // 3.8 MB; the bound leaves room for those and for the library's block sizes.
  static constexpr std::size_t kMaxRawPoints = 600 * 25;
  static constexpr std::size_t kMaxSeconds = 86'400 + 1;
  static constexpr std::size_t kMaxUpdates = 8'640;
  static constexpr std::size_t kMemoryBoundBytes = 4 * 1024 * 1024;

  History();

  // A measure as the pipeline told it, with its filtered offset when the filter held any. A
  // measure whose instant is before the newest one kept takes the place of those after it:
  // the history always ends at the reference's present.
  void AddMeasure(const Measure& measure, std::optional<double> filtered_ms);
  // The last measure added was given to chronyd.
  void MarkChronydSample();
  // An update's outcome, known at `monotonic_now`.
  void AddUpdate(const UpdateOutcome& outcome, MonotonicInstant monotonic_now);
  void SetReceiverDelay(const StoredDelay& delay) { delay_ = delay; }

  // The reference time at `monotonic_now`, carried from the last usable measure on the
  // monotonic clock; none before the first.
  std::optional<RealtimeInstant> ReferenceAt(MonotonicInstant monotonic_now) const;
  // The newest measure's instant; none while empty.
  std::optional<RealtimeInstant> Newest() const;

  // What lies in [from, to], oldest first.
  std::vector<HistorySample> Samples(RealtimeInstant from, RealtimeInstant to) const;
  std::vector<HistoryUpdate> Updates(RealtimeInstant from, RealtimeInstant to) const;
  // The gaps that meet [from, to]; `now` ends the last one while no usable measure came.
  std::vector<HistoryGap> Gaps(RealtimeInstant from, RealtimeInstant to, RealtimeInstant now) const;

  // The newest update, placed or not (one before the first usable measure has no place).
  const std::optional<HistoryUpdate>& LastUpdate() const { return last_update_; }
  // The filtered offset of the newest measure that had one.
  std::optional<double> FilteredNow() const;
  const std::optional<StoredDelay>& ReceiverDelay() const { return delay_; }
  // How fast the offset grew between the last two updates, in ms an hour: the filtered
  // offset once the filter holds only fixes after the earlier update, against the last one
  // before the later; none when they are too close or no measure lies between them.
  std::optional<double> DriftMsPerHour() const;

  // The bytes its containers hold now.
  std::size_t MemoryBytes() const { return *bytes_; }
  std::size_t RawCount() const { return raw_.size(); }
  std::size_t SecondCount() const { return seconds_.size(); }
  std::size_t UpdateCount() const { return updates_.size(); }
  // Measures with no usable measure before them to place them by.
  std::uint64_t Unplaced() const { return unplaced_; }

 private:
  template <typename T>
  using Deque = std::deque<T, CountingAllocator<T>>;

  // Where what lies in [from, to] is kept: seconds older than the raw points.
  struct SampleRanges {
    Deque<HistorySecond>::const_iterator seconds_begin, seconds_end;
    Deque<HistoryPoint>::const_iterator raw_begin, raw_end;
  };
  SampleRanges RangesIn(RealtimeInstant from, RealtimeInstant to) const;
  // The oldest and the newest of what lies in [from, to] that `keep` takes, none when it
  // takes nothing; the samples between are not read.
  std::optional<std::pair<HistorySample, HistorySample>> FirstAndLast(
      RealtimeInstant from, RealtimeInstant to,
      const std::function<bool(const HistorySample&)>& keep) const;

  void Append(const HistoryPoint& point);
  void DropAfter(RealtimeInstant utc);
  void Fold(const HistoryPoint& point);
  void Trim();

  std::shared_ptr<std::size_t> bytes_ = std::make_shared<std::size_t>(0);
  Deque<HistoryPoint> raw_;
  Deque<HistorySecond> seconds_;
  Deque<HistoryUpdate> updates_;
  std::optional<HistoryUpdate> last_update_;
  std::optional<StoredDelay> delay_;
  // The last usable measure: its instant and its monotonic reading.
  std::optional<RealtimeInstant> anchor_utc_;
  MonotonicInstant anchor_monotonic_{};
  bool last_added_ = false;  // the last measure told is the newest raw point
  std::uint64_t unplaced_ = 0;
};

// The samples and updates in [from, to] as CSV, one line each, oldest first: UTC in ISO form
// with milliseconds, offsets with the shortest text that reads back as the same number.
std::string HistoryCsv(const History& history, RealtimeInstant from, RealtimeInstant to);

// Why an update did not set the clock, in the window's words.
std::string UpdateReasonText(const std::error_code& reason);

// An instant as "2024-05-01T10:00:00.123Z".
std::string UtcText(RealtimeInstant utc);

}  // namespace gpsclock
