#include "clock/local_clock.h"

#include <ctime>

namespace gpsclock {

RealtimeInstant SystemLocalClock::Now() const {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return FromTimespec<RealtimeClock>(t);
}

MonotonicInstant SystemLocalClock::Monotonic() const {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return FromTimespec<MonotonicClock>(t);
}

LocalReading ToLocal(RealtimeInstant t) {
  std::tm tm{};
  const time_t secs = static_cast<time_t>(WholeSeconds(t));
  ::localtime_r(&secs, &tm);
  LocalReading r;
  r.year = tm.tm_year + 1900;
  r.month = tm.tm_mon + 1;
  r.day = tm.tm_mday;
  r.hour = tm.tm_hour;
  r.minute = tm.tm_min;
  r.second = tm.tm_sec;
  r.utc_offset_seconds = tm.tm_gmtoff;
  // The timer comes from the same reading as the fields, so the two never disagree by a
  // second boundary crossed between two reads.
  r.timer =
      3600.0 * r.hour + 60.0 * r.minute + r.second + static_cast<double>(NanosPastSecond(t)) / 1e9;
  return r;
}

LocalReading LocalClock::Local(RealtimeInstant t) const { return ToLocal(t); }

LocalReading ReadLocal(const LocalClock& clock) { return clock.Local(clock.Now()); }

ClockSample ReadClocks(const LocalClock& clock) {
  ClockSample s;
  s.realtime = clock.Now();
  s.monotonic = clock.Monotonic();
  s.arrival_realtime = s.realtime;
  s.arrival_monotonic = s.monotonic;
  return s;
}

void AddLocalTime(const LocalClock& clock, ClockSample& sample) {
  const LocalReading r = clock.Local(sample.realtime);
  sample.pc_seconds = 3600 * r.hour + 60 * r.minute + r.second;
  // Taking the whole seconds off the same timer keeps the sum exact to the reading: 01:00:02.25
  // gives 3602 and 0.25.
  sample.pc_fraction = r.timer - sample.pc_seconds;
  sample.utc_offset_seconds = r.utc_offset_seconds;
}

ClockSample TakeSample(const LocalClock& clock) {
  ClockSample s = ReadClocks(clock);
  AddLocalTime(clock, s);
  return s;
}

}  // namespace gpsclock
