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
  int pc_seconds = 0;           // 3600 h + 60 m + s of the reading, 0..86399
  double pc_fraction = 0.0;     // timer minus pc_seconds
  timespec realtime{};          // the CLOCK_REALTIME reading the fields come from
  timespec monotonic{};         // CLOCK_MONOTONIC, read right after it
  long utc_offset_seconds = 0;  // the PC's own UTC offset at the reading (tm_gmtoff)
  // Of the RMC sentence checked against the sample, as the receive cycle found it:
  bool rmc_fresh = true;            // its CR LF arrived in this cycle's chunk
  std::size_t bytes_after_rmc = 0;  // bytes of that chunk after its CR LF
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
