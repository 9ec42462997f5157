// End-to-end accuracy without jitter: the real window on a virtual clock, gpsclock-sim 3 s
// ahead with a latency of 0, 100 or 400 ms and RitardoMs set to it, through each back end,
// and, through the serial control, a receiver of ten fixes a second at 115200 baud (a full
// set of sentences a fix, or an RMC alone, whose bursts never tell the line's rate).
// After the first update and 30 s later the clock must be within 1 ms of UTC through the
// serial control and within 5 ms through the direct back end (whose 33 ms poll the
// back-dating and the filter absorb).
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "accuracy_row.h"
#include "accuracy_targets.h"
#include "support/no_clock_right.h"
#include "virtual_clock.h"
#include "window_harness.h"

namespace gpsclock::testing {
namespace {

struct Row {
  int latency_ms;
  bool direct;
  int rate_hz = 1;
  bool rmc_alone = false;
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << (row.direct ? "direct" : "serial control") << ", latency " << row.latency_ms << " ms, "
      << row.rate_hz << " Hz" << (row.rmc_alone ? ", an RMC alone a fix" : "");
}

// The row a parameter names, each on a COM port of its own.
AccuracyRow RowOf(const Row& row) {
  return {.latency_ms = row.latency_ms,
          .direct = row.direct,
          .port = 40 + row.latency_ms / 100 + (row.rate_hz > 1 ? 6 : 0) + (row.rmc_alone ? 1 : 0),
          .rate_hz = row.rate_hz,
          .rmc_alone = row.rmc_alone};
}

class AccuracyTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RequireNoClockRight());
    ASSERT_TRUE(EnterWindowFolder(dir_));
  }
  ScopedTempDir dir_;
};

TEST_P(AccuracyTest, TheClockIsRightAfterTheFirstUpdateAndStaysRight) {
  const Row row = GetParam();
  const double margin = MarginMs(row.direct);
  const Result<AccuracyErrors> errors = RunAccuracyRow(RowOf(row));
  ASSERT_TRUE(errors) << errors.error().message;
  EXPECT_LE(std::abs(errors->first_update_ms), margin) << "after the first update";
  EXPECT_LE(std::abs(errors->settled_ms), margin) << "30 s later";
  // A clock within the tolerance is not set again.
  EXPECT_EQ(errors->updates, 1);
}

INSTANTIATE_TEST_SUITE_P(LatencyAndBackEnd, AccuracyTest,
                         // A receiver of ten fixes a second at 115200 baud, each fix its own
                         // burst, through the serial control.
                         ::testing::Values(Row{0, false}, Row{100, false}, Row{400, false},
                                           Row{0, true}, Row{100, true}, Row{400, true},
                                           Row{100, false, 10}, Row{100, false, 10, true}),
                         [](const ::testing::TestParamInfo<Row>& row_info) {
                           return RowName(RowOf(row_info.param));
                         });

// The clock behind the rows: a set carries the target forward on CLOCK_MONOTONIC, the
// window reads the moved clock, and the system's own clock stays where it was.
TEST(VirtualClockTest, ASetMovesTheVirtualClockOnly) {
  VirtualClock clock;
  VirtualLocalClock local(clock);
  VirtualSystemClock system(clock);
  const std::int64_t real_minus_mono = ReadNanos(CLOCK_REALTIME) - ReadNanos(CLOCK_MONOTONIC);
  // Right 500 ms ago, at a UTC 3 s ahead of this machine.
  const std::int64_t mono = ToNanos(local.Monotonic()) - 500'000'000;
  const std::int64_t utc = ReadNanos(CLOCK_REALTIME) + 3'000'000'000 - 500'000'000;
  ASSERT_TRUE(
      system.SetClock({.utc = FromNanos(utc), .monotonic = FromNanos<MonotonicClock>(mono)}));
  const double ahead_ms =
      static_cast<double>(ToNanos(local.Now()) - ReadNanos(CLOCK_REALTIME)) / 1e6;
  EXPECT_NEAR(ahead_ms, 3000, 1);
  EXPECT_EQ(clock.Sets(), 1);
  EXPECT_NEAR(static_cast<double>(ReadNanos(CLOCK_REALTIME) - ReadNanos(CLOCK_MONOTONIC) -
                                  real_minus_mono) /
                  1e6,
              0, 1);
  // A date the real setter refuses moves nothing.
  EXPECT_FALSE(system.SetClock({.utc = RealtimeInstant{}, .monotonic = local.Monotonic()}));
  EXPECT_EQ(clock.Sets(), 1);
}

}  // namespace
}  // namespace gpsclock::testing
