// Setting the system clock. A target is a UTC time and the CLOCK_MONOTONIC reading at which
// it was right, so a setter applies it as late as it must without going stale. The window
// holds no right itself: its setter starts the program gpsclock-setclock and answers later,
// so the interface takes a continuation; the dry run and the test fake answer at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/error.h"
#include "common/time.h"

namespace gpsclock {

// UTC, in the layout of Windows' SYSTEMTIME. wDayOfWeek is not used.
struct SystemTime {
  std::uint16_t wYear = 0;
  std::uint16_t wMonth = 0;
  std::uint16_t wDayOfWeek = 0;
  std::uint16_t wDay = 0;
  std::uint16_t wHour = 0;
  std::uint16_t wMinute = 0;
  std::uint16_t wSecond = 0;
  std::uint16_t wMilliseconds = 0;

  friend bool operator==(const SystemTime&, const SystemTime&) = default;
};

// The UTC time that was right at the CLOCK_MONOTONIC reading `monotonic`.
struct ClockTarget {
  RealtimeInstant utc{};
  MonotonicInstant monotonic{};
};

// The time `target` names at the monotonic reading `monotonic_now`:
// utc + (monotonic_now - target.monotonic).
RealtimeInstant TargetAt(const ClockTarget& target, MonotonicInstant monotonic_now);

// The UTC fields of a time since the epoch, milliseconds truncated.
SystemTime ToSystemTime(RealtimeInstant utc);

class SystemClock {
 public:
  // Runs once with the outcome: ok when the clock was set; else why not (the system's
  // errno, or Errc::kDryRun, kBadDate, kImplausibleDate, kSetterMissing ...).
  using SetDone = std::function<void(const Status&)>;

  virtual ~SystemClock() = default;
  // Sets CLOCK_REALTIME to TargetAt(target, CLOCK_MONOTONIC when it is set), then calls
  // `done` on the caller's thread: at once, or later from its event loop.
  virtual void SetClock(const ClockTarget& target, SetDone done) = 0;
};

// Errc::kBadDate when `utc` names no real moment (a field out of range, a date that does
// not exist such as 31 April or 29 February 2023, hour 24, second 60).
Status CalendarError(const SystemTime& utc);

// The day the program was built (UTC).
CivilDate BuildDate();

// A receiver that lost its almanac or rolled its week number over sends dates years off;
// none of them may reach the system. The window around the build date is wide enough for
// a program kept in use for two decades.
inline constexpr int kPlausibleYearsBefore = 10;
inline constexpr int kPlausibleYearsAfter = 20;

// Errc::kImplausibleDate when the date of `utc` lies more than kPlausibleYearsBefore years
// before `build` or more than kPlausibleYearsAfter years after it.
Status PlausibilityError(const SystemTime& utc, const CivilDate& build);

// Why `utc` must not reach the system (a field out of range, a date that does not exist,
// a date too far from the build date to be believed); ok when it may.
Status ValidateSystemTime(const SystemTime& utc);

// "2024-12-21 10:15:42.000 UTC", for reasons and messages.
std::string SystemTimeText(const SystemTime& utc);

// Seconds since the epoch of a validated SystemTime.
std::int64_t ToEpochSeconds(const SystemTime& utc);

class LocalClock;

// gpsclock --dry-run: validates the time a target names at the local clock's monotonic
// reading of the call, then refuses every change with Errc::kDryRun ("dry run").
class DryRunSystemClock final : public SystemClock {
 public:
  explicit DryRunSystemClock(const LocalClock& clock) : clock_(clock) {}
  Status SetClock(const ClockTarget& target) const;
  void SetClock(const ClockTarget& target, SetDone done) override { done(SetClock(target)); }

 private:
  const LocalClock& clock_;
};

}  // namespace gpsclock
