// Test support, never linked into gpsclock: a local clock the test sets, a system clock
// setter that records every call and moves that local clock to the time it was given, a
// step detector the test triggers, and a kernel synchronisation state the test sets.
#pragma once

#include <sys/timex.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "clock/local_clock.h"
#include "clock/step_detector.h"
#include "clock/sync_state.h"
#include "clock/system_clock.h"

namespace gpsclock {

// Set* step the real-time clock alone, as a setter does; Advance lets time pass on both.
class FakeLocalClock final : public LocalClock {
 public:
  timespec Now() const override { return now_; }
  timespec Monotonic() const override { return monotonic_; }
  void Set(timespec t) { now_ = t; }
  void SetMonotonic(timespec t) { monotonic_ = t; }
  void Advance(double seconds);
  void SetEpoch(double seconds);
  // Sets the clock so that the local time (in the process's zone) reads the given values.
  void SetLocal(int year, int month, int day, int hour, int minute, int second, long nanos = 0);

 private:
  timespec now_{};
  timespec monotonic_{1000, 0};  // as after a machine's first minutes up
};

class FakeSystemClock final : public SystemClock {
 public:
  explicit FakeSystemClock(FakeLocalClock* moves = nullptr) : local_(moves) {}

  // Every target, in order, exactly as given.
  std::vector<ClockTarget> targets;
  // The time each call set (or would have set): the target at the local clock's monotonic
  // reading of the moment, or at the target's own reading without a local clock.
  std::vector<timespec> applied;
  // When set, every call is refused with this error and the local clock stays.
  std::optional<Error> refuse_with;
  // When set, a call is answered only at Answer(), as the setter program answers later.
  bool defer = false;

  // Answers at once, as the dry run does: the update then ends within the call.
  Status SetClock(const ClockTarget& target);
  void SetClock(const ClockTarget& target, SetDone done) override;
  bool Pending() const { return static_cast<bool>(pending_); }
  // Answers the deferred call as at once, at the local clock's time of now.
  void Answer();

 private:
  FakeLocalClock* local_;
  ClockTarget pending_target_;
  SetDone pending_;
};

// A step detector that reports a step when the test says so.
class FakeStepDetector final : public StepDetector {
 public:
  bool step_next = false;  // the next reading reports a step, once
  int rebases = 0;

  bool Stepped(const timespec&, const timespec&) override {
    const bool stepped = step_next;
    step_next = false;
    return stepped;
  }
  void Rebase(const timespec&, const timespec&) override { ++rebases; }
};

// The kernel's word on synchronisation, as the test sets it: synchronised by another service
// within 0.5 ms, or unsynchronised with a huge estimated error; `fail` makes it unreadable.
inline constexpr SyncReading kSyncedReading{
    .state = TIME_OK, .status = STA_PLL, .esterror_us = 500};
inline constexpr SyncReading kUnsyncedReading{
    .state = TIME_ERROR, .status = STA_UNSYNC, .esterror_us = 16'000'000};

class FakeSyncState final : public SyncStateSource {
 public:
  explicit FakeSyncState(bool synced = true)
      : reading(synced ? kSyncedReading : kUnsyncedReading) {}
  Result<SyncReading> Read() const override {
    if (fail) return Error::FromErrno(EINVAL, "ntp_adjtime");
    return reading;
  }
  SyncReading reading;
  bool fail = false;
};

}  // namespace gpsclock
