// The window's own words beyond its fixed captions, in Italian, all in one place: the reason
// of a failure picked from its code (never from its English message, which goes to standard
// error), the tool tips of the status line, the offset, the port box, Agg.Auto and GpsTime.
#pragma once

#include <QString>
#include <optional>
#include <string_view>

#include "clock/chrony_feed.h"
#include "clock/clock_discipline.h"
#include "common/error.h"
#include "common/install_kind.h"
#include "common/local_reading.h"
#include "receive/data_watch.h"

namespace gpsclock {

// What the empty GpsTime box shows while no usable fix comes.
inline constexpr const char* kNoDataPlaceholder = "nessun dato";

// The reason of `error`, short, from its code alone: "prova: orologio non modificato",
// "nessuna posizione recente", "permesso negato (EACCES)".
QString ReasonText(const Error& error);

// Text2's tool tip for an update's outcome: what was set, or why not; a setter without its
// right is told how `install` gives it back.
QString OutcomeText(const UpdateOutcome& outcome, const Install& install);

// LDIF's tool tip: the filtered offset the decisions use and how many positions it is of.
QString FilteredOffsetText(const FilteredOffset& filtered);
// LDIF's tool tip once its measure is old: the local time of that measure; nothing when
// none came yet.
QString StaleOffsetText(const std::optional<LocalReading>& measured_at);

// The port box's tool tip: the device the text names now, or why it names none.
QString PortText(std::string_view port_text);

// Agg.Auto's tool tip: what went to chronyd, the last error, and whether chronyd steers the
// clock.
QString ChronydText(const ChronyFeed& feed, bool in_use);

// GpsTime's tool tip while no usable fix comes; `settings_file` is where TSpeed is set, named
// when the bytes suggest another line speed.
QString NoDataText(const NoDataReport& report, const QString& settings_file);

}  // namespace gpsclock
