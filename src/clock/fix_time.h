// Reading a fix's time: its time of day, the UTC instant its time and date name, whether it
// may set the clock, and, for a fix that names no day, the UTC time-of-day difference of a
// clock reading from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "clock/local_clock.h"
#include "common/error.h"
#include "nmea/rmc.h"

namespace gpsclock {

// A clock time read from text of the form hh:mm:ss (two digits each), hour below 24,
// minute and second below 60. Nothing for anything else, the empty text included.
struct ClockTime {
  int hour = 0;
  int minute = 0;
  int second = 0;
};
std::optional<ClockTime> ReadClockTime(std::string_view text);

// The fix's time of day in whole milliseconds, decimals included; nullopt when its time
// field is no time of day.
std::optional<std::int64_t> FixTimeOfDayMs(const RmcFix& fix);

// How far the time of day `later_ms` lies after `earlier_ms` (both in ms of the day, as
// FixTimeOfDayMs gives them), forwards across midnight: 0 up to a day less 1 ms.
std::int64_t TimeOfDayMsAfter(std::int64_t earlier_ms, std::int64_t later_ms);

// `realtime` minus the UTC time of day `utc_seconds_of_day` (0 to 86,400), brought into
// (-12 h, +12 h]: the offset of a fix without its own date, which
// names no day and so can never set the clock. A fix with its date is measured as the
// difference of two instants, whole days included.
Duration TimeOfDayOffset(RealtimeInstant realtime, double utc_seconds_of_day);

// The UTC instant of a fix whose time and date this very sentence supplied (TimeValid,
// DateValid): GpsTime, TimeFraction and DateText.
std::optional<RealtimeInstant> FixInstant(const RmcFix& fix);

// Why `fix` may not set the clock (Errc::kNoDate without its own date, kInvalidFix without
// status "A", with mode "N" or "E", or without its own time); ok when it may.
Status FixUsable(const RmcFix& fix);

}  // namespace gpsclock
