// A virtual clock for end-to-end rows: the window reads it as its local clock and sets it
// through its system clock interface, so an update moves this clock and never the
// system's. It reads CLOCK_REALTIME plus a delta that each set moves; CLOCK_MONOTONIC is
// the system's own, optionally shifted ahead (rows that must not wait out a real interval).
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

#include "clock/local_clock.h"
#include "clock/system_clock.h"

namespace gpsclock::testing {

// Instants as nanoseconds since their clock's origin, which the rows count in.
template <typename Clock>
std::int64_t ToNanos(Instant<Clock> t) {
  return t.time_since_epoch().count();
}
template <typename Clock = RealtimeClock>
Instant<Clock> FromNanos(std::int64_t ns) {
  return Instant<Clock>{Duration{ns}};
}
inline std::int64_t ReadNanos(clockid_t id) {
  timespec t{};
  ::clock_gettime(id, &t);
  return ToNanos(FromTimespec<RealtimeClock>(t));
}

class VirtualClock {
 public:
  // How far the virtual clock reads ahead of CLOCK_REALTIME.
  std::int64_t DeltaNs() const { return delta_ns_.load(); }
  int Sets() const { return sets_.load(); }
  std::int64_t MonotonicNs() const {
    return ReadNanos(CLOCK_MONOTONIC) + monotonic_shift_ns_.load();
  }
  // Steps the virtual clock by `ns`, as another program setting the clock would.
  void Step(std::int64_t ns) { delta_ns_.fetch_add(ns); }
  // Moves the monotonic reading ahead, as if that much time had passed.
  void ShiftMonotonic(std::int64_t ns) { monotonic_shift_ns_.fetch_add(ns); }

  // The clock is made to read `utc_ns` at the CLOCK_MONOTONIC reading `monotonic_ns`,
  // carried forward to now as a real setter carries it: utc + (monotonic now - monotonic).
  void SetAt(std::int64_t utc_ns, std::int64_t monotonic_ns) {
    const std::int64_t mono_now = MonotonicNs();
    const std::int64_t real_now = ReadNanos(CLOCK_REALTIME);
    delta_ns_.store(utc_ns + (mono_now - monotonic_ns) - real_now);
    sets_.fetch_add(1);
  }

 private:
  std::atomic<std::int64_t> delta_ns_{0};
  std::atomic<int> sets_{0};
  std::atomic<std::int64_t> monotonic_shift_ns_{0};
};

class VirtualLocalClock final : public LocalClock {
 public:
  explicit VirtualLocalClock(const VirtualClock& clock) : clock_(clock) {}
  RealtimeInstant Now() const override {
    return FromNanos(ReadNanos(CLOCK_REALTIME) + clock_.DeltaNs());
  }
  MonotonicInstant Monotonic() const override {
    return FromNanos<MonotonicClock>(clock_.MonotonicNs());
  }

 private:
  const VirtualClock& clock_;
};

class VirtualSystemClock final : public SystemClock {
 public:
  explicit VirtualSystemClock(VirtualClock& clock) : clock_(clock) {}
  // Validated as the real setter validates, then the virtual clock moves instead; the
  // answer comes at once.
  void SetClock(const ClockTarget& target, SetDone done) override { done(SetClock(target)); }
  Status SetClock(const ClockTarget& target) {
    if (Status valid = ValidateSystemTime(ToSystemTime(target.utc)); !valid) return valid;
    clock_.SetAt(ToNanos(target.utc), ToNanos(target.monotonic));
    return Status::Ok();
  }

 private:
  VirtualClock& clock_;
};

}  // namespace gpsclock::testing
