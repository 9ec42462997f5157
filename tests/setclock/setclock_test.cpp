// The clock setter: its decisions on fake seams (exact arithmetic, the syslog line), the
// printing build as a table of requests, and the real build only in a child without the right.
#include "setclock/setclock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "child_process.h"

namespace gpsclock::setclock {
namespace {

using testing::NowNanos;
using testing::ProgramResult;
using testing::RunProgram;

// RunProgram starts these with execve, which does not search PATH, so the names must be full
// paths. GPSCLOCK_BIN_DIR has to be a string literal for the compiler to join it to the file name.
const std::string kPrintSetter = GPSCLOCK_BIN_DIR "/gpsclock-setclock-print";
const std::string kRealSetter = GPSCLOCK_BIN_DIR "/gpsclock-setclock";

// The rows count in nanoseconds since each clock's origin.
using Nanos = std::int64_t;
template <typename Clock>
Nanos Ns(Instant<Clock> t) {
  return t.time_since_epoch().count();
}
RealtimeInstant Real(Nanos ns) { return RealtimeInstant{Duration{ns}}; }

// Builds an expected time from calendar fields without going through ParseUtc, so the parser is
// checked against separate arithmetic. The fields are not checked: they must form a real date.
Nanos Utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, Nanos ns = 0) {
  using namespace std::chrono;
  const sys_days day{year{y} / month{mo} / std::chrono::day{d}};
  // The 64-bit factor widens the product before it can overflow: the end of 2046 is over 2.4
  // billion seconds after 1970, more than a 32-bit int holds.
  return (day.time_since_epoch().count() * std::int64_t{86400} + h * 3600 + mi * 60 + s) *
             kNanosPerSecond +
         ns;
}

// ---- The decisions, on fake seams ----

struct Fakes {
  // The state is static and the seams' lambdas capture nothing, so a test can move a clock or
  // plant an error after Make() and the seams it already holds see the change.
  static inline Nanos monotonic = 0;
  static inline Nanos realtime = 0;
  // The errno that the fake set_realtime returns; 0 means the clock was set.
  static inline int set_error = 0;
  static inline bool input = false;
  // Times handed to set_realtime, recorded before the error is returned, so a refused attempt is
  // listed too. An empty list therefore proves that the request never got as far as the clock.
  static inline std::vector<Nanos> sets;
  static inline std::vector<std::string> log;

