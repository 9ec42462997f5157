#include "clock/system_clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <tuple>

#include "clock/local_clock.h"

namespace gpsclock {
namespace {

// The range Windows' SYSTEMTIME accepts for the year.
constexpr int kMinYear = 1601;
constexpr int kMaxYear = 30827;

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1..12 because it indexes the table as month - 1; CalendarError checks the month
// before it calls this. February 1900 gives 28, February 2000 gives 29.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

std::string DateText(int year, int month, int day) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return buf;
}

Error Refusal(const char* what, const SystemTime& utc) {
  return Error::Of(Errc::kBadDate, std::string(what) + " (" + SystemTimeText(utc) + ")");
}

}  // namespace

std::string SystemTimeText(const SystemTime& utc) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u UTC", unsigned{utc.wYear},
                unsigned{utc.wMonth}, unsigned{utc.wDay}, unsigned{utc.wHour},
                unsigned{utc.wMinute}, unsigned{utc.wSecond}, unsigned{utc.wMilliseconds});
  return buf;
}

Status CalendarError(const SystemTime& utc) {
  if (utc.wYear < kMinYear || utc.wYear > kMaxYear) return Refusal("year out of range", utc);
  if (utc.wMonth < 1 || utc.wMonth > 12) return Refusal("month out of range", utc);
  if (utc.wDay < 1 || utc.wDay > DaysInMonth(utc.wYear, utc.wMonth)) {
    return Refusal("no such day in that month", utc);
  }
  if (utc.wHour > 23) return Refusal("hour out of range", utc);
  if (utc.wMinute > 59) return Refusal("minute out of range", utc);
  if (utc.wSecond > 59) return Refusal("second out of range", utc);
  if (utc.wMilliseconds > 999) return Refusal("milliseconds out of range", utc);
  return Status::Ok();
}

CivilDate BuildDate() {
  // YYYYMMDD, taken when the build was configured.
  constexpr long kDate = GPSCLOCK_BUILD_DATE;
  // 20241221 splits into 20241221 / 10000 = 2024, 202412 % 100 = 12 and 20241221 % 100 = 21.
  return {static_cast<int>(kDate / 10000), static_cast<int>(kDate / 100 % 100),
          static_cast<int>(kDate % 100)};
}

Status PlausibilityError(const SystemTime& utc, const CivilDate& build) {
  // Tuples compare year, then month, then day, and both limits are inclusive. A build date of
  // 2024-12-21 admits 2014-12-21 to 2044-12-21 and refuses 2044-12-22. A limit is only compared,
  // so 29 February in a common year does no harm.
  const auto date = std::make_tuple(int{utc.wYear}, int{utc.wMonth}, int{utc.wDay});
  const auto earliest = std::make_tuple(build.year - kPlausibleYearsBefore, build.month, build.day);
  const auto latest = std::make_tuple(build.year + kPlausibleYearsAfter, build.month, build.day);
  if (date < earliest || date > latest) {
    return Error::Of(Errc::kImplausibleDate,
                     "implausible date " + SystemTimeText(utc) + ": more than " +
                         std::to_string(kPlausibleYearsBefore) + " years before or " +
                         std::to_string(kPlausibleYearsAfter) + " years after the build date " +
                         DateText(build.year, build.month, build.day));
  }
  return Status::Ok();
}

Status ValidateSystemTime(const SystemTime& utc) {
  if (Status calendar = CalendarError(utc); !calendar) return calendar;
  return PlausibilityError(utc, BuildDate());
}

std::int64_t ToEpochSeconds(const SystemTime& utc) {
  using namespace std::chrono;
  const sys_days day{year{utc.wYear} / month{utc.wMonth} / std::chrono::day{utc.wDay}};
  // The 64-bit factor keeps the day product from overflowing; milliseconds are dropped. 1970-01-02
  // 01:00:05 gives 86400 + 3600 + 5 = 90005.
  return day.time_since_epoch().count() * std::int64_t{86400} + 3600 * utc.wHour +
         60 * utc.wMinute + utc.wSecond;
}

RealtimeInstant TargetAt(const ClockTarget& target, MonotonicInstant monotonic_now) {
  return target.utc + (monotonic_now - target.monotonic);
}

SystemTime ToSystemTime(RealtimeInstant utc) {
  using namespace std::chrono;
  const std::int64_t whole = WholeSeconds(utc);
  const sys_days day = floor<days>(sys_seconds{seconds{whole}});
  const year_month_day ymd{day};
  const std::int64_t of_day = whole - day.time_since_epoch().count() * std::int64_t{86400};
  SystemTime t;
  t.wYear = static_cast<std::uint16_t>(static_cast<int>(ymd.year()));
  t.wMonth = static_cast<std::uint16_t>(static_cast<unsigned>(ymd.month()));
  t.wDay = static_cast<std::uint16_t>(static_cast<unsigned>(ymd.day()));
  t.wHour = static_cast<std::uint16_t>(of_day / 3600);
  t.wMinute = static_cast<std::uint16_t>(of_day / 60 % 60);
  t.wSecond = static_cast<std::uint16_t>(of_day % 60);
  t.wMilliseconds = static_cast<std::uint16_t>(NanosPastSecond(utc) / 1'000'000L);
  return t;
}

Status DryRunSystemClock::SetClock(const ClockTarget& target) const {
  const MonotonicInstant now = clock_.Monotonic();
  if (Status valid = ValidateSystemTime(ToSystemTime(TargetAt(target, now))); !valid) {
    return valid;
  }
  return Error::Of(Errc::kDryRun, "dry run");
}

}  // namespace gpsclock
