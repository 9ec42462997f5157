// The local clock: one reading of the real-time clock per sample, turned into the local
// date and time and into the timer (seconds since local midnight, double precision), with
// the monotonic clock beside it to measure elapsed time across steps of the real-time one.
// Behind an interface so tests set both.
#pragma once

#include <cstddef>
#include <ctime>

#include "common/local_reading.h"

namespace gpsclock {

// The PC clock sample of one receive cycle. pc_seconds + pc_fraction is the timer reading.
struct ClockSample {
  int pc_seconds = 0;        // 3600 h + 60 m + s of the reading, 0..86399
  double pc_fraction = 0.0;  // timer minus pc_seconds
  // The reference instant: for a fresh RMC the start of the burst that carried it, else the
  // chunk's arrival. The fields above come from `realtime`.
  timespec realtime{};          // on CLOCK_REALTIME
  timespec monotonic{};         // the same instant on CLOCK_MONOTONIC
  long utc_offset_seconds = 0;  // the PC's own UTC offset at the reading (tm_gmtoff)
  // The readings as the chunk that completed the RMC arrived, one right after the other.
  timespec arrival_realtime{};
  timespec arrival_monotonic{};
  // The RMC's burst began after a quiet line this connection watched, the whole sentence
  // came in it, and its CR LF with this cycle's chunk: `realtime` is that burst's start.
  bool rmc_fresh = true;
  // `realtime` is the start of the RMC's burst, paired with the top of its fix's second.
  bool burst_timed = false;
};

class LocalClock {
 public:
  virtual ~LocalClock() = default;
  // Current time since the epoch, as CLOCK_REALTIME gives it.
  virtual timespec Now() const = 0;
  // CLOCK_MONOTONIC: never stepped, so differences of it are elapsed time.
  virtual timespec Monotonic() const = 0;
  // `t`, a reading of Now(), in the process's time zone (localtime_r); a test's clock may
  // count the conversions.
  virtual LocalReading Local(const timespec& t) const;
};

// CLOCK_REALTIME and CLOCK_MONOTONIC.
class SystemLocalClock final : public LocalClock {
 public:
  timespec Now() const override;
  timespec Monotonic() const override;
};

// The reading in the process's time zone (localtime_r).
LocalReading ToLocal(const timespec& t);
LocalReading ReadLocal(const LocalClock& clock);

// A sample in two steps: the two readings, one right after the other, then their local
// time fields. The zone conversion is most of a sample's cost; the receive cycle reads the
// clocks as each chunk arrives and converts only for a sentence it measures.
ClockSample ReadClocks(const LocalClock& clock);  // pc_seconds, pc_fraction and the offset unset
void AddLocalTime(const LocalClock& clock, ClockSample& sample);
// Both steps at once.
ClockSample TakeSample(const LocalClock& clock);

// Time arithmetic on timespec, normalised (0 <= tv_nsec < 1e9).
timespec AddSeconds(const timespec& t, double seconds);
double SecondsBetween(const timespec& from, const timespec& to);  // to - from

}  // namespace gpsclock
