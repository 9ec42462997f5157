#include "clock/step_detector.h"

#include <gtest/gtest.h>

#include "support/instants.h"

namespace gpsclock {
namespace {

// REALTIME - MONOTONIC moves only with a step, or by the slew's rate at most.
TEST(JumpStepDetectorTest, TellsAStepFromASlewAndFromTimePassing) {
  struct Row {
    const char* name;
    double elapsed_s;   // on CLOCK_MONOTONIC since the last reading
    double realtime_s;  // on CLOCK_REALTIME
    bool step;
  };
  const Row rows[] = {
      {"time passing", 1, 1, false},
      {"an hour passing", 3600, 3600, false},
      {"a slew at 500 ppm over 10 s", 10, 10.005, false},
      {"a slew at 500 ppm over an hour", 3600, 3601.8, false},
      {"a step of 20 ms", 1, 1.02, true},
      {"a step back of 20 ms", 1, 0.98, true},
      {"a step of an hour", 1, 3601, true},
      {"a suspend of a minute: CLOCK_MONOTONIC stood", 0, 60, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    JumpStepDetector detector;
    const RealtimeInstant real = testing::RealAt(1734776142);
    const MonotonicInstant mono = testing::MonoAt(1000);
    EXPECT_FALSE(detector.Stepped(real, mono)) << "the first reading";
    EXPECT_EQ(detector.Stepped(AddSeconds(real, row.realtime_s), AddSeconds(mono, row.elapsed_s)),
              row.step);
    // The reading after a step is the new base.
    EXPECT_FALSE(detector.Stepped(AddSeconds(real, row.realtime_s + 1),
                                  AddSeconds(mono, row.elapsed_s + 1)));
  }
}

TEST(JumpStepDetectorTest, ARebaseHidesTheToolsOwnStep) {
  JumpStepDetector detector;
  EXPECT_FALSE(detector.Stepped(testing::RealAt(5000), testing::MonoAt(10)));
  detector.Rebase(testing::RealAt(7000), testing::MonoAt(11));
  EXPECT_FALSE(detector.Stepped(testing::RealAt(7001), testing::MonoAt(12)));
}

}  // namespace
}  // namespace gpsclock
