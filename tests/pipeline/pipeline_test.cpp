// A whole pipeline without a window, under QCoreApplication: a receiver on a pseudo-terminal
// the test makes, each back end in turn, through the cycle, the measures and the discipline
// to an update request on the fake system clock.
#include "pipeline/pipeline.h"

#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "clock/clock_test_support.h"
#include "clock/fake_clock.h"
#include "serial/sources.h"
#include "support/core_app.h"
#include "support/test_env.h"
#include "support/test_pty.h"

namespace gpsclock::testing {
namespace {

::testing::Environment* const kCoreApp =
    ::testing::AddGlobalTestEnvironment(new CoreAppEnvironment("gpsclock-pipeline-test"));

// What the pipeline told, in order.
struct Recorder final : PipelineListener {
  std::vector<Measure> measures;
  std::vector<std::string> lines;
  std::vector<UpdateOutcome> outcomes;
  int fixes = 0;
  void FixReceived(const RmcFix&) override { ++fixes; }
  void Measured(const Measure& measure, const std::optional<FilteredOffset>&) override {
    measures.push_back(measure);
  }
  void StatusLine(const std::string& text) override { lines.push_back(text); }
  void UpdateOutcomeKnown(const UpdateOutcome& outcome) override { outcomes.push_back(outcome); }
};

class PipelineTest : public ::testing::TestWithParam<std::string_view> {
 protected:
  // 21 December 2024, 10:15:42 UTC.
  static constexpr double kStart = 1734776142.0;

  void SetUp() override {
    PinZone("CET-1");
    ASSERT_TRUE(PinLocale("en_US.UTF-8"));
    dir_.EnterAsWorkingDir().UseAsConfigHome();
  }

  ScopedTempDir dir_;
};

// The PC 3 s ahead, Agg.Auto on, tolerance 100 ms: once the filter holds a fix a second for
// 16 s the pipeline asks the setter for the time of the best fix, exactly, and tells the
// outcome with its status line.
TEST_P(PipelineTest, FixesFromAPortEndInAnUpdateRequest) {
  TestPty pty(7);
  FakeLocalClock local;
  local.SetEpoch(kStart + 2.0);
  FakeSystemClock system(&local);
  Pipeline pipeline(system, local);
  Recorder told;
  pipeline.AddListener(&told);
  pipeline.SetAutoUpdate(true);
  pipeline.SetShowData(true);
  pipeline.SetToleranceMs(100);

  ASSERT_FALSE(pipeline.Connect(GetParam(), "7").has_value());
  ASSERT_TRUE(pipeline.Connected(GetParam()));
  constexpr int kFixes = 16;
  for (int i = 0; i < kFixes; ++i) {
    SCOPED_TRACE("fix " + std::to_string(i));
    // Each burst follows a quiet second on the line, the first one too: only a burst whose
    // start the connection saw is fresh.
    local.Advance(1);
    pty.Send(NmeaSentence(RmcBody(kStart + i), {.crlf = true}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return told.measures.size() == std::size_t(i) + 1; }, 30000));
    EXPECT_NEAR(ToMs(told.measures.back().offset), 3000.0, 1e-3);
    EXPECT_TRUE(told.measures.back().usable.ok());
    EXPECT_TRUE(told.measures.back().fresh);
    EXPECT_FALSE(told.measures.back().pulse);
    EXPECT_EQ(told.measures.back().source, MeasureSource::kRmc);
    EXPECT_EQ(system.targets.size(), i + 1 < kFixes ? 0u : 1u);
  }
  EXPECT_EQ(told.fixes, kFixes);
  ASSERT_EQ(system.targets.size(), 1u);
  // The best fix's instant, carried on by nothing: the fake clocks stood still meanwhile.
  EXPECT_NEAR(
      SecondsBetween(AddSeconds(RealtimeInstant{}, kStart + kFixes - 1), system.targets[0].utc), 0,
      1e-6);
  ASSERT_EQ(told.outcomes.size(), 1u);
  EXPECT_EQ(told.outcomes[0].kind, UpdateOutcome::Kind::kSet);
  ASSERT_EQ(told.lines.size(), 1u);
  EXPECT_EQ(told.lines[0], "1)AGG. 10:15:57 Diff 3000");
  // The clock was set: the next fix measures the PC right.
  local.Advance(1);
  pty.Send(NmeaSentence(RmcBody(kStart + kFixes), {.crlf = true}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return told.measures.size() == kFixes + 1; }, 30000));
  EXPECT_NEAR(ToMs(told.measures.back().offset), 0.0, 1e-3);

  pipeline.Stop(GetParam());
  EXPECT_FALSE(pipeline.Connected(GetParam()));
  pipeline.RemoveListener(&told);
}

INSTANTIATE_TEST_SUITE_P(EachBackEnd, PipelineTest,
                         ::testing::Values(kDirectSource, kControlSource),
                         [](const ::testing::TestParamInfo<std::string_view>& row) {
                           return std::string(row.param);
                         });

// A name no back end has opens nothing and says so.
TEST(PipelineCommandTest, AnUnknownBackEndOpensNothing) {
  FakeLocalClock local;
  FakeSystemClock system(&local);
  Pipeline pipeline(system, local);
  const std::optional<SourceOpenFailure> failed = pipeline.Connect("pulse", "7");
  ASSERT_TRUE(failed.has_value());
  EXPECT_TRUE(failed->error.Is(Errc::kNoSuchPort));
  EXPECT_FALSE(pipeline.Connected("pulse"));
}

}  // namespace
}  // namespace gpsclock::testing
