// Measuring apart from deciding: one received sentence and its clock sample become a
// measure, the only thing the clock discipline, the chronyd feed and the delay learning take.
// A second kind of input (a pulse per second) is a new source of measures.
#pragma once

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
  RealtimeInstant utc{};  // the reference instant in UTC, when it may set the clock
  // The PC's instant of the reference: the start of the burst that carried the sentence
  // (its first byte), or the sentence's arrival when that start is not known.
  RealtimeInstant realtime{};
  MonotonicInstant monotonic{};  // the same instant on CLOCK_MONOTONIC
  // As the chunk that completed the sentence arrived: the RMC's own arrival.
  RealtimeInstant arrival_realtime{};
  MonotonicInstant arrival_monotonic{};
  // PC realtime minus the reference instant, decimals and whole days included, before the
  // delay. A fix without its own date names no day: its offset is a UTC time-of-day
  // difference within half a day, and it is never usable.
  Duration gross_offset{};
  Duration offset{};   // net of the receiver delay
  Status usable;       // ok when this measure may set the clock; else why not
  bool fresh = false;  // timed from its burst's start, seen by this connection
  bool pulse = false;  // the reference is a pulse's edge (no such source yet)
  // The zone OraLegale names (ticked: 2, else 1, hours east of UTC) and the PC's own UTC
  // offset at the sample. Neither enters the offset: when they differ the window only hints
  // at the box or the PC's zone.
  int zone_hours = 1;
  long pc_utc_offset_seconds = 0;
};

// What a measure of an RMC fix depends on beyond the fix and its sample.
struct RmcMeasureRule {
  bool summer_time = false;  // OraLegale, for the zone hint only
  Duration receiver_delay{};
};

// The measure of `fix`, checked against `sample`; nothing when its GpsTime is no clock time.
std::optional<Measure> MeasureRmc(const RmcFix& fix, const ClockSample& sample,
                                  const RmcMeasureRule& rule);

}  // namespace gpsclock