  static Seams Make(bool real = true) {
    sets.clear();
    log.clear();
    set_error = 0;
    input = false;
    Seams seams;
    seams.monotonic_now = [] { return MonotonicInstant{Duration{monotonic}}; };
    seams.realtime_now = [] { return Real(realtime); };
    if (real) {
      seams.set_realtime = [](RealtimeInstant utc) {
        sets.push_back(Ns(utc));
        return set_error;
      };
    }
    seams.stdin_has_input = [] { return input; };
    seams.log_change = [](const std::string& line) { log.push_back(line); };
    seams.caller_uid = 1000;
    seams.user_name = [](uid_t uid) { return uid == 1000 ? std::string("alice") : std::string(); };
    seams.build = {2026, 12, 22};
    return seams;
  }
};

Outcome RunArgs(const std::vector<std::string>& args, const Seams& seams) {
  // The views borrow the strings in `args`, which outlive the call to Run.
  std::vector<std::string_view> views(args.begin(), args.end());
  return Run(views, seams);
}

TEST(SetClockRunTest, SetsTargetPlusElapsedAndLogsOneLineNamingTheCaller) {
  Seams seams = Fakes::Make();
  // The digit separator stands where the decimal point of "12345.678901234" does. The clock is 0.4
  // s past that reading, so the time set must be 24.412345 + 0.4 = 24.812345 s, and the step from
  // a system clock at 21 s is +3.812345 s.
  Fakes::monotonic = 12345'678901234 + 400'000'000;
  Fakes::realtime = Utc(2026, 12, 22, 5, 11, 21, 0);
  const Outcome outcome = RunArgs({"2026-12-22T05:11:24.412345Z", "12345.678901234"}, seams);
  EXPECT_EQ(outcome.exit_status, kExitSet);
  EXPECT_EQ(outcome.answer, "set 2026-12-22T05:11:24.812345000Z elapsed 0.400000000 s\n");
  ASSERT_EQ(Fakes::sets.size(), 1u);
  EXPECT_EQ(Fakes::sets[0], Utc(2026, 12, 22, 5, 11, 24, 812'345'000));
  ASSERT_EQ(Fakes::log.size(), 1u);
  EXPECT_EQ(Fakes::log[0],
            "clock set to 2026-12-22T05:11:24.812345000Z (step +3.812345000 s) by uid 1000 "
            "(alice)");

  // A step back is signed, and a uid without a name still names the uid.
  seams.caller_uid = 4321;
  Fakes::log.clear();
  // The same target now lands behind the system clock: 24.812345 - 25 = -0.187655 s.
  Fakes::realtime = Utc(2026, 12, 22, 5, 11, 25, 0);
  const Outcome back = RunArgs({"2026-12-22T05:11:24.412345Z", "12345.678901234"}, seams);
  EXPECT_EQ(back.exit_status, kExitSet);
  ASSERT_EQ(Fakes::log.size(), 1u);
  EXPECT_EQ(Fakes::log[0],
            "clock set to 2026-12-22T05:11:24.812345000Z (step -0.187655000 s) by uid 4321 "
            "(no name)");
}

TEST(SetClockRunTest, TheSystemsRefusalIsAnsweredByItsErrnoNameAndNotLogged) {
  const Seams seams = Fakes::Make();
  // Equal to the reading "100" passed below, so elapsed is 0 and the request passes each check.
  // The refusal can then come from set_realtime alone.
  Fakes::monotonic = 100 * kNanosPerSecond;
  for (const int err : {EPERM, EINVAL, EACCES}) {
    SCOPED_TRACE(err);
    Fakes::set_error = err;
    Fakes::log.clear();
    const Outcome outcome = RunArgs({"2026-12-22T05:11:24.412Z", "100"}, seams);
    EXPECT_EQ(outcome.exit_status, kExitRefused);
    // The answer carries the symbolic name for the program that reads it back and the system's
    // text for a person.
    EXPECT_EQ(outcome.answer,
              std::string("refused ") + ::strerrorname_np(err) + " " + std::strerror(err) + "\n");
    EXPECT_TRUE(Fakes::log.empty());
  }
}

// The monotonic arithmetic to the nanosecond, at the edges of the 2 s window and of the
// build date's window (2026-12-22: from 2016-12-22 to 2046-12-22 inclusive).
TEST(SetClockRunTest, ElapsedAndDateWindowsToTheNanosecond) {
  struct Row {
    const char* name;
    const char* target;
    Nanos elapsed;
    const char* answer_start;  // "set" or "refused ENAME"
  };
  const Row rows[] = {
      {"no time elapsed", "2026-12-22T05:11:24.000Z", 0, "set"},
      {"exactly 2 s", "2026-12-22T05:11:24.000Z", 2 * kNanosPerSecond, "set"},
      {"2 s and 1 ns", "2026-12-22T05:11:24.000Z", 2 * kNanosPerSecond + 1, "refused EINVAL"},
      {"1 ns in the future", "2026-12-22T05:11:24.000Z", -1, "refused EINVAL"},
      {"the first day of the window", "2016-12-22T00:00:00.000Z", 0, "set"},
      {"a target the day before, landing in the window", "2016-12-21T23:59:59.000Z",
       kNanosPerSecond, "set"},
      {"the last nanosecond before the window", "2016-12-21T23:59:59.999999999Z", 0,
       "refused ERANGE"},
      {"the last day of the window", "2046-12-22T23:59:59.999999999Z", 0, "set"},
      {"a target on the last day, landing past it", "2046-12-22T23:59:59.500Z", kNanosPerSecond / 2,
       "refused ERANGE"},
      {"1024 weeks back", "2007-05-08T10:15:42.000Z", 0, "refused ERANGE"},
      {"a two-digit year 80", "2080-01-01T00:00:00.000Z", 0, "refused ERANGE"},
      // Years whose nanoseconds since 1970 an int64 does not hold: refused before any
      // arithmetic, never wrapped round into the window.
      {"2611, which wraps to 2026", "2611-07-05T00:00:00.000Z", 0, "refused ERANGE"},
      {"1443, which wraps to 2027", "1443-01-01T00:00:00.000Z", 0, "refused ERANGE"},
      {"year 0", "0000-01-01T00:00:00.000Z", 0, "refused ERANGE"},
      {"year 9999", "9999-12-31T23:59:59.999999999Z", 0, "refused ERANGE"},
      {"the first year past an int64", "2262-04-11T23:47:16.854775807Z", 0, "refused ERANGE"},
  };
  const Seams seams = Fakes::Make();
  const Nanos reading = 5000 * kNanosPerSecond;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fakes::sets.clear();
    Fakes::monotonic = reading + row.elapsed;
    const Outcome outcome = RunArgs({row.target, "5000.000000000"}, seams);
    EXPECT_EQ(outcome.answer.rfind(row.answer_start, 0), 0u) << outcome.answer;
    if (std::string_view(row.answer_start) == "set") {
      ASSERT_EQ(Fakes::sets.size(), 1u);
      EXPECT_EQ(Fakes::sets[0], Ns(*ParseUtc(row.target)) + row.elapsed);
    } else {
      EXPECT_TRUE(Fakes::sets.empty());
      EXPECT_EQ(outcome.exit_status, kExitRefused);
    }
  }
}

