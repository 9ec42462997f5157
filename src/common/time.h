// The tool's one vocabulary of time: an instant of the real-time clock (the UTC time scale)
// or of the monotonic clock, and the difference of two, both in whole nanoseconds. Kernel and
// wire formats (timespec, timeval, seconds in text) convert here, at their edge. Header only:
// the clock setter uses it without linking the other rooms.
#pragma once

#include <sys/time.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>

namespace gpsclock {

// The difference of two instants, and any length of time.
using Duration = std::chrono::nanoseconds;

// The clocks an instant belongs to. Neither has now(): every reading goes through LocalClock
// (clock/local_clock.h), so that tests set the time.
struct RealtimeClock {  // CLOCK_REALTIME: UTC since the epoch, stepped by whoever sets it
  using rep = Duration::rep;
  using period = Duration::period;
  using duration = Duration;
  using time_point = std::chrono::time_point<RealtimeClock, Duration>;
  static constexpr bool is_steady = false;
};
struct MonotonicClock {  // CLOCK_MONOTONIC: never stepped, so its differences are elapsed time
  using rep = Duration::rep;
  using period = Duration::period;
  using duration = Duration;
  using time_point = std::chrono::time_point<MonotonicClock, Duration>;
  static constexpr bool is_steady = true;
};

// An instant of one clock: instants of different clocks do not mix.
template <typename Clock>
using Instant = std::chrono::time_point<Clock, Duration>;
using RealtimeInstant = Instant<RealtimeClock>;
using MonotonicInstant = Instant<MonotonicClock>;

inline constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Seconds with a fraction as a duration, to the nearest nanosecond. The fraction is rounded
// apart from the whole seconds, so that a count of seconds since the epoch keeps its
// nanoseconds (a double of nanoseconds since the epoch keeps only about a quarter of a
// microsecond).
inline Duration FromSeconds(double seconds) {
  const double whole = std::floor(seconds);
  return Duration{static_cast<std::int64_t>(whole) * kNanosPerSecond +
                  std::llround((seconds - whole) * 1e9)};
}

// A duration in seconds with a fraction: the whole seconds and the nanoseconds apart, both of
// the duration's sign, so that neither a long duration nor a short negative one loses its
// nanoseconds to the other part.
inline double ToSeconds(Duration d) {
  const std::int64_t ns = d.count();
  return static_cast<double>(ns / kNanosPerSecond) +
         static_cast<double>(ns % kNanosPerSecond) / 1e9;
}

// A duration in milliseconds with a fraction, as offsets are shown: exact to the nanosecond
// for anything under a hundred days.
inline double ToMs(Duration d) { return static_cast<double>(d.count()) / 1e6; }

// Whole milliseconds as a duration, for the settings and texts that count in them.
inline constexpr Duration FromMs(std::int64_t ms) { return std::chrono::milliseconds{ms}; }

// `t` moved by `seconds` (with a fraction), and the seconds from `from` to `to`.
template <typename Clock>
Instant<Clock> AddSeconds(Instant<Clock> t, double seconds) {
  return t + FromSeconds(seconds);
}
template <typename Clock>
double SecondsBetween(Instant<Clock> from, Instant<Clock> to) {
  return ToSeconds(to - from);
}

// The kernel's formats, at the edge where it reads or sets a clock.
template <typename Clock>
constexpr Instant<Clock> FromTimespec(const timespec& t) {
  return Instant<Clock>{std::chrono::seconds{t.tv_sec} + Duration{t.tv_nsec}};
}
template <typename Clock>
constexpr timespec ToTimespec(Instant<Clock> t) {
  const auto whole = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch());
  return {static_cast<time_t>(whole.count()),
          static_cast<long>((t.time_since_epoch() - whole).count())};
}
// Microseconds truncated, as a timeval holds them.
template <typename Clock>
constexpr timeval ToTimeval(Instant<Clock> t) {
  const auto whole = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch());
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch() - whole);
  return {static_cast<time_t>(whole.count()), static_cast<suseconds_t>(micros.count())};
}
template <typename Clock>
constexpr Instant<Clock> FromTimeval(const timeval& t) {
  return Instant<Clock>{std::chrono::seconds{t.tv_sec} + std::chrono::microseconds{t.tv_usec}};
}

// Whole seconds since the clock's origin (floored), and the nanoseconds past them.
template <typename Clock>
constexpr std::int64_t WholeSeconds(Instant<Clock> t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}
template <typename Clock>
constexpr std::int64_t NanosPastSecond(Instant<Clock> t) {
  return (t.time_since_epoch() - std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()))
      .count();
}

// A calendar date, with no time of day and no zone: not an instant.
struct CivilDate {
  int year = 0;
  int month = 0;
  int day = 0;
};

}  // namespace gpsclock
