#include "clock/system_clock.h"

#include <gtest/gtest.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "clock/fake_clock.h"
#include "clock_test_support.h"
#include "support/test_env.h"

namespace gpsclock {
namespace {

using testing::Utc;

TEST(CalendarErrorTest, RefusesWhatWindowsRefuses) {
  struct Row {
    const char* name;
    SystemTime t;
    bool valid;
  };
  const Row rows[] = {
      {"29 February of a leap year", Utc(2024, 2, 29), true},
      {"29 February 2000", Utc(2000, 2, 29), true},
      {"first moment of 1601", Utc(1601, 1, 1), true},
      {"last moment of 30827", Utc(30827, 12, 31, 23, 59, 59, 999), true},
      {"30 April", Utc(2024, 4, 30), true},
      {"29 February 2023", Utc(2023, 2, 29), false},
      {"29 February 1900", Utc(1900, 2, 29), false},
      {"31 April", Utc(2024, 4, 31), false},
      {"31 June", Utc(2024, 6, 31), false},
      {"32 January", Utc(2024, 1, 32), false},
      {"day 0", Utc(2024, 1, 0), false},
      {"month 0", Utc(2024, 0, 1), false},
      {"month 13", Utc(2024, 13, 1), false},
      {"month 24", Utc(2000, 24, 21), false},
      {"hour 24", Utc(2024, 1, 1, 24), false},
      {"minute 60", Utc(2024, 1, 1, 0, 60), false},
      {"second 60", Utc(2024, 12, 31, 23, 59, 60), false},
      {"milliseconds 1000", Utc(2024, 1, 1, 0, 0, 0, 1000), false},
      {"year 1600", Utc(1600, 12, 31), false},
      {"year 30828", Utc(30828, 1, 1), false},
      {"year 65535", Utc(65535, 1, 1), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Status error = CalendarError(row.t);
    EXPECT_EQ(error.ok(), row.valid) << (error ? "" : error.error().message);
    if (!error) {
      EXPECT_TRUE(error.error().Is(Errc::kBadDate));
      EXPECT_NE(error.error().message.find(SystemTimeText(row.t)), std::string::npos)
          << error.error().message;
    }
  }
}

TEST(PlausibilityTest, WindowAroundTheBuildDate) {
  struct Row {
    const char* name;
    CivilDate build;
    SystemTime t;
    bool plausible;
  };
  const CivilDate build{2026, 12, 22};
  const CivilDate leap_build{2024, 2, 29};
  const Row rows[] = {
      {"the build day", build, Utc(2026, 12, 22), true},
      {"ten years before", build, Utc(2016, 12, 22), true},
      {"a day more than ten years before", build, Utc(2016, 12, 21, 23, 59, 59), false},
      {"twenty years after", build, Utc(2046, 12, 22, 23, 59, 59), true},
      {"a day more than twenty years after", build, Utc(2046, 12, 23), false},
      {"week-number rollover, 1024 weeks back", build, Utc(2007, 5, 8), false},
      {"two-digit year 00", build, Utc(2000, 1, 1), false},
      {"two-digit year 99", build, Utc(2099, 1, 1), false},
      {"leap build day, ten years before", leap_build, Utc(2014, 3, 1), true},
      {"leap build day, just before", leap_build, Utc(2014, 2, 28), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Status error = PlausibilityError(row.t, row.build);
    EXPECT_EQ(error.ok(), row.plausible) << (error ? "" : error.error().message);
    if (!error) {
      EXPECT_TRUE(error.error().Is(Errc::kImplausibleDate));
      EXPECT_NE(error.error().message.find("implausible"), std::string::npos);
    }
  }
}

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
  const SystemTime rows[] = {Utc(1601, 1, 1), Utc(2000, 2, 29, 23, 59, 59),
                             Utc(2038, 1, 19, 3, 14, 8), Utc(2099, 12, 31, 12),
                             Utc(30827, 12, 31, 23, 59, 59)};
  for (const SystemTime& t : rows) {
    SCOPED_TRACE(SystemTimeText(t));
    std::tm tm{};
    tm.tm_year = t.wYear - 1900;
    tm.tm_mon = t.wMonth - 1;
    tm.tm_mday = t.wDay;
    tm.tm_hour = t.wHour;
    tm.tm_min = t.wMinute;
    tm.tm_sec = t.wSecond;
    EXPECT_EQ(ToEpochSeconds(t), static_cast<std::int64_t>(::timegm(&tm)));
  }
}

timespec Epoch(const SystemTime& t, long nanos = 0) {
  return {static_cast<time_t>(ToEpochSeconds(t)), nanos};
}

TEST(ClockTargetTest, TheTargetMovesOnWithTheMonotonicClock) {
  const ClockTarget target{Epoch(Utc(2026, 12, 22, 5, 11, 24), 412'000'000), {500, 900'000'000}};
  struct Row {
    const char* name;
    timespec monotonic_now;
    SystemTime expected;
    long nanos;
  };
  const Row rows[] = {
      {"at the target's own reading",
       {500, 900'000'000},
       Utc(2026, 12, 22, 5, 11, 24, 412),
       412'000'000},
      {"0.2 s later, across a second",
       {501, 100'000'000},
       Utc(2026, 12, 22, 5, 11, 24, 612),
       612'000'000},
      {"0.7 s later, into the next second",
       {501, 600'000'000},
       Utc(2026, 12, 22, 5, 11, 25, 112),
       112'000'000},
      {"a day later", {86900, 900'000'000}, Utc(2026, 12, 23, 5, 11, 24, 412), 412'000'000},
      {"earlier", {500, 400'000'000}, Utc(2026, 12, 22, 5, 11, 23, 912), 912'000'000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const timespec at = TargetAt(target, row.monotonic_now);
    EXPECT_EQ(ToSystemTime(at), row.expected) << SystemTimeText(ToSystemTime(at));
    EXPECT_EQ(at.tv_nsec, row.nanos);
  }
  EXPECT_EQ(SystemTimeText(ToSystemTime(target.utc)), "2026-12-22 05:11:24.412 UTC");
}

TEST(DryRunSystemClockTest, ValidatesThenRefusesEveryChange) {
  DryRunSystemClock dry;
  const CivilDate build = BuildDate();
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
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
  local.Set({1000, 5});
  local.SetMonotonic({200, 0});
  FakeSystemClock fake(&local);

  // Taken 0.25 s before the call: the clock is set 0.25 s further on.
  const ClockTarget first{Epoch(Utc(2024, 12, 21, 10, 15, 42), 250'000'000), {199, 750'000'000}};
  EXPECT_TRUE(fake.SetClock(first).ok());
  EXPECT_EQ(local.Now().tv_sec, 1734776142);
  EXPECT_EQ(local.Now().tv_nsec, 500'000'000);
  EXPECT_EQ(local.Monotonic().tv_sec, 200);  // a step moves the real-time clock alone

  fake.refuse_with = Error::FromErrno(EPERM, "EPERM");
  const ClockTarget second{Epoch(Utc(2025, 1, 1)), {200, 0}};
  const Status refused = fake.SetClock(second);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().IsErrno(EPERM));
  EXPECT_EQ(local.Now().tv_sec, 1734776142);

  ASSERT_EQ(fake.targets.size(), 2u);
  EXPECT_EQ(fake.targets[0].utc.tv_nsec, 250'000'000);
  EXPECT_EQ(fake.targets[0].monotonic.tv_sec, 199);
  ASSERT_EQ(fake.applied.size(), 2u);
  EXPECT_EQ(ToSystemTime(fake.applied[0]), Utc(2024, 12, 21, 10, 15, 42, 500));
  EXPECT_EQ(ToSystemTime(fake.applied[1]), Utc(2025, 1, 1));
}

// The real setter runs only in a child that has provably lost the right to set the clock.
// Exit statuses of that child:
constexpr int kChildOk = 0;
constexpr int kChildRightStillHeld = 70;  // never called the setter
constexpr int kChildDropFailed = 71;      // never called the setter
constexpr int kChildWrongAnswer = 72;
constexpr int kChildBadDate = 73;  // the test's own date did not validate

// Whether CAP_SYS_TIME is in any of this process's sets, read with the system call itself
// and with the bounding-set and ambient queries. A failed read counts as held.
bool ClockRightAnywhere() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (capget(&header, data) != 0) return true;
  const unsigned word = CAP_SYS_TIME / 32;
  const std::uint32_t bit = 1u << (CAP_SYS_TIME % 32);
  return (data[word].effective & bit) != 0 || (data[word].permitted & bit) != 0 ||
         (data[word].inheritable & bit) != 0 ||
         ::prctl(PR_CAPBSET_READ, CAP_SYS_TIME, 0, 0, 0) != 0 ||
         ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, CAP_SYS_TIME, 0, 0) > 0;
}

// The kernel's own account of this process's capability masks, from /proc.
bool ClockRightInProcStatus() {
  std::ifstream status("/proc/self/status");
  std::string line;
  bool held = false;
  while (std::getline(status, line)) {
    for (const char* key : {"CapInh:", "CapPrm:", "CapEff:", "CapBnd:", "CapAmb:"}) {
      if (line.rfind(key, 0) == 0) {
        const unsigned long long mask = std::stoull(line.substr(std::strlen(key)), nullptr, 16);
        held = held || ((mask >> CAP_SYS_TIME) & 1u) != 0;
      }
    }
  }
  return held;
}

// The check the child relies on before it calls the setter agrees with the kernel here,
// in the parent, which may hold the right (tests run as root).
TEST(ClockRightTest, TheCheckAgreesWithTheKernel) {
  ASSERT_TRUE(std::filesystem::exists("/proc/self/status"));
  EXPECT_EQ(ClockRightAnywhere(), ClockRightInProcStatus());
}

// Drops CAP_SYS_TIME from the bounding set (needs CAP_SETPCAP), then from the permitted,
// effective, inheritable and ambient sets; then reads all of them back.
int DropClockRight() {
  if (::prctl(PR_CAPBSET_READ, CAP_SYS_TIME, 0, 0, 0) == 1 &&
      ::prctl(PR_CAPBSET_DROP, CAP_SYS_TIME, 0, 0, 0) != 0) {
    std::perror("PR_CAPBSET_DROP");
    return kChildDropFailed;
  }
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  cap_t caps = cap_get_proc();
  if (caps == nullptr) return kChildDropFailed;
  const cap_value_t right[] = {CAP_SYS_TIME};
  bool ok = cap_set_flag(caps, CAP_EFFECTIVE, 1, right, CAP_CLEAR) == 0 &&
            cap_set_flag(caps, CAP_PERMITTED, 1, right, CAP_CLEAR) == 0 &&
            cap_set_flag(caps, CAP_INHERITABLE, 1, right, CAP_CLEAR) == 0 &&
            cap_set_proc(caps) == 0;
  cap_free(caps);
  if (!ok) {
    std::perror("cap_set_proc");
    return kChildDropFailed;
  }

  // Two independent readings; either one showing the right keeps the setter uncalled.
  if (ClockRightAnywhere() || ClockRightInProcStatus()) {
    std::fprintf(stderr, "CAP_SYS_TIME still held after the drop\n");
    return kChildRightStillHeld;
  }
  return kChildOk;
}

// Runs `check` in a child without the right; `check` gives the child's exit status.
void ExpectInChildWithoutClockRight(const std::function<int()>& check) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0) << "fork failed";
  if (pid == 0) {
    const int dropped = DropClockRight();
    ::_exit(dropped != kChildOk ? dropped : check());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by a signal";
  switch (WEXITSTATUS(status)) {
    case kChildOk:
      break;
    case kChildRightStillHeld:
      FAIL() << "the child still held CAP_SYS_TIME after dropping it; the setter was not called";
    case kChildDropFailed:
      FAIL() << "the child could not drop CAP_SYS_TIME; the setter was not called";
    case kChildWrongAnswer:
      FAIL() << "the setter did not answer as expected (see the child's stderr)";
    default:
      FAIL() << "child exit status " << WEXITSTATUS(status);
  }
}

