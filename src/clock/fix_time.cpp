#include "clock/fix_time.h"

#include <chrono>
#include <cmath>
#include <cstdint>

#include "clock/local_clock.h"

namespace gpsclock {
namespace {

constexpr Duration kDay = std::chrono::days{1};
constexpr Duration kHalfDay = kDay / 2;
// Added to the two-digit year of the date text: there is no century window.
constexpr int kCentury = 2000;
constexpr long kSecondsPerHour = 3600;

int TwoDigits(std::string_view text, std::size_t at) {
  const char hi = text[at];
  const char lo = text[at + 1];
  if (hi < '0' || hi > '9' || lo < '0' || lo > '9') return -1;
  return (hi - '0') * 10 + (lo - '0');
}

}  // namespace

std::optional<ClockTime> ReadClockTime(std::string_view text) {
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
  const ClockTime t{TwoDigits(text, 0), TwoDigits(text, 3), TwoDigits(text, 6)};
  if (t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59) {
    return std::nullopt;
  }
  return t;
}

Duration TimeOfDayOffset(RealtimeInstant realtime, double utc_seconds_of_day) {
  const auto into_day = realtime.time_since_epoch() -
                        std::chrono::floor<std::chrono::days>(realtime.time_since_epoch());
  Duration offset = into_day - FromSeconds(utc_seconds_of_day);
  // A time-of-day difference: a reading and a fix on either side of UTC midnight are
  // milliseconds apart, not a day.
  while (offset > kHalfDay) offset -= kDay;
  while (offset <= -kHalfDay) offset += kDay;
  return offset;
}

std::optional<std::int64_t> FixTimeOfDayMs(const RmcFix& fix) {
  if (!fix.TimeValid) return std::nullopt;
  const std::optional<ClockTime> time = ReadClockTime(fix.GpsTime);  // hh:mm:ss
  if (!time) return std::nullopt;
  return (std::int64_t{time->hour} * 3600 + time->minute * 60 + time->second) * 1000 +
         std::llround(fix.TimeFraction * 1000.0);
}

std::int64_t TimeOfDayMsAfter(std::int64_t earlier_ms, std::int64_t later_ms) {
  constexpr std::int64_t kDayMs = 86'400'000;
  return ((later_ms - earlier_ms) % kDayMs + kDayMs) % kDayMs;
}

std::optional<RealtimeInstant> FixInstant(const RmcFix& fix) {
  if (!fix.TimeValid || !fix.DateValid || fix.DateText.size() != 8) return std::nullopt;
  const std::optional<ClockTime> time = ReadClockTime(fix.GpsTime);
  if (!time) return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{year{kCentury + TwoDigits(fix.DateText, 6)},
                            month{static_cast<unsigned>(TwoDigits(fix.DateText, 3))},
                            day{static_cast<unsigned>(TwoDigits(fix.DateText, 0))}};
  if (!date.ok()) return std::nullopt;
  const std::int64_t seconds = sys_days{date}.time_since_epoch().count() * std::int64_t{86400} +
                               kSecondsPerHour * time->hour + 60 * time->minute + time->second;
  return AddSeconds(RealtimeInstant{std::chrono::seconds{seconds}}, fix.TimeFraction);
}

Status FixUsable(const RmcFix& fix) {
  if (!fix.DateValid) return Error::Of(Errc::kNoDate, "no date in this sentence");
  if (!fix.StatusValid) return Error::Of(Errc::kInvalidFix, "no status A in this sentence");
  if (!fix.ModeValid) return Error::Of(Errc::kInvalidFix, "the receiver's mode says no fix");
  if (!FixInstant(fix)) return Error::Of(Errc::kInvalidFix, "no time of day in this sentence");
  return Status::Ok();
}

}  // namespace gpsclock
