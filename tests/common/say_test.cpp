// The voice on standard error and the runs of failures that it tells once.
#include "common/say.h"

#include <gtest/gtest.h>

#include <string>

#include "support/said.h"

namespace gpsclock {
namespace {

TEST(Say, EachLineGoesOutWholeWithTheToolsName) {
  testing::StartCapturingSaid();
  Say("first");
  Say("");
  EXPECT_EQ(testing::TakeCapturedSaid(), "gpsclock: first\ngpsclock: \n");
}

TEST(FailureRun, OnlyTheFirstOfARunIsSaidAndTheEndCountsThem) {
  FailureRun run;
  EXPECT_TRUE(run.Failed().first);
  EXPECT_FALSE(run.Failed().first);
  EXPECT_FALSE(run.Failed().first);
  EXPECT_EQ(run.Failures(), 3u);
  EXPECT_EQ(run.End(), 3u);
  EXPECT_EQ(run.End(), 0u) << "a run ends once";
  EXPECT_TRUE(run.Failed().first) << "after its end a failure begins a new run";
}

TEST(FailureRun, AFailureOfAnotherKindEndsTheRunAndBeginsItsOwn) {
  FailureRun run;
  EXPECT_TRUE(run.Failed("EPERM").first);
  const FailureRun::Step same = run.Failed("EPERM");
  EXPECT_FALSE(same.first);
  EXPECT_EQ(same.previous, 0u);
  const FailureRun::Step other = run.Failed("dry run");
  EXPECT_TRUE(other.first);
  EXPECT_EQ(other.previous, 2u);
  EXPECT_EQ(run.End(), 1u);
}

}  // namespace
}  // namespace gpsclock