// Now, to the whole second, in the current year: a valid, plausible date.
SystemTime NowUtc() {
  const time_t now = ::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  return Utc(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

TEST(RealSystemClockTest, WithoutTheRightTheSystemRefusesWithEperm) {
  ExpectInChildWithoutClockRight([] {
    const SystemTime now = NowUtc();
    if (!ValidateSystemTime(now)) return kChildBadDate;
    timespec monotonic{};
    ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
    const Status outcome = RealSystemClock().SetClock({Epoch(now), monotonic});
    if (outcome.ok() || !outcome.error().IsErrno(EPERM) ||
        outcome.error().message != "EPERM: Operation not permitted") {
      std::fprintf(stderr, "set=%d reason='%s'\n", outcome.ok(),
                   outcome.ok() ? "" : outcome.error().message.c_str());
      return kChildWrongAnswer;
    }
    return kChildOk;
  });
}

// A date too far from the build date never reaches the system either: the reason is the
// date's, not the system's EPERM.
TEST(RealSystemClockTest, ADoubtfulDateIsRefusedBeforeTheSystemCall) {
  ExpectInChildWithoutClockRight([] {
    const CivilDate build = BuildDate();
    const SystemTime rows[] = {
        Utc(2080, 1, 1, 10, 15, 42),             // '80', a receiver without its almanac
        Utc(build.year - 20, 5, 8, 10, 15, 42),  // 1024 weeks back: the week-number rollover
        Utc(build.year - 11, build.month, 1),
        Utc(build.year + 21, build.month, 1),
    };
    int status = kChildOk;
    timespec monotonic{};
    ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
    for (const SystemTime& t : rows) {
      const Status outcome = RealSystemClock().SetClock({Epoch(t), monotonic});
      if (outcome.ok() || !outcome.error().Is(Errc::kImplausibleDate) ||
          outcome.error().message.find(SystemTimeText(t)) == std::string::npos) {
        std::fprintf(stderr, "%s: set=%d reason='%s'\n", SystemTimeText(t).c_str(), outcome.ok(),
                     outcome.ok() ? "" : outcome.error().message.c_str());
        status = kChildWrongAnswer;
      }
    }
    return status;
  });
}

}  // namespace
}  // namespace gpsclock
