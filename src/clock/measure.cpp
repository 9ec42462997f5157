#include "clock/measure.h"

#include "clock/fix_time.h"

namespace gpsclock {
namespace {

// A burst's first byte is paired with the top of the second its fix names: the receiver's
// delay is counted from there, whatever decimals its time field carries. A sentence timed
// from its own arrival keeps them.
double FractionPaired(const RmcFix& fix, const ClockSample& sample) {
  return fix.TimeValid && !sample.burst_timed ? fix.TimeFraction : 0.0;
}

}  // namespace

std::optional<Measure> MeasureRmc(const RmcFix& fix, const ClockSample& sample,
                                  const RmcMeasureRule& rule) {
  const int zone_hours = rule.summer_time ? 2 : 1;
  const std::optional<ClockTime> gps = ReadClockTime(fix.GpsTime);
  if (!gps) return std::nullopt;
  const double gps_seconds = 3600.0 * ((gps->hour + zone_hours) % 24) + 60.0 * gps->minute +
                             gps->second + FractionPaired(fix, sample);

  Measure measure;
  measure.source = MeasureSource::kRmc;
  measure.gross_offset_ms = OffsetMs(sample, gps_seconds);
  measure.offset_ms = measure.gross_offset_ms - rule.receiver_delay_ms;
  measure.realtime = sample.realtime;
  measure.monotonic = sample.monotonic;
  measure.arrival_realtime = sample.arrival_realtime;
  measure.arrival_monotonic = sample.arrival_monotonic;
  measure.usable = FixUsable(fix);
  measure.fresh = sample.rmc_fresh;
  if (measure.usable) {
    measure.utc = *FixInstant(fix);
    measure.utc.tv_nsec = 0;
    measure.utc = AddSeconds(measure.utc, FractionPaired(fix, sample));
  }
  measure.zone_hours = zone_hours;
  measure.pc_utc_offset_seconds = sample.utc_offset_seconds;
  return measure;
}

}  // namespace gpsclock
