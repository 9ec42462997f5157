#include "clock/fake_clock.h"

#include <cmath>

namespace gpsclock {

void FakeLocalClock::SetEpoch(double seconds) {
  const double whole = std::floor(seconds);
  long nanos = std::lround((seconds - whole) * 1e9);
  time_t secs = static_cast<time_t>(whole);
  if (nanos >= 1'000'000'000L) {
    ++secs;
    nanos -= 1'000'000'000L;
  }
  now_ = {secs, nanos};
}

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
  now_ = {std::mktime(&tm), nanos};
}

Status FakeSystemClock::SetSystemTime(const SystemTime& utc) {
  calls.push_back(utc);
  if (refuse_with) return *refuse_with;
  if (Status calendar = CalendarError(utc); !calendar) return calendar;
  if (local_ != nullptr) {
    local_->Set({static_cast<time_t>(ToEpochSeconds(utc)),
                 static_cast<long>(utc.wMilliseconds) * 1'000'000L});
  }
  return Status::Ok();
}

}  // namespace gpsclock
