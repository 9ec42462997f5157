// The local clock: one reading of the real-time clock per sample, turned into the local
// date and time and into the timer (seconds since local midnight, double precision), with
// the monotonic clock beside it to measure elapsed time across steps of the real-time one.
// Behind an interface so tests set both.
#pragma once

#include <cstddef>
#include <optional>

#include "common/local_reading.h"
#include "common/time.h"

namespace gpsclock {

// The PC clock sample of one receive cycle. pc_seconds + pc_fraction is the timer reading.
struct ClockSample {
  int pc_seconds = 0;        // 3600 h + 60 m + s of the reading, 0..86399
  double pc_fraction = 0.0;  // timer minus pc_seconds
  // The reference instant: for a fresh RMC the start of the burst that carried it, else the
  // chunk's arrival. The fields above come from `realtime`.
  RealtimeInstant realtime{};    // on CLOCK_REALTIME
  MonotonicInstant monotonic{};  // the same instant on CLOCK_MONOTONIC
  long utc_offset_seconds = 0;   // the PC's own UTC offset at the reading (tm_gmtoff)
  // The readings as the chunk that completed the RMC arrived, one right after the other.
  RealtimeInstant arrival_realtime{};
  MonotonicInstant arrival_monotonic{};
  // The RMC's burst began after a quiet line this connection watched, the whole sentence
  // came in it, and its CR LF with this cycle's chunk: `realtime` is that burst's start.
  bool rmc_fresh = true;
  // `realtime` is the start of the RMC's burst, paired with the top of its fix's second.
  bool burst_timed = false;
  // A receiver of several fixes a second starts a burst at each fix's own epoch: its start
  // pairs with the instant the burst's first RMC names, decimals and all, which lies this
  // many seconds before this RMC's. Unset: the top of the second, as above.
  std::optional<double> epoch_back_s{};
};

class LocalClock {
 public:
  virtual ~LocalClock() = default;
  // Current time since the epoch, as CLOCK_REALTIME gives it.
  virtual RealtimeInstant Now() const = 0;
  // CLOCK_MONOTONIC: never stepped, so differences of it are elapsed time.
  virtual MonotonicInstant Monotonic() const = 0;
  // `t`, a reading of Now(), in the process's time zone (localtime_r); a test's clock may
  // count the conversions.
  virtual LocalReading Local(RealtimeInstant t) const;
};

// CLOCK_REALTIME and CLOCK_MONOTONIC.
class SystemLocalClock final : public LocalClock {
 public:
  RealtimeInstant Now() const override;
  MonotonicInstant Monotonic() const override;
};

// The reading in the process's time zone (localtime_r).
LocalReading ToLocal(RealtimeInstant t);
LocalReading ReadLocal(const LocalClock& clock);

// A sample in two steps: the two readings, one right after the other, then their local
// time fields. The zone conversion is most of a sample's cost; the receive cycle reads the
// clocks as each chunk arrives and converts only for a sentence it measures.
ClockSample ReadClocks(const LocalClock& clock);  // pc_seconds, pc_fraction and the offset unset
void AddLocalTime(const LocalClock& clock, ClockSample& sample);
// Both steps at once.
ClockSample TakeSample(const LocalClock& clock);

}  // namespace gpsclock
