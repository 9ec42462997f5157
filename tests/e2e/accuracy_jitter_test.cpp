// End-to-end accuracy with jitter: each row (latency, back end, jitter J of 20 or 200 ms)
// runs kSeeds seeds of gpsclock-sim --jitter-ms J side by side, each through the real
// window on a virtual clock in a process of its own. Over 16 fixes the mean error over the
// seeds must stay within J/17 + 20 % plus the back end's margin, and every seed within
// J/4 plus that margin, after the first update and 30 s later.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "accuracy_row.h"
#include "accuracy_targets.h"
#include "support/no_clock_right.h"
#include "window_harness.h"

namespace gpsclock::testing {
namespace {

constexpr int kSeeds = 20;

struct Row {
  int latency_ms;
  bool direct;
  int jitter_ms;
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << (row.direct ? "direct" : "serial control") << ", latency " << row.latency_ms
      << " ms, jitter " << row.jitter_ms << " ms";
}

class AccuracyJitterTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RequireNoClockRight());
    App();
  }
};

TEST_P(AccuracyJitterTest, OverTheSeedsTheErrorIsThatOfTheSmallestOf16Delays) {
  const Row row = GetParam();
  std::vector<AccuracyRow> seeds;
  for (int seed = 1; seed <= kSeeds; ++seed) {
    seeds.push_back({.latency_ms = row.latency_ms,
                     .direct = row.direct,
                     .jitter_ms = row.jitter_ms,
                     .seed = static_cast<unsigned>(seed),
                     .port = 100 + seed});
  }
  const std::vector<RowRun> runs =
      RunRowsInChildren(std::string(GPSCLOCK_BIN_DIR "/") + kRowProgram, seeds, kSeeds);
  double sum_first = 0;
  double sum_settled = 0;
  for (const RowRun& run : runs) {
    SCOPED_TRACE(RowName(run.row));
    ASSERT_TRUE(run.errors) << run.errors.error().message;
    const AccuracyErrors& e = *run.errors;
    EXPECT_LE(std::abs(e.first_update_ms), SingleBoundMs(row.jitter_ms, row.direct));
    EXPECT_LE(std::abs(e.settled_ms), SingleBoundMs(row.jitter_ms, row.direct));
    sum_first += std::abs(e.first_update_ms);
    sum_settled += std::abs(e.settled_ms);
  }
  const double bound = MeanBoundMs(row.jitter_ms, row.direct);
  EXPECT_LE(sum_first / kSeeds, bound) << "mean after the first update";
  EXPECT_LE(sum_settled / kSeeds, bound) << "mean 30 s later";
  RecordProperty("mean_first_update_ms", std::to_string(sum_first / kSeeds));
  RecordProperty("mean_settled_ms", std::to_string(sum_settled / kSeeds));
}

std::vector<Row> AllRows() {
  std::vector<Row> rows;
  for (int jitter : {20, 200}) {
    for (bool direct : {false, true}) {
      for (int latency : {0, 100, 400}) rows.push_back({latency, direct, jitter});
    }
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(LatencyBackEndAndJitter, AccuracyJitterTest,
                         ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<Row>& row_info) {
                           return std::string(row_info.param.direct ? "Direct" : "SerialControl") +
                                  "_Latency" + std::to_string(row_info.param.latency_ms) +
                                  "_Jitter" + std::to_string(row_info.param.jitter_ms);
                         });

}  // namespace
}  // namespace gpsclock::testing
