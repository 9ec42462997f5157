#include "clock/clock_discipline.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "clock/time_log.h"
#include "common/locale_format.h"
#include "nmea/text.h"

namespace gpsclock {
namespace {

constexpr double kDayMs = 86'400'000.0;
constexpr double kHalfDayMs = kDayMs / 2;
// Added to the two-digit year of the date text: there is no century window.
constexpr int kCentury = 2000;

int TwoDigits(std::string_view text, std::size_t at) {
  const char hi = text[at];
  const char lo = text[at + 1];
  if (hi < '0' || hi > '9' || lo < '0' || lo > '9') return -1;
  return (hi - '0') * 10 + (lo - '0');
}

UpdateOutcome Failed(Errc code, std::string reason) {
  return {UpdateOutcome::Kind::kFailed, Error::Of(code, std::move(reason))};
}

// A piece of the date text as a 16-bit integer; an unset piece reads as 0.
std::optional<std::int16_t> DatePiece(const Field& piece, int add) {
  if (!piece) return RoundToInt16(add);
  const std::optional<double> value = LocaleNumber(*piece);
  if (!value) return std::nullopt;
  return RoundToInt16(*value + add);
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

double OffsetMs(const ClockSample& sample, int gps_seconds) {
  double offset = 1000.0 * sample.pc_seconds + 1000.0 * sample.pc_fraction - 1000.0 * gps_seconds;
  // A time-of-day difference: a sample and a fix on either side of local midnight are
  // milliseconds apart, not a day.
  while (offset > kHalfDayMs) offset -= kDayMs;
  while (offset <= -kHalfDayMs) offset += kDayMs;
  return offset;
}

ClockDiscipline::ClockDiscipline(const RmcFix& fix, ClockControls& controls,
                                 SystemClock& system_clock, const LocalClock& local_clock)
    : fix_(fix), controls_(controls), system_clock_(system_clock), local_clock_(local_clock) {}

bool ClockDiscipline::ClockCheck(const ClockSample& sample) {
  const int zone_hours = controls_.OraLegale() ? 2 : 1;
  const std::optional<ClockTime> gps = ReadClockTime(fix_.GpsTime);
  if (!gps) return false;
  const int gps_seconds = 3600 * ((gps->hour + zone_hours) % 24) + 60 * gps->minute + gps->second;
  const double offset_ms = OffsetMs(sample, gps_seconds);

  // A receiver without a fix sends the time of its own clock: measured and shown, never
  // used to set the clock.
  if (std::fabs(offset_ms) > tolerance_ms_ && controls_.CAggiorna() && !fix_.RecWarn) {
    if (PerformUpdate(UpdateTrigger::kAutomatic).kind == UpdateOutcome::Kind::kFailed) {
      return false;
    }
  }
  controls_.ShowOffset(offset_ms);
  return true;
}

UpdateOutcome ClockDiscipline::PerformUpdate(UpdateTrigger trigger) {
  if (update_count_ == std::numeric_limits<std::int32_t>::max()) {
    UpdateOutcome outcome = Failed(Errc::kOverflow, "UpdateCount would overflow");
    controls_.ShowUpdateOutcome(outcome);
    return outcome;
  }
  ++update_count_;
  const std::string_view fix_date =
      trigger == UpdateTrigger::kAutomatic ? std::string_view(fix_.DateText) : std::string_view();
  UpdateOutcome outcome = AggiornaOrario(fix_.GpsTime, trigger, fix_date);
  if (outcome.kind != UpdateOutcome::Kind::kFailed) {
    controls_.SetText2(std::to_string(update_count_) + ")AGG. " + fix_.GpsTime + " Diff " +
                       controls_.LDIF());
  }
  controls_.ShowUpdateOutcome(outcome);
  return outcome;
}

UpdateOutcome ClockDiscipline::AggiornaOrario(const std::string& tempo, UpdateTrigger trigger,
                                              std::string_view fix_date) {
  const std::string date = controls_.txtDS();
  if (date.empty()) {
    return {UpdateOutcome::Kind::kSkipped, Error::Of(Errc::kNoDate, "no date shown")};
  }
  // The box still shows the previous fix's date; on the first fix of a new UTC day that
  // date would set the clock back by a day.
  if (trigger == UpdateTrigger::kAutomatic && date != fix_date) {
    return {UpdateOutcome::Kind::kSkipped,
            Error::Of(Errc::kNoDate,
                      "date shown " + date + " is not the fix's date " + std::string(fix_date))};
  }

  const TextResult<Fields> pieces = SplitFields(date, ".");
  if (!pieces) return Failed(Errc::kOverflow, "date text too long: " + date);
  if ((*pieces).size() < 3)
    return Failed(Errc::kBadValue, "date text without day, month and year: " + date);
  const Fields& p = *pieces;
  const std::optional<std::int16_t> year = DatePiece(p[2], kCentury);
  if (!year) return Failed(Errc::kBadValue, "year is no 16-bit number: " + date);
  const std::optional<std::int16_t> month = DatePiece(p[1], 0);
  if (!month) return Failed(Errc::kBadValue, "month is no 16-bit number: " + date);
  const std::optional<std::int16_t> day = DatePiece(p[0], 0);
  if (!day) return Failed(Errc::kBadValue, "day is no 16-bit number: " + date);
  const std::optional<ClockTime> time = ReadClockTime(tempo);
  if (!time) return Failed(Errc::kBadValue, "time is no time of day: " + tempo);

  // The 16-bit values go to the setter's unsigned fields bit for bit, as the system
  // interface takes them; a negative piece becomes a large one that the setter refuses.
  SystemTime utc;
  utc.wYear = static_cast<std::uint16_t>(*year);
  utc.wMonth = static_cast<std::uint16_t>(*month);
  utc.wDay = static_cast<std::uint16_t>(*day);
  utc.wHour = static_cast<std::uint16_t>(time->hour);
  utc.wMinute = static_cast<std::uint16_t>(time->minute);
  utc.wSecond = static_cast<std::uint16_t>(time->second);
  utc.wMilliseconds = 0;
  // The fields name the start of the second right now.
  Status set = CalendarError(utc);
  if (set) {
    set = system_clock_.SetClock(
        {{static_cast<time_t>(ToEpochSeconds(utc)), 0}, local_clock_.Monotonic()});
  }
  if (!set) {
    std::fprintf(stderr, "gpsclock: clock not set to %s: %s\n", SystemTimeText(utc).c_str(),
                 set.error().message.c_str());
  }

  // Read after the change, so the line carries the date the new clock shows here.
  const std::string local_date = ShortDateText(ReadLocal(local_clock_));
  if (Status logged = AppendTimeLog(kTimeLogName, local_date, tempo); !logged) {
    return {UpdateOutcome::Kind::kFailed, logged};
  }
  if (!set) return {UpdateOutcome::Kind::kRefused, set};
  return {UpdateOutcome::Kind::kSet, Status::Ok()};
}

}  // namespace gpsclock
