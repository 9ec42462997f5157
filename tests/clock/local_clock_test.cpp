#include "clock/local_clock.h"

#include <gtest/gtest.h>

#include "clock/fake_clock.h"
#include "support/instants.h"
#include "support/test_env.h"

namespace gpsclock {
namespace {

// 2024-12-21 23:30:15 UTC.
constexpr time_t kLateEvening = 1734823815;

TEST(LocalClockTest, ReadingAndTimerComeFromOneInstantInTheZone) {
  testing::PinZone("CET-1");
  const LocalReading r = ToLocal(testing::RealAt(kLateEvening, 250'000'000));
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
  clock.Set(testing::RealAt(kLateEvening, 999'000'000));
  const ClockSample s = TakeSample(clock);
  EXPECT_EQ(s.pc_seconds, 1815);
  EXPECT_NEAR(s.pc_fraction, 0.999, 1e-9);
}

TEST(FakeLocalClockTest, SetLocalAndSetEpochAgreeWithTheZone) {
  testing::PinZone("CET-1");
  FakeLocalClock clock;
  clock.SetLocal(2024, 12, 22, 0, 30, 15, 250'000'000);
  EXPECT_EQ(WholeSeconds(clock.Now()), kLateEvening);
  EXPECT_EQ(NanosPastSecond(clock.Now()), 250'000'000);

  clock.SetEpoch(static_cast<double>(kLateEvening) + 0.5);
  EXPECT_EQ(WholeSeconds(clock.Now()), kLateEvening);
  EXPECT_EQ(NanosPastSecond(clock.Now()), 500'000'000);
  const LocalReading r = ReadLocal(clock);
  EXPECT_EQ(r.hour, 0);
  EXPECT_DOUBLE_EQ(r.timer, 1815.5);
}

TEST(SystemLocalClockTest, ReadsTheRealTimeClock) {
  const time_t before = ::time(nullptr);
  const RealtimeInstant now = SystemLocalClock().Now();
  const time_t after = ::time(nullptr);
  EXPECT_GE(WholeSeconds(now), before);
  EXPECT_LE(WholeSeconds(now), after);
  EXPECT_GE(NanosPastSecond(now), 0);
  EXPECT_LT(NanosPastSecond(now), 1'000'000'000);
}

}  // namespace
}  // namespace gpsclock
