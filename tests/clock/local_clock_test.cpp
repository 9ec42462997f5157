/*
 * Checks how an instant in UTC becomes a local calendar reading, a count of seconds since local
 * midnight, and a sample with that count split in two. The fake clock feeds fixed instants to the
 * readers, while the last test takes its instant from the system. Tests that expect local fields
 * pin the zone first, as their numbers hold at UTC+1.
 */
#include "clock/local_clock.h"

#include <gtest/gtest.h>

#include "clock/fake_clock.h"
#include "support/test_env.h"

namespace gpsclock {
namespace {

// 2024-12-21 23:30:15 UTC.
constexpr time_t kLateEvening = 1734823815;

TEST(LocalClockTest, ReadingAndTimerComeFromOneInstantInTheZone) {
  // POSIX zone strings count hours west of Greenwich, so the minus sign puts this zone one hour
  // ahead of UTC.
  testing::PinZone("CET-1");
  const LocalReading r = ToLocal({kLateEvening, 250'000'000});
  // UTC+1: past local midnight already.
  EXPECT_EQ(r.year, 2024);
  EXPECT_EQ(r.month, 12);
  EXPECT_EQ(r.day, 22);
  EXPECT_EQ(r.hour, 0);
  EXPECT_EQ(r.minute, 30);
  EXPECT_EQ(r.second, 15);
  EXPECT_DOUBLE_EQ(r.timer, 1815.25);
}

TEST(LocalClockTest, SampleSplitsTheTimerIntoSecondsAndFraction) {
  testing::PinZone("CET-1");
  FakeLocalClock clock;
  clock.Set({kLateEvening, 999'000'000});
  const ClockSample s = TakeSample(clock);
  EXPECT_EQ(s.pc_seconds, 1815);
  // 0.999 has no exact binary form, so taking 1815 from 1815.999 leaves a rounding error; .25 and
  // .5 are exact.
  EXPECT_NEAR(s.pc_fraction, 0.999, 1e-9);
}

TEST(FakeLocalClockTest, SetLocalAndSetEpochAgreeWithTheZone) {
  testing::PinZone("CET-1");
  FakeLocalClock clock;
  clock.SetLocal(2024, 12, 22, 0, 30, 15, 250'000'000);
  EXPECT_EQ(clock.Now().tv_sec, kLateEvening);
  EXPECT_EQ(clock.Now().tv_nsec, 250'000'000);

  clock.SetEpoch(static_cast<double>(kLateEvening) + 0.5);
  EXPECT_EQ(clock.Now().tv_sec, kLateEvening);
  EXPECT_EQ(clock.Now().tv_nsec, 500'000'000);
  const LocalReading r = ReadLocal(clock);
  EXPECT_EQ(r.hour, 0);
  EXPECT_DOUBLE_EQ(r.timer, 1815.5);
}

TEST(SystemLocalClockTest, ReadsTheRealTimeClock) {
  const time_t before = ::time(nullptr);
  const timespec now = SystemLocalClock().Now();
  const time_t after = ::time(nullptr);
  EXPECT_GE(now.tv_sec, before);
  EXPECT_LE(now.tv_sec, after);
  EXPECT_GE(now.tv_nsec, 0);
  EXPECT_LT(now.tv_nsec, 1'000'000'000);
}

}  // namespace
}  // namespace gpsclock
