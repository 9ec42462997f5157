#include "window/display_pace.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "clock/local_clock.h"

namespace gpsclock {
namespace {

constexpr std::int64_t kDayMs = 86'400'000;

int Digits2(std::string_view text, std::size_t at) {
  const char tens = text[at];
  const char ones = text[at + 1];
  if (tens < '0' || tens > '9' || ones < '0' || ones > '9') return -1;
  return (tens - '0') * 10 + (ones - '0');
}

}  // namespace

std::optional<std::int64_t> FixTimeOfDayMs(const RmcFix& fix) {
  const std::string_view text = fix.GpsTime;  // hh:mm:ss
  if (!fix.TimeValid || text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
  const int hour = Digits2(text, 0);
  const int minute = Digits2(text, 3);
  const int second = Digits2(text, 6);
  if (hour < 0 || minute < 0 || second < 0) return std::nullopt;
  return (std::int64_t{hour} * 3600 + minute * 60 + second) * 1000 +
         std::llround(fix.TimeFraction * 1000.0);
}

std::int64_t DisplayPace::HoldMs(std::optional<std::int64_t> fix_ms,
                                 const timespec& monotonic) const {
  if (!last_refresh_ || !fix_ms || !shown_fix_ms_ || *fix_ms == *shown_fix_ms_) return 0;
  // Forwards across midnight; a time that went back reads as far ahead and is shown.
  const std::int64_t after_shown = ((*fix_ms - *shown_fix_ms_) % kDayMs + kDayMs) % kDayMs;
  if (after_shown >= kIntervalMs) return 0;
  const auto since_refresh = std::max<std::int64_t>(
      0, static_cast<std::int64_t>(std::floor(SecondsBetween(*last_refresh_, monotonic) * 1000.0)));
  return since_refresh >= kIntervalMs ? 0 : kIntervalMs - since_refresh;
}

void DisplayPace::Shown(std::optional<std::int64_t> fix_ms, const timespec& monotonic) {
  last_refresh_ = monotonic;
  shown_fix_ms_ = fix_ms;
}

}  // namespace gpsclock
