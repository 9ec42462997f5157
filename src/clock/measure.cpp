#include "clock/measure.h"

#include "clock/fix_time.h"

namespace gpsclock {
namespace {

// A burst's first byte is paired with the top of the second its fix names: the receiver's
// delay is counted from there, whatever decimals its time field carries. A sentence timed
// from its own arrival keeps them, and so does a burst of a receiver of several fixes a
// second, paired with its first fix's epoch.
double FractionPaired(const RmcFix& fix, const ClockSample& sample) {
  if (!fix.TimeValid) return 0.0;
  if (sample.burst_timed && sample.epoch_back_s) return fix.TimeFraction - *sample.epoch_back_s;
  return sample.burst_timed ? 0.0 : fix.TimeFraction;
}

}  // namespace

std::optional<Measure> MeasureRmc(const RmcFix& fix, const ClockSample& sample,
                                  const RmcMeasureRule& rule) {
  const std::optional<ClockTime> gps = ReadClockTime(fix.GpsTime);
  if (!gps) return std::nullopt;

  Measure measure;
  measure.source = MeasureSource::kRmc;
  // The PC's realtime clock against the instant the fix names, both in UTC: the PC's zone
  // and OraLegale take no part, and a PC a day off is a day off.
  std::optional<RealtimeInstant> instant = FixInstant(fix);
  if (instant) {
    *instant = std::chrono::floor<std::chrono::seconds>(*instant);
    *instant = AddSeconds(*instant, FractionPaired(fix, sample));
    measure.gross_offset = sample.realtime - *instant;
  } else {
    const double utc_seconds =
        3600.0 * gps->hour + 60.0 * gps->minute + gps->second + FractionPaired(fix, sample);
    measure.gross_offset = TimeOfDayOffset(sample.realtime, utc_seconds);
  }
  measure.offset = measure.gross_offset - rule.receiver_delay;
  measure.realtime = sample.realtime;
  measure.monotonic = sample.monotonic;
  measure.arrival_realtime = sample.arrival_realtime;
  measure.arrival_monotonic = sample.arrival_monotonic;
  measure.usable = FixUsable(fix);
  measure.fresh = sample.rmc_fresh;
  if (measure.usable) measure.utc = *instant;
  measure.zone_hours = rule.summer_time ? 2 : 1;
  measure.pc_utc_offset_seconds = sample.utc_offset_seconds;
  return measure;
}

}  // namespace gpsclock
