// The clock setter's decisions, apart from the system: it reads one request (a UTC target and
// the CLOCK_MONOTONIC reading at which it held), checks it, and answers in one line. Whatever
// touches the system (the clocks, the setter call, syslog, the user database) comes in as seams,
// so the checks are tested without the right to set the clock. No Qt, no GUI library.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/time.h"

namespace gpsclock::setclock {

// A request older than this is stale: the window computes the target at the moment it starts
// the setter, so anything beyond a process start and a little scheduling means it was kept.
inline constexpr Duration kMaxElapsed = std::chrono::seconds{2};

// A receiver that lost its almanac or rolled its week number over sends dates years off; the
// window around the build date is wide enough for a program kept in use for two decades.
inline constexpr int kPlausibleYearsBefore = 10;
inline constexpr int kPlausibleYearsAfter = 20;

// Exit statuses: the answer line says the same, so a caller may use either.
inline constexpr int kExitSet = 0;      // set (or, printing, what would be set)
inline constexpr int kExitRefused = 1;  // a check or the system refused; the line names errno
inline constexpr int kExitUsage = 2;    // an unknown option or a stray or missing argument

// The day the setter was built (UTC).
CivilDate BuildDate();

struct Request {
  RealtimeInstant target_utc{};  // the UTC time the clock should read ...
  MonotonicInstant monotonic{};  // ... when CLOCK_MONOTONIC read this
};

// "2026-12-22T05:11:24.412Z": a real UTC date and time, 3 to 9 decimals of the second, 'Z'.
// A date that does not exist (31 April, hour 24, second 60) is refused, never normalised.
Result<RealtimeInstant> ParseUtc(std::string_view text);

// "12345.678901234": seconds of CLOCK_MONOTONIC, at most 9 decimals, no sign.
Result<MonotonicInstant> ParseMonotonic(std::string_view text);

// The time to set: the target plus the monotonic time elapsed since its reading, refused when
// the elapsed time is negative or over kMaxElapsed (EINVAL) or when the result lies outside
// the build date's window (ERANGE).
Result<RealtimeInstant> FinalTime(const Request& request, MonotonicInstant monotonic_now,
                                  const CivilDate& build);

// "2026-12-22T05:11:24.412345678Z". A caller's request is UtcText(target) and
// SecondsText(CLOCK_MONOTONIC reading), both taken at the moment it starts the setter.
std::string UtcText(RealtimeInstant utc);

// "0.400123456" or "-2.000000001": seconds with nine decimals; a monotonic reading is its
// time since the clock's origin.
std::string SecondsText(Duration d);
inline std::string SecondsText(MonotonicInstant t) { return SecondsText(t.time_since_epoch()); }

// The setter's answer as its caller reads it: what was set (or, printing, would be), or the
// refusal with the errno its name stands for, so the caller decides from the code. An answer
// that is none of these is Errc::kBadValue.
struct SetAnswer {
  bool printed = false;    // gpsclock-setclock-print: nothing was set
  RealtimeInstant time{};  // the time set
  Duration elapsed{};      // since the request's monotonic reading
};
Result<SetAnswer> ParseAnswer(std::string_view line);

// The outcome of one run: the answer for standard output, a hint for standard error.
struct Outcome {
  int exit_status = kExitRefused;
  std::string answer;  // one line: "set ...", "print ...", "refused ENAME reason", or help
  std::string diagnostic;
};

// What the setter needs from the system.
struct Seams {
  MonotonicInstant (*monotonic_now)() = nullptr;
  RealtimeInstant (*realtime_now)() = nullptr;
  // Sets CLOCK_REALTIME; 0, or the errno of the refusal. Null: print what would be set.
  int (*set_realtime)(RealtimeInstant utc) = nullptr;
  // Whether anything waits on standard input; a request comes only on the command line.
  bool (*stdin_has_input)() = nullptr;
  // One line per change of the clock, for syslog.
  void (*log_change)(const std::string& line) = nullptr;
  uid_t caller_uid = 0;
  // The caller's name, asked only once the clock was set; empty when the database has none.
  std::string (*user_name)(uid_t uid) = nullptr;
  CivilDate build;
};

// Runs one request given as the arguments after the program's name.
Outcome Run(std::span<const std::string_view> args, const Seams& seams);

}  // namespace gpsclock::setclock
