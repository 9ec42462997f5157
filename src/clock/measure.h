// Measuring apart from deciding: one received sentence and its clock sample become a
// measure, the only thing the clock discipline, the chronyd feed and the delay learning take.
// A second kind of input (a pulse per second) is a new source of measures.
#pragma once

#include <ctime>
#include <optional>

#include "clock/local_clock.h"
#include "common/error.h"
#include "nmea/rmc.h"

namespace gpsclock {

enum class MeasureSource {
  kRmc,  // an RMC sentence's time and date against the sample of its chunk
};

struct Measure {
  MeasureSource source = MeasureSource::kRmc;
  timespec utc{};        // the reference instant in UTC, when it may set the clock
  timespec realtime{};   // the PC's instant: CLOCK_REALTIME at the sample, back-dated
  timespec monotonic{};  // the same instant on CLOCK_MONOTONIC
  // CLOCK_MONOTONIC as the chunk arrived, before any back-dating.
  timespec arrival_monotonic{};
  // PC realtime minus the reference instant, decimals and whole days included, before the
  // delay. A fix without its own date names no day: its offset is a UTC time-of-day
  // difference within half a day, and it is never usable.
  double gross_offset_ms = 0;
  double offset_ms = 0;  // net of the receiver delay
  Status usable;         // ok when this measure may set the clock; else why not
  bool fresh = false;    // its sentence's CR LF came with the cycle's chunk
  bool pulse = false;    // the reference is a pulse's edge (no such source yet)
  // The zone OraLegale names (ticked: 2, else 1, hours east of UTC) and the PC's own UTC
  // offset at the sample. Neither enters the offset: when they differ the window only hints
  // at the box or the PC's zone.
  int zone_hours = 1;
  long pc_utc_offset_seconds = 0;
};

// What a measure of an RMC fix depends on beyond the fix and its sample.
struct RmcMeasureRule {
  bool summer_time = false;  // OraLegale, for the zone hint only
  int receiver_delay_ms = 0;
  // The line's speed in bytes per second when the chunk held what came after the sentence
  // on the line: the sample is back-dated by those bytes. 0 back-dates nothing.
  double back_date_bytes_per_second = 0;
};

// The measure of `fix`, checked against `sample`; nothing when its GpsTime is no clock time.
std::optional<Measure> MeasureRmc(const RmcFix& fix, const ClockSample& sample,
                                  const RmcMeasureRule& rule);

}  // namespace gpsclock
