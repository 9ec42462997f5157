#include "clock/fix_coherence.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "clock/local_clock.h"

namespace gpsclock {
namespace {

// One fix as the receiver names it and as the steady clock saw it, in seconds from a start.
struct Step {
  double utc;
  double steady;
};

// The course of each fix of `steps`, and the state after the last.
struct Course {
  std::vector<FixCourse> courses;
  std::optional<Incoherence> shown;
};
Course RunOf(const std::vector<Step>& steps) {
  FixCoherence coherence;
  Course run;
  for (const Step& step : steps) {
    run.courses.push_back(coherence.Check(AddSeconds({1'734'776'142, 0}, step.utc),
                                          AddSeconds({1000, 0}, step.steady)));
  }
  run.shown = coherence.Shown();
  return run;
}

using C = FixCourse;

TEST(FixCoherenceTest, EachFixAgainstTheOneBefore) {
  struct Row {
    const char* name;
    std::vector<Step> steps;
    std::vector<FixCourse> courses;
    std::optional<Incoherence> shown;
  };
  const Row rows[] = {
      {"one a second", {{0, 0}, {1, 1}, {2, 2}}, {C::kFirst, C::kAgrees, C::kAgrees}, {}},
      {"a second talker in the same burst", {{0, 0}, {0, 0.005}}, {C::kFirst, C::kAgrees}, {}},
      {"five a second", {{0, 0}, {0.2, 0.2}, {0.4, 0.41}}, {C::kFirst, C::kAgrees, C::kAgrees}, {}},
      {"a burst begun 250 ms late, then one on time",
       {{0, 0}, {1, 1.25}, {2, 2}},
       {C::kFirst, C::kAgrees, C::kAgrees},
       {}},
      {"a burst begun 450 ms late is a jump",
       {{0, 0}, {1, 1.45}},
       {C::kFirst, C::kJumped},
       Incoherence::kJumping},
      {"a burst missed", {{0, 0}, {2, 2}}, {C::kFirst, C::kAgrees}, {}},
      // An hour apart the steady clock may have drifted 500 ppm: 1.8 s.
      {"an hour without fixes, 1 s of drift", {{0, 0}, {3600, 3601}}, {C::kFirst, C::kAgrees}, {}},
      {"a second named twice: not yet stuck",
       {{0, 0}, {0, 1}, {1, 2}},
       {C::kFirst, C::kRepeated, C::kAgrees},
       {}},
      {"stuck: the same second over 3 bursts and 3 s",
       {{5, 0}, {5, 1}, {5, 2}, {5, 3}},
       {C::kFirst, C::kRepeated, C::kRepeated, C::kRepeated},
       Incoherence::kStuck},
      {"the same second over 2 bursts is not yet stuck",
       {{5, 0}, {5, 0.95}, {5, 1.9}},
       {C::kFirst, C::kRepeated, C::kRepeated},
       {}},
      {"backwards 1 s a second",
       {{0, 0}, {-1, 1}},
       {C::kFirst, C::kBackwards},
       Incoherence::kBackwards},
      {"backwards by a tenth",
       {{0, 0}, {-0.1, 0.001}},
       {C::kFirst, C::kBackwards},
       Incoherence::kBackwards},
      {"a jump of a second ahead",
       {{0, 0}, {2, 1}},
       {C::kFirst, C::kJumped},
       Incoherence::kJumping},
      {"a jump of an hour", {{0, 0}, {3601, 1}}, {C::kFirst, C::kJumped}, Incoherence::kJumping},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Course run = RunOf(row.steps);
    EXPECT_EQ(run.courses, row.courses);
    EXPECT_EQ(run.shown, row.shown);
  }
}

// Once shown, a receiver is trusted again only after a full filter of fixes that agree.
TEST(FixCoherenceTest, TrustComesBackAfterSixteenFixesThatAgree) {
  FixCoherence coherence;
  const auto at = [&](double utc, double steady) {
    return coherence.Check(AddSeconds({1'734'776'142, 0}, utc), AddSeconds({1000, 0}, steady));
  };
  at(0, 0);
  EXPECT_EQ(at(10, 1), FixCourse::kJumped);
  for (int i = 2; i < 2 + static_cast<int>(FixCoherence::kTrustAfterFixes) - 1; ++i) {
    EXPECT_EQ(at(9 + i, i), FixCourse::kAgrees);
    EXPECT_EQ(coherence.Shown(), Incoherence::kJumping) << i;
  }
  at(9 + 17, 17);
  EXPECT_FALSE(coherence.Shown().has_value());
  // A new receiver starts afresh; a step of the PC clock forgets the last fix only.
  at(0, 18);
  EXPECT_EQ(coherence.Shown(), Incoherence::kBackwards);
  coherence.ForgetLast();
  EXPECT_EQ(at(100, 19), FixCourse::kFirst);
  EXPECT_EQ(coherence.Shown(), Incoherence::kBackwards);
  coherence.Reset();
  EXPECT_FALSE(coherence.Shown().has_value());
  EXPECT_EQ(at(0, 20), FixCourse::kFirst);
  EXPECT_FALSE(coherence.LastDisagreementMs().has_value());
  at(1.25, 21);
  ASSERT_TRUE(coherence.LastDisagreementMs().has_value());
  EXPECT_NEAR(*coherence.LastDisagreementMs(), 250.0, 1e-6);
  EXPECT_TRUE(coherence.LastAgrees());
  at(3.1, 22);
  EXPECT_FALSE(coherence.LastAgrees());  // 850 ms, with 0.5 ms of drift allowed
}

}  // namespace
}  // namespace gpsclock