// The caller reads every answer back to the same code and times, never by matching text.
TEST(SetClockRunTest, EveryAnswerParsesBackToItsCode) {
  Seams seams = Fakes::Make();
  Fakes::monotonic = 100 * kNanosPerSecond + 250'000'000;
  const Outcome set = RunArgs({"2026-12-22T05:11:24.412Z", "100"}, seams);
  const Result<SetAnswer> set_answer = ParseAnswer(set.answer);
  ASSERT_TRUE(set_answer) << set_answer.error().message;
  EXPECT_FALSE(set_answer->printed);
  EXPECT_EQ(Ns(set_answer->time), Utc(2026, 12, 22, 5, 11, 24, 662'000'000));
  EXPECT_EQ(set_answer->elapsed.count(), 250'000'000);

  Fakes::set_error = EPERM;
  const Result<SetAnswer> eperm =
      ParseAnswer(RunArgs({"2026-12-22T05:11:24.412Z", "100"}, seams).answer);
  ASSERT_FALSE(eperm);
  EXPECT_TRUE(eperm.error().IsErrno(EPERM));
  EXPECT_EQ(eperm.error().message, "Operation not permitted");

  const Result<SetAnswer> stale =
      ParseAnswer(RunArgs({"2026-12-22T05:11:24.412Z", "97"}, seams).answer);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().IsErrno(EINVAL));
  const Result<SetAnswer> far =
      ParseAnswer(RunArgs({"2050-01-01T00:00:00.000Z", "100"}, seams).answer);
  ASSERT_FALSE(far);
  EXPECT_TRUE(far.error().IsErrno(ERANGE));
  const Result<SetAnswer> usage = ParseAnswer(RunArgs({"--now"}, seams).answer);
  ASSERT_FALSE(usage);
  EXPECT_TRUE(usage.error().IsErrno(EINVAL));

  const Result<SetAnswer> printed =
      ParseAnswer(RunArgs({"2026-12-22T05:11:24.412Z", "100"}, Fakes::Make(false)).answer);
  ASSERT_TRUE(printed);
  EXPECT_TRUE(printed->printed);

  for (const char* odd : {"", "set\n", "refused\n", "refused ENOSUCH reason\n", "okay\n",
                          "set 2026-12-22T05:11:24.412Z elapsed 0.1 s",
                          "set 2026-12-22T05:11:24.412Z elapsed 0.1 s extra\n",
                          "set 2026-12-22T05:11:24.412Z after 0.1 s\n"}) {
    SCOPED_TRACE(odd);
    const Result<SetAnswer> a = ParseAnswer(odd);
    ASSERT_FALSE(a);
    EXPECT_TRUE(a.error().Is(Errc::kBadValue));
  }
}

