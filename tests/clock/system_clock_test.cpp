#include "clock/system_clock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "clock/fake_clock.h"
#include "clock_test_support.h"
#include "support/instants.h"
#include "support/test_env.h"

namespace gpsclock {
namespace {

using testing::Utc;

// The accepted years, 1601 to 30827, are those of a Windows SYSTEMTIME. Rows sit on both sides of
// each limit, and 1900 against 2000 covers the century rule: a year divisible by 100 is a leap
// year only if 400 divides it too. A leap second, 23:59:60, is refused.
TEST(CalendarErrorTest, RefusesWhatWindowsRefuses) {
  enum Outcome { kValid, kRefused };
  struct Row {
    const char* name;
    SystemTime t;
    Outcome outcome;
  };
  const Row rows[] = {
      {"29 February of a leap year", Utc(2024, 2, 29), kValid},
      {"29 February 2000", Utc(2000, 2, 29), kValid},
      {"first moment of 1601", Utc(1601, 1, 1), kValid},
      {"last moment of 30827", Utc(30827, 12, 31, 23, 59, 59, 999), kValid},
      {"30 April", Utc(2024, 4, 30), kValid},
      {"29 February 2023", Utc(2023, 2, 29), kRefused},
      {"29 February 1900", Utc(1900, 2, 29), kRefused},
      {"31 April", Utc(2024, 4, 31), kRefused},
      {"31 June", Utc(2024, 6, 31), kRefused},
      {"32 January", Utc(2024, 1, 32), kRefused},
      {"day 0", Utc(2024, 1, 0), kRefused},
      {"month 0", Utc(2024, 0, 1), kRefused},
      {"month 13", Utc(2024, 13, 1), kRefused},
      {"month 24", Utc(2000, 24, 21), kRefused},
      {"hour 24", Utc(2024, 1, 1, 24), kRefused},
      {"minute 60", Utc(2024, 1, 1, 0, 60), kRefused},
      {"second 60", Utc(2024, 12, 31, 23, 59, 60), kRefused},
      {"milliseconds 1000", Utc(2024, 1, 1, 0, 0, 0, 1000), kRefused},
      {"year 1600", Utc(1600, 12, 31), kRefused},
      {"year 30828", Utc(30828, 1, 1), kRefused},
      {"year 65535", Utc(65535, 1, 1), kRefused},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Status error = CalendarError(row.t);
    EXPECT_EQ(error.ok(), row.outcome == kValid) << (error ? "" : error.error().message);
    // A Status is true when it is ok, so despite the variable's name this branch runs for a
    // refused date.
    if (!error) {
      EXPECT_TRUE(error.error().Is(Errc::kBadDate));
      // The text of the refused date must appear in the message, so SystemTimeText has to cope
      // with impossible values such as month 0 or day 32.
      EXPECT_NE(error.error().message.find(SystemTimeText(row.t)), std::string::npos)
          << error.error().message;
    }
  }
}

// Both limits are whole days and inclusive. With a build on 2026-12-22 the window runs from
// 2016-12-22 to the end of 2046-12-22, so 2016-12-21 23:59:59 fails by one second. A build on 29
// February has no such day ten years earlier, and its window opens on 1 March 2014.
TEST(PlausibilityTest, WindowAroundTheBuildDate) {
  enum Outcome { kPlausible, kImplausible };
  struct Row {
    const char* name;
    CivilDate build;
    SystemTime t;
    Outcome outcome;
  };
  const CivilDate build{2026, 12, 22};
  const CivilDate leap_build{2024, 2, 29};
  const Row rows[] = {
      {"the build day", build, Utc(2026, 12, 22), kPlausible},
      {"ten years before", build, Utc(2016, 12, 22), kPlausible},
      {"a day more than ten years before", build, Utc(2016, 12, 21, 23, 59, 59), kImplausible},
      {"twenty years after", build, Utc(2046, 12, 22, 23, 59, 59), kPlausible},
      {"a day more than twenty years after", build, Utc(2046, 12, 23), kImplausible},
      {"week-number rollover, 1024 weeks back", build, Utc(2007, 5, 8), kImplausible},
      {"two-digit year 00", build, Utc(2000, 1, 1), kImplausible},
      {"two-digit year 99", build, Utc(2099, 1, 1), kImplausible},
      {"leap build day, ten years before", leap_build, Utc(2014, 3, 1), kPlausible},
      {"leap build day, just before", leap_build, Utc(2014, 2, 28), kImplausible},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Status error = PlausibilityError(row.t, row.build);
    EXPECT_EQ(error.ok(), row.outcome == kPlausible) << (error ? "" : error.error().message);
    if (!error) {
      EXPECT_TRUE(error.error().Is(Errc::kImplausibleDate));
      EXPECT_NE(error.error().message.find("implausible"), std::string::npos);
    }
  }
}

// Uses the real build date, so the rows are derived from it and keep working in later years.
// Eleven years back is always outside the ten-year limit. 31 April of the build year lies inside
// the window by its year, so the error code shows that the calendar check caught it.
TEST(ValidateSystemTimeTest, CalendarFirstThenThisBuildsWindow) {
  const CivilDate build = BuildDate();
  ASSERT_GE(build.year, 2024);
  ASSERT_GE(build.month, 1);
  ASSERT_LE(build.month, 12);
  EXPECT_TRUE(ValidateSystemTime(Utc(build.year, build.month, 1, 12)).ok());

  const Status old = ValidateSystemTime(Utc(build.year - 11, 1, 1));
  ASSERT_FALSE(old.ok());
  EXPECT_TRUE(old.error().Is(Errc::kImplausibleDate)) << old.error().message;

  const Status april = ValidateSystemTime(Utc(build.year, 4, 31));
  ASSERT_FALSE(april.ok());
  EXPECT_TRUE(april.error().Is(Errc::kBadDate)) << april.error().message;
  EXPECT_NE(april.error().message.find("no such day"), std::string::npos);
}

TEST(ToEpochSecondsTest, AgreesWithTimegm) {
  EXPECT_EQ(ToEpochSeconds(Utc(1970, 1, 1)), 0);
  EXPECT_EQ(ToEpochSeconds(Utc(2024, 12, 21, 10, 15, 42)), 1734776142);
  // The rows reach before 1970, where the count is negative, and past 32 bits: 2038-01-19 03:14:08
  // is 2^31 seconds, one more than a signed 32-bit count holds.
  const SystemTime rows[] = {Utc(1601, 1, 1), Utc(2000, 2, 29, 23, 59, 59),
                             Utc(2038, 1, 19, 3, 14, 8), Utc(2099, 12, 31, 12),
                             Utc(30827, 12, 31, 23, 59, 59)};
  for (const SystemTime& t : rows) {
    SCOPED_TRACE(SystemTimeText(t));
    std::tm tm{};
    // struct tm counts years from 1900 and months from 0.
    tm.tm_year = t.wYear - 1900;
    tm.tm_mon = t.wMonth - 1;
    tm.tm_mday = t.wDay;
    tm.tm_hour = t.wHour;
    tm.tm_min = t.wMinute;
    tm.tm_sec = t.wSecond;
    EXPECT_EQ(ToEpochSeconds(t), static_cast<std::int64_t>(::timegm(&tm)));
  }
}

RealtimeInstant Epoch(const SystemTime& t, long nanos = 0) {
  return testing::RealAt(ToEpochSeconds(t), nanos);
}

TEST(ClockTargetTest, TheTargetMovesOnWithTheMonotonicClock) {
  const ClockTarget target{Epoch(Utc(2026, 12, 22, 5, 11, 24), 412'000'000),
                           testing::MonoAt(500, 900'000'000)};
  struct Row {
    const char* name;
    MonotonicInstant monotonic_now;
    SystemTime expected;
    long nanos;
  };
  const Row rows[] = {
      {"at the target's own reading", testing::MonoAt(500, 900'000'000),
       Utc(2026, 12, 22, 5, 11, 24, 412), 412'000'000},
      {"0.2 s later, across a second", testing::MonoAt(501, 100'000'000),
       Utc(2026, 12, 22, 5, 11, 24, 612), 612'000'000},
      {"0.7 s later, into the next second", testing::MonoAt(501, 600'000'000),
       Utc(2026, 12, 22, 5, 11, 25, 112), 112'000'000},
      {"a day later", testing::MonoAt(86900, 900'000'000), Utc(2026, 12, 23, 5, 11, 24, 412),
       412'000'000},
      {"earlier", testing::MonoAt(500, 400'000'000), Utc(2026, 12, 22, 5, 11, 23, 912),
       912'000'000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RealtimeInstant at = TargetAt(target, row.monotonic_now);
    EXPECT_EQ(ToSystemTime(at), row.expected) << SystemTimeText(ToSystemTime(at));
    EXPECT_EQ(NanosPastSecond(at), row.nanos);
  }
  EXPECT_EQ(SystemTimeText(ToSystemTime(target.utc)), "2026-12-22 05:11:24.412 UTC");
}

TEST(DryRunSystemClockTest, ValidatesThenRefusesEveryChange) {
  const SystemLocalClock local;
  DryRunSystemClock dry(local);
  const CivilDate build = BuildDate();
  const MonotonicInstant now = local.Monotonic();
  const Status valid = dry.SetClock({Epoch(Utc(build.year, build.month, 1, 10, 15, 42)), now});
  ASSERT_FALSE(valid.ok());
  EXPECT_TRUE(valid.error().Is(Errc::kDryRun));
  EXPECT_EQ(valid.error().message, "dry run");
  const Status old = dry.SetClock({Epoch(Utc(build.year - 11, 1, 1)), now});
  ASSERT_FALSE(old.ok());
  EXPECT_TRUE(old.error().Is(Errc::kImplausibleDate)) << old.error().message;
}

TEST(FakeSystemClockTest, RecordsEveryTargetAndMovesTheLocalClock) {
  FakeLocalClock local;
  local.Set(testing::RealAt(1000, 5));
  local.SetMonotonic(testing::MonoAt(200));
  FakeSystemClock fake(&local);

  // Taken 0.25 s before the call: the clock is set 0.25 s further on.
  const ClockTarget first{Epoch(Utc(2024, 12, 21, 10, 15, 42), 250'000'000),
                          testing::MonoAt(199, 750'000'000)};
  EXPECT_TRUE(fake.SetClock(first).ok());
  EXPECT_EQ(WholeSeconds(local.Now()), 1734776142);
  EXPECT_EQ(NanosPastSecond(local.Now()), 500'000'000);
  EXPECT_EQ(WholeSeconds(local.Monotonic()), 200);  // a step moves the real-time clock alone

  fake.refuse_with = Error::FromErrno(EPERM, "EPERM");
  const ClockTarget second{Epoch(Utc(2025, 1, 1)), testing::MonoAt(200)};
  const Status refused = fake.SetClock(second);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().IsErrno(EPERM));
  EXPECT_EQ(WholeSeconds(local.Now()), 1734776142);

  ASSERT_EQ(fake.targets.size(), 2u);
  EXPECT_EQ(NanosPastSecond(fake.targets[0].utc), 250'000'000);
  EXPECT_EQ(WholeSeconds(fake.targets[0].monotonic), 199);
  ASSERT_EQ(fake.applied.size(), 2u);
  EXPECT_EQ(ToSystemTime(fake.applied[0]), Utc(2024, 12, 21, 10, 15, 42, 500));
  EXPECT_EQ(ToSystemTime(fake.applied[1]), Utc(2025, 1, 1));
}

}  // namespace
}  // namespace gpsclock
