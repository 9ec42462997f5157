// End-to-end accuracy without jitter: the real window on a virtual clock, gpsclock-sim 3 s
// ahead with a latency of 0, 100 or 400 ms and RitardoMs set to it, through each back end.
// After the first update and 30 s later the clock must be within 1 ms of UTC through the
// serial control and within 5 ms through the direct back end (whose 33 ms poll the
// back-dating and the filter absorb).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "accuracy_row.h"
#include "accuracy_targets.h"
#include "no_clock_right.h"
#include "window_harness.h"

namespace gpsclock::testing {
namespace {

struct Row {
  int latency_ms;
  bool direct;
};

class AccuracyTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    const std::string held = SetsHoldingClockRight();
    ASSERT_TRUE(held.empty()) << "CAP_SYS_TIME held in " << held
                              << ": run under capsh --drop=cap_sys_time";
    App();
    ASSERT_TRUE(PinLocale("en_US.UTF-8"));
    PinZone("CET-1");
    dir_.EnterAsWorkingDir().UseAsConfigHome();
  }
  ScopedTempDir dir_;
};

TEST_P(AccuracyTest, TheClockIsRightAfterTheFirstUpdateAndStaysRight) {
  const Row row = GetParam();
  const double margin = MarginMs(row.direct);
  const Result<AccuracyErrors> errors = RunAccuracyRow(
      {.latency_ms = row.latency_ms, .direct = row.direct, .port = 40 + row.latency_ms / 100});
  ASSERT_TRUE(errors) << errors.error().message;
  EXPECT_LE(std::abs(errors->first_update_ms), margin) << "after the first update";
  EXPECT_LE(std::abs(errors->settled_ms), margin) << "30 s later";
  // A clock within the tolerance is not set again.
  EXPECT_EQ(errors->updates, 1);
}

INSTANTIATE_TEST_SUITE_P(LatencyAndBackEnd, AccuracyTest,
                         ::testing::Values(Row{0, false}, Row{100, false}, Row{400, false},
                                           Row{0, true}, Row{100, true}, Row{400, true}),
                         [](const ::testing::TestParamInfo<Row>& row_info) {
                           return std::string(row_info.param.direct ? "Direct" : "SerialControl") +
                                  "_Latency" + std::to_string(row_info.param.latency_ms);
                         });

}  // namespace
}  // namespace gpsclock::testing