TEST(SetClockRunTest, ParsesEveryDecimalToTheNanosecond) {
  EXPECT_EQ(Ns(*ParseUtc("2026-12-22T05:11:24.412Z")), Utc(2026, 12, 22, 5, 11, 24, 412'000'000));
  EXPECT_EQ(Ns(*ParseUtc("2026-12-22T05:11:24.000000001Z")), Utc(2026, 12, 22, 5, 11, 24, 1));
  EXPECT_EQ(Ns(*ParseUtc("2024-02-29T23:59:59.999999Z")),
            Utc(2024, 2, 29, 23, 59, 59, 999'999'000));
  EXPECT_EQ(Ns(*ParseMonotonic("0")), 0);
  EXPECT_EQ(Ns(*ParseMonotonic("12345.678901234")), 12345'678901234);
  EXPECT_EQ(Ns(*ParseMonotonic("999999999.5")), 999'999'999'500'000'000);
  EXPECT_EQ(UtcText(Real(Utc(2026, 12, 22, 5, 11, 24, 412'000'000))),
            "2026-12-22T05:11:24.412000000Z");
  EXPECT_EQ(SecondsText(Duration{-2'000'000'001}), "-2.000000001");
}

// ---- The printing build, as a table ----

// The monotonic reading `ago` nanoseconds back, as the window would write it.
std::string MonotonicAgo(Nanos ago) {
  return SecondsText(Duration{NowNanos(CLOCK_MONOTONIC) - ago});
}

// Splits "print TIME elapsed E s\n" into the final time and elapsed nanoseconds.
bool ParsePrintAnswer(const std::string& answer, Nanos* final_time, Nanos* elapsed) {
  char time_text[64] = {}, elapsed_text[64] = {};
  if (std::sscanf(answer.c_str(), "print %63s elapsed %63s s\n", time_text, elapsed_text) != 2) {
    return false;
  }
  const auto t = ParseUtc(time_text);
  const auto e = ParseMonotonic(elapsed_text);
  if (!t || !e) return false;
  *final_time = Ns(*t);
  *elapsed = Ns(*e);
  return answer == "print " + UtcText(*t) + " elapsed " + SecondsText(*e) + " s\n";
}

// Years are relative to the build date so that each row stays on its intended side of the date
// window in later builds.
std::string Year(int offset) { return std::to_string(BuildDate().year + offset); }

// A leap year inside the build date's window.
int LeapYearInWindow() {
  // A 2026 build gives 2028. Even across 2100, which is not a leap year, the next one is at most
  // eight years away, well inside the 20 years allowed.
  int y = BuildDate().year + 1;
  while (!std::chrono::year{y}.is_leap()) ++y;
  return y;
}

TEST(SetClockPrintTest, GoodRequestsGiveTargetPlusElapsed) {
  struct Row {
    const char* name;
    std::string target;
    Nanos ago;  // how old the monotonic reading is
    bool whole_seconds_reading = false;
  };
  const std::string y = Year(0);
  const Row rows[] = {
      {"milliseconds", y + "-06-15T12:00:00.412Z", 500'000'000},
      {"microseconds", y + "-06-15T12:00:00.412345Z", 100'000'000},
      {"nanoseconds", y + "-06-15T12:00:00.412345678Z", 0},
      {"just before midnight, into the next day", y + "-06-15T23:59:59.900Z", 300'000'000},
      {"a reading in whole seconds", y + "-01-01T00:00:00.000Z", 0, true},
      {"29 February", std::to_string(LeapYearInWindow()) + "-02-29T10:15:42.000Z", 0},
      {"nearly 2 s old", y + "-06-15T12:00:00.000Z", 1'900'000'000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Nanos reading = NowNanos(CLOCK_MONOTONIC) - row.ago;
    const std::string reading_text = row.whole_seconds_reading
                                         ? std::to_string(reading / kNanosPerSecond)
                                         : SecondsText(Duration{reading});
    const Nanos given = Ns(*ParseMonotonic(reading_text));
    const ProgramResult r = RunProgram(kPrintSetter, {row.target, reading_text});
    EXPECT_EQ(r.exit_status, kExitSet) << r.out << r.err;
    Nanos final_time = 0, elapsed = 0;
    ASSERT_TRUE(ParsePrintAnswer(r.out, &final_time, &elapsed)) << r.out;
    EXPECT_EQ(final_time, Ns(*ParseUtc(row.target)) + elapsed);
    // The setter's own reading comes after ours: elapsed covers the given age and a spawn.
    const Nanos now = NowNanos(CLOCK_MONOTONIC);
    EXPECT_GE(elapsed, row.ago);
    EXPECT_LE(given + elapsed, now);
    EXPECT_EQ(r.err, "");
  }
}

TEST(SetClockPrintTest, EveryMalformedOrOutOfRangeRequestIsRefusedWithItsErrno) {
  struct Row {
    const char* name;
    std::string target;
    std::string reading;  // or @recent (0.1 s old), @future (1 s ahead), @stale (2.5 s old)
    const char* answer_start;
  };
  const std::string y = Year(0);
  const std::string good = y + "-06-15T12:00:00.412Z";
  const Row rows[] = {
      {"no decimals", y + "-06-15T12:00:00Z", "@recent", "refused EINVAL target"},
      {"two decimals", y + "-06-15T12:00:00.41Z", "@recent", "refused EINVAL target"},
      {"ten decimals", y + "-06-15T12:00:00.4123456789Z", "@recent", "refused EINVAL target"},
      {"no Z", y + "-06-15T12:00:00.412", "@recent", "refused EINVAL target"},
      {"lower-case z", y + "-06-15T12:00:00.412z", "@recent", "refused EINVAL target"},
      {"a zone offset", y + "-06-15T12:00:00.412+00:00", "@recent", "refused EINVAL target"},
      {"a blank for T", y + "-06-15 12:00:00.412Z", "@recent", "refused EINVAL target"},
      {"lower-case t", y + "-06-15t12:00:00.412Z", "@recent", "refused EINVAL target"},
      {"a comma for the point", y + "-06-15T12:00:00,412Z", "@recent", "refused EINVAL target"},
      {"a sign in a field", y + "-06-+5T12:00:00.412Z", "@recent", "refused EINVAL target"},
      {"a five-digit year", "1" + y + "-06-15T12:00:00.412Z", "@recent", "refused EINVAL target"},
      {"a two-digit year", y.substr(2) + "-06-15T12:00:00.412Z", "@recent",
       "refused EINVAL target"},
      {"empty", "", "@recent", "refused EINVAL target"},
      {"a second line inside", good + "\nset " + good, "@recent", "refused EINVAL target"},
      {"100,000 digits", std::string(100000, '9'), "@recent", "refused EINVAL target"},
      {"a letter in the decimals", y + "-06-15T12:00:00.41aZ", "@recent", "refused EINVAL target"},
      {"31 April", y + "-04-31T12:00:00.412Z", "@recent", "refused EINVAL target"},
      {"29 February 2100", "2100-02-29T12:00:00.412Z", "@recent", "refused EINVAL target"},
      {"month 0", y + "-00-15T12:00:00.412Z", "@recent", "refused EINVAL target"},
      {"month 13", y + "-13-15T12:00:00.412Z", "@recent", "refused EINVAL target"},
      {"day 0", y + "-06-00T12:00:00.412Z", "@recent", "refused EINVAL target"},
      {"hour 24", y + "-06-15T24:00:00.412Z", "@recent", "refused EINVAL target"},
      {"minute 60", y + "-06-15T12:60:00.412Z", "@recent", "refused EINVAL target"},
      {"a leap second", y + "-06-30T23:59:60.412Z", "@recent", "refused EINVAL target"},
      {"reading: empty", good, "", "refused EINVAL monotonic"},
      {"reading: a point alone", good, ".", "refused EINVAL monotonic"},
      {"reading: no whole seconds", good, ".5", "refused EINVAL monotonic"},
      {"reading: no decimals after the point", good, "5.", "refused EINVAL monotonic"},
      {"reading: ten decimals", good, "5.1234567890", "refused EINVAL monotonic"},
      {"reading: a plus sign", good, "+5.0", "refused EINVAL monotonic"},
      {"reading: an exponent", good, "5e3", "refused EINVAL monotonic"},
      {"reading: hexadecimal", good, "0x10", "refused EINVAL monotonic"},
      {"reading: a comma", good, "5,0", "refused EINVAL monotonic"},
      {"reading: a leading blank", good, " 5.0", "refused EINVAL monotonic"},
      {"reading: ten digits", good, "1234567890.0", "refused EINVAL monotonic"},
      {"reading: two points", good, "5.0.0", "refused EINVAL monotonic"},
      {"reading from the future", good, "@future", "refused EINVAL elapsed -"},
      {"reading 2.5 s old", good, "@stale", "refused EINVAL elapsed 2."},
      {"eleven years before the build", Year(-11) + "-06-15T12:00:00.412Z", "@recent",
       "refused ERANGE implausible date"},
      {"twenty-one years after the build", Year(21) + "-06-15T12:00:00.412Z", "@recent",
       "refused ERANGE implausible date"},
      {"the epoch", "1970-01-01T00:00:00.000Z", "@recent", "refused ERANGE implausible date"},
      {"2611, past an int64 of nanoseconds", "2611-07-05T00:00:00.000Z", "@recent",
       "refused ERANGE target \"2611-07-05T00:00:00.000Z\" is out of range"},
      {"1443, before an int64 of nanoseconds", "1443-01-01T00:00:00.000Z", "@recent",
       "refused ERANGE target \"1443-01-01T00:00:00.000Z\" is out of range"},
      {"year 0", "0000-01-01T00:00:00.000Z", "@recent",
       "refused ERANGE target \"0000-01-01T00:00:00.000Z\" is out of range"},
      {"year 9999, last nanosecond", "9999-12-31T23:59:59.999999999Z", "@recent",
       "refused ERANGE target \"9999-12-31T23:59:59.999999999Z\" is out of range"},
      {"1677, the last year before an int64", "1677-12-31T23:59:59.999Z", "@recent",
       "refused ERANGE target"},
      {"1678, the first year an int64 holds", "1678-01-01T00:00:00.000Z", "@recent",
       "refused ERANGE implausible date 1678-01-01T"},
      {"2261, the last year an int64 holds with room", "2261-06-15T12:00:00.412Z", "@recent",
       "refused ERANGE implausible date 2261-06-15T12:00:00."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string reading = row.reading;
    if (reading == "@recent") reading = MonotonicAgo(100'000'000);
    if (reading == "@future") reading = MonotonicAgo(-1'000'000'000);
    if (reading == "@stale") reading = MonotonicAgo(2'500'000'000);
    const ProgramResult r = RunProgram(kPrintSetter, {row.target, reading});
    EXPECT_EQ(r.exit_status, kExitRefused) << r.out << r.err;
    EXPECT_EQ(r.out.rfind(row.answer_start, 0), 0u) << r.out;
    // One short line, whatever was given.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_LT(r.out.size(), 300u);
  }
}

TEST(SetClockPrintTest, OptionsStrayArgumentsAndStandardInput) {
  const std::string good = Year(0) + "-06-15T12:00:00.412Z";
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* out_start;
  };
  // Anything that starts with a dash is taken as an option, so "-1.0" is a usage error and not a
  // bad reading. The usage rows that carry "1.0" do not depend on its age, since the arguments are
  // judged before the times. --help and --version share the exit status of a successful set.
  const Row rows[] = {
      {"no arguments", {}, kExitUsage, "refused EINVAL usage:"},
      {"a target alone", {good}, kExitUsage, "refused EINVAL usage:"},
      {"a stray third argument", {good, "1.0", "x"}, kExitUsage, "refused EINVAL usage: stray"},
      {"an unknown option", {"--now"}, kExitUsage, "refused EINVAL usage: unknown option"},
      {"an unknown short option", {"-h"}, kExitUsage, "refused EINVAL usage: unknown option"},
      {"an option before the request",
       {"--force", good, "1.0"},
       kExitUsage,
       "refused EINVAL usage: unknown option"},
      {"a negative reading", {good, "-1.0"}, kExitUsage, "refused EINVAL usage: unknown option"},
      {"--help with more", {"--help", "x"}, kExitUsage, "refused EINVAL usage:"},
      {"--version with more", {"--version", "x"}, kExitUsage, "refused EINVAL usage:"},
      {"--help", {"--help"}, kExitSet, "Usage: gpsclock-setclock TARGET MONOTONIC\n"},
      {"--version", {"--version"}, kExitSet, "gpsclock-setclock-print "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ProgramResult r = RunProgram(kPrintSetter, row.args);
    EXPECT_EQ(r.exit_status, row.status) << r.out << r.err;
    EXPECT_EQ(r.out.rfind(row.out_start, 0), 0u) << r.out;
    // A usage error also writes to standard error, pointing a person to --help.
    if (row.status == kExitUsage) {
      EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
    }
  }

  // Anything on standard input is refused; an empty one is not.
  const ProgramResult with_input =
      RunProgram(kPrintSetter, {good, MonotonicAgo(100'000'000)}, {}, "2026-01-01T00:00:00.000Z\n");
  EXPECT_EQ(with_input.exit_status, kExitRefused);
  EXPECT_EQ(with_input.out.rfind("refused EINVAL standard input", 0), 0u) << with_input.out;
  // RunProgram closes the pipe without writing, so the setter finds the end of its input at once
  // and must not take that for data.
  const ProgramResult empty_input = RunProgram(kPrintSetter, {good, MonotonicAgo(100'000'000)});
  EXPECT_EQ(empty_input.exit_status, kExitSet) << empty_input.out;
}

// A zone, a locale with a decimal comma and the preload variables change nothing: the final
// time is still target plus elapsed, in UTC, with a point.
TEST(SetClockPrintTest, TheEnvironmentIsIgnored) {
  const std::string target = Year(0) + "-06-15T12:00:00.412Z";
  const std::vector<std::string> hostile = {"TZ=CET-1", "LC_ALL=it_IT.UTF-8", "LANG=de_DE.UTF-8",
                                            "LC_NUMERIC=de_DE.UTF-8", "MALLOC_PERTURB_=85"};
  for (const auto& env : {std::vector<std::string>{}, hostile}) {
    SCOPED_TRACE(env.size());
    const ProgramResult r = RunProgram(kPrintSetter, {target, MonotonicAgo(0)}, env);
    Nanos final_time = 0, elapsed = 0;
    ASSERT_TRUE(ParsePrintAnswer(r.out, &final_time, &elapsed)) << r.out;
    EXPECT_EQ(final_time, Ns(*ParseUtc(target)) + elapsed);
  }
}

// ---- The real setter, only without the right ----

TEST(SetClockRealTest, WithoutTheRightTheSystemRefusesWithEperm) {
  // Now, as the window would send it: the clock would step by about nothing.
  const Nanos real = NowNanos(CLOCK_REALTIME);
  const Nanos mono = NowNanos(CLOCK_MONOTONIC);
  const ProgramResult r =
      RunProgram(kRealSetter, {UtcText(Real(real)), SecondsText(Duration{mono})}, {}, {},
                 testing::DropClockRightOrAbort);
  ASSERT_EQ(r.signal, 0) << "the child aborted: " << r.err;
  EXPECT_EQ(r.out, "refused EPERM Operation not permitted\n");
  EXPECT_EQ(r.exit_status, kExitRefused);
}

// The checks come before the system call: a bad request gets its own reason, not EPERM.
TEST(SetClockRealTest, ChecksComeBeforeTheSystemCall) {
  const Nanos mono = NowNanos(CLOCK_MONOTONIC);
  const ProgramResult april =
      RunProgram(kRealSetter, {Year(0) + "-04-31T10:15:42.000Z", SecondsText(Duration{mono})}, {},
                 {}, testing::DropClockRightOrAbort);
  ASSERT_EQ(april.signal, 0) << april.err;
  EXPECT_EQ(april.out.rfind("refused EINVAL target", 0), 0u) << april.out;
  const ProgramResult stale = RunProgram(
      kRealSetter,
      {UtcText(Real(NowNanos(CLOCK_REALTIME))), SecondsText(Duration{mono - 3'000'000'000})}, {},
      {}, testing::DropClockRightOrAbort);
  ASSERT_EQ(stale.signal, 0) << stale.err;
  EXPECT_EQ(stale.out.rfind("refused EINVAL elapsed", 0), 0u) << stale.out;
  const ProgramResult version =
      RunProgram(kRealSetter, {"--version"}, {}, {}, testing::DropClockRightOrAbort);
  EXPECT_EQ(version.out, "gpsclock-setclock " GPSCLOCK_VERSION "\n");
}

}  // namespace
}  // namespace gpsclock::setclock
