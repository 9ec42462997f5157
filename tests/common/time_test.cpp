// The time vocabulary's conversions at the edges: seconds with a fraction, the kernel's
// timespec and chronyd's timeval, each exact to its own unit and normalised before the epoch.
#include "common/time.h"

#include <gtest/gtest.h>

#include "support/instants.h"

namespace gpsclock {
namespace {

using testing::RealAt;

TEST(TimeVocabulary, SecondsWithAFractionKeepTheirNanoseconds) {
  struct Row {
    const char* name;
    double seconds;
    Duration expected;
  };
  const Row rows[] = {
      // A double of nanoseconds since the epoch keeps only about 256 ns.
      {"an epoch-sized count", 1734776142.25, RealAt(1734776142, 250'000'000).time_since_epoch()},
      {"a tenth", 0.1, Duration{100'000'000}},
      {"a negative fraction", -0.1, Duration{-100'000'000}},
      {"a negative whole and fraction", -2.000000001, Duration{-2'000'000'001}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(FromSeconds(row.seconds).count(), row.expected.count());
  }
  // Back again: a nanosecond apart at the epoch's size is still a nanosecond.
  EXPECT_DOUBLE_EQ(SecondsBetween(RealAt(1734776142, 999'999'999), RealAt(1734776143, 1)), 2e-9);
  EXPECT_DOUBLE_EQ(ToSeconds(Duration{-1}), -1e-9);
  EXPECT_EQ(ToMs(Duration{-809'000'000}), -809.0);
}

TEST(TimeVocabulary, KernelFormatsAreNormalisedOnBothSidesOfTheEpoch) {
  struct Row {
    const char* name;
    RealtimeInstant t;
    timespec ts;
    timeval tv;  // microseconds truncated towards the past
  };
  const Row rows[] = {
      {"after the epoch",
       RealAt(1734776142, 999'999'999),
       {1734776142, 999'999'999},
       {1734776142, 999'999}},
      {"a nanosecond before it", RealtimeInstant{Duration{-1}}, {-1, 999'999'999}, {-1, 999'999}},
      {"a second and a half before it", RealAt(-2, 500'000'000), {-2, 500'000'000}, {-2, 500'000}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const timespec ts = ToTimespec(row.t);
    EXPECT_EQ(ts.tv_sec, row.ts.tv_sec);
    EXPECT_EQ(ts.tv_nsec, row.ts.tv_nsec);
    EXPECT_EQ(FromTimespec<RealtimeClock>(ts), row.t);
    const timeval tv = ToTimeval(row.t);
    EXPECT_EQ(tv.tv_sec, row.tv.tv_sec);
    EXPECT_EQ(tv.tv_usec, row.tv.tv_usec);
    EXPECT_EQ(WholeSeconds(row.t), row.ts.tv_sec);
    EXPECT_EQ(NanosPastSecond(row.t), row.ts.tv_nsec);
  }
}

}  // namespace
}  // namespace gpsclock
