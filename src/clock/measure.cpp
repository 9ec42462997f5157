#include "clock/measure.h"

#include "clock/fix_time.h"

namespace gpsclock {
namespace {

ClockSample BackDated(const ClockSample& sample, double bytes_per_second) {
  if (bytes_per_second <= 0 || sample.bytes_after_rmc == 0) return sample;
  // The read that brought the CR LF also brought what followed it, which took this long
  // on the line after the sentence had ended.
  const double late = static_cast<double>(sample.bytes_after_rmc) / bytes_per_second;
  ClockSample s = sample;
  s.realtime = AddSeconds(s.realtime, -late);
  s.monotonic = AddSeconds(s.monotonic, -late);
  s.pc_fraction -= late;
  return s;
}

}  // namespace

std::optional<Measure> MeasureRmc(const RmcFix& fix, const ClockSample& raw,
                                  const RmcMeasureRule& rule) {
  const ClockSample sample = BackDated(raw, rule.back_date_bytes_per_second);
  const std::optional<ClockTime> gps = ReadClockTime(fix.GpsTime);
  if (!gps) return std::nullopt;

  Measure measure;
  measure.source = MeasureSource::kRmc;
  // The PC's realtime clock against the instant the fix names, both in UTC: the PC's zone
  // and OraLegale take no part, and a PC a day off is a day off.
  if (const std::optional<timespec> instant = FixInstant(fix)) {
    measure.gross_offset_ms = 1000.0 * SecondsBetween(*instant, sample.realtime);
  } else {
    const double utc_seconds = 3600.0 * gps->hour + 60.0 * gps->minute + gps->second +
                               (fix.TimeValid ? fix.TimeFraction : 0.0);
    measure.gross_offset_ms = TimeOfDayOffsetMs(sample.realtime, utc_seconds);
  }
  measure.offset_ms = measure.gross_offset_ms - rule.receiver_delay_ms;
  measure.realtime = sample.realtime;
  measure.monotonic = sample.monotonic;
  measure.arrival_monotonic = raw.monotonic;
  measure.usable = FixUsable(fix);
  measure.fresh = sample.rmc_fresh;
  if (measure.usable) measure.utc = *FixInstant(fix);
  measure.zone_hours = rule.summer_time ? 2 : 1;
  measure.pc_utc_offset_seconds = sample.utc_offset_seconds;
  return measure;
}

}  // namespace gpsclock
