#include "clock/fake_clock.h"

#include <ctime>
#include <utility>

namespace gpsclock {

void FakeLocalClock::SetEpoch(double seconds) { now_ = RealtimeInstant{FromSeconds(seconds)}; }

void FakeLocalClock::SetLocal(int year, int month, int day, int hour, int minute, int second,
                              long nanos) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  now_ = FromTimespec<RealtimeClock>({std::mktime(&tm), nanos});
}

void FakeLocalClock::Advance(double seconds) {
  now_ = AddSeconds(now_, seconds);
  monotonic_ = AddSeconds(monotonic_, seconds);
}

Status FakeSystemClock::SetClock(const ClockTarget& target) {
  targets.push_back(target);
  const RealtimeInstant at =
      TargetAt(target, local_ != nullptr ? local_->Monotonic() : target.monotonic);
  applied.push_back(at);
  if (refuse_with) return *refuse_with;
  if (local_ != nullptr) local_->Set(at);
  return Status::Ok();
}

void FakeSystemClock::SetClock(const ClockTarget& target, SetDone done) {
  if (!defer) {
    done(SetClock(target));
    return;
  }
  pending_target_ = target;
  pending_ = std::move(done);
}

void FakeSystemClock::Answer() {
  SetDone done = std::move(pending_);
  // Cleared before the callback runs, so a new deferred call made from it is kept.
  pending_ = nullptr;
  if (done) done(SetClock(pending_target_));
}

}  // namespace gpsclock
