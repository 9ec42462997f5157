// Test support, never linked into gpsclock: a local clock the test sets, and a system
// clock setter that records every call and moves that local clock to the time it was given.
#pragma once

#include <optional>
#include <vector>

#include "clock/local_clock.h"
#include "clock/system_clock.h"

namespace gpsclock {

class FakeLocalClock final : public LocalClock {
 public:
  timespec Now() const override { return now_; }
  void Set(timespec t) { now_ = t; }
  void SetEpoch(double seconds);
  // Sets the clock so that the local time (in the process's zone) reads the given values.
  void SetLocal(int year, int month, int day, int hour, int minute, int second, long nanos = 0);

 private:
  timespec now_{};
};

class FakeSystemClock final : public SystemClock {
 public:
  explicit FakeSystemClock(FakeLocalClock* moves = nullptr) : local_(moves) {}

  // Every call, in order, with the values exactly as given.
  std::vector<SystemTime> calls;
  // When set, every call is refused with this error and the local clock stays.
  std::optional<Error> refuse_with;

  Status SetSystemTime(const SystemTime& utc) override;

 private:
  FakeLocalClock* local_;
};

}  // namespace gpsclock
