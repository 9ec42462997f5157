#include "clock/local_clock.h"

namespace gpsclock {

timespec SystemLocalClock::Now() const {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

LocalReading ToLocal(const timespec& t) {
  std::tm tm{};
  const time_t secs = t.tv_sec;
  ::localtime_r(&secs, &tm);
  LocalReading r;
  r.year = tm.tm_year + 1900;
  r.month = tm.tm_mon + 1;
  r.day = tm.tm_mday;
  r.hour = tm.tm_hour;
  r.minute = tm.tm_min;
  r.second = tm.tm_sec;
  // The timer comes from the same reading as the fields, so the two never disagree by a
  // second boundary crossed between two reads.
  r.timer = 3600.0 * r.hour + 60.0 * r.minute + r.second + static_cast<double>(t.tv_nsec) / 1e9;
  return r;
}

LocalReading ReadLocal(const LocalClock& clock) { return ToLocal(clock.Now()); }

ClockSample TakeSample(const LocalClock& clock) {
  const LocalReading r = ReadLocal(clock);
  ClockSample s;
  s.pc_seconds = 3600 * r.hour + 60 * r.minute + r.second;
  s.pc_fraction = r.timer - s.pc_seconds;
  return s;
}

}  // namespace gpsclock
