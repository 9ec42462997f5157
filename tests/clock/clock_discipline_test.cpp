#include "clock/clock_discipline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <random>
#include <vector>

#include "clock/fake_clock.h"
#include "clock/receiver_delay.h"
#include "clock_test_support.h"
#include "support/instants.h"
#include "support/said.h"
#include "support/test_env.h"

namespace gpsclock {
namespace {

using Kind = UpdateOutcome::Kind;
using testing::Calls;
using testing::EpochOf;
using testing::FixDiscipline;
using testing::PlainControls;
using testing::RmcShape;
using testing::Utc;
using ClockDisciplineTest = testing::DisciplineFixture;

ClockSample At(int h, int m, int s, double fraction = 0.0) {
  return {3600 * h + 60 * m + s, fraction};
}

// A discipline of a table's row of its own, fresh: its fix, controls and clocks (the local
// clock moves with every set), the tolerance 100 ms.
struct FreshDiscipline {
  RmcFix fix;
  PlainControls controls;
  FakeLocalClock local;
  FakeSystemClock system{&local};
  FixDiscipline discipline{fix, controls, system, local};
  FreshDiscipline() { discipline.SetToleranceMs(100); }
};

int Lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The automatic decision, once the filter holds its 16 fixes: a constant offset each time.
TEST_F(ClockDisciplineTest, UpdateDecision) {
  // Unless a row says otherwise: OraLegale unticked, CAggiorna ticked.
  struct Row {
    const char* name;
    double pc_error_ms = 0;
    bool ora_legale = false;
    bool c_aggiorna = true;
    std::int16_t tolerance = 100;
    bool updates = false;
    const char* ldif = "0";
  };
  const Row rows[] = {
      {.name = "offset equal to the tolerance",
       .pc_error_ms = 1000,
       .tolerance = 1000,
       .ldif = "1000"},
      {.name = "minus the tolerance", .pc_error_ms = -1000, .tolerance = 1000, .ldif = "-1000"},
      {.name = "100.4 over 100",
       .pc_error_ms = 100.4,
       .tolerance = 100,
       .updates = true,
       .ldif = "100"},
      {.name = "tolerance 0, no offset", .pc_error_ms = 0, .tolerance = 0, .ldif = "0"},
      {.name = "tolerance 0, 1 ms", .pc_error_ms = 1, .tolerance = 0, .updates = true, .ldif = "1"},
      {.name = "negative tolerance, no offset",
       .pc_error_ms = 0,
       .tolerance = -1,
       .updates = true,
       .ldif = "0"},
      {.name = "CAggiorna off",
       .pc_error_ms = 5000,
       .c_aggiorna = false,
       .tolerance = 100,
       .ldif = "5000"},
      {.name = "half a millisecond up, away from zero",
       .pc_error_ms = 62.5,
       .tolerance = 1000,
       .ldif = "63"},
      {.name = "half a millisecond down, away from zero",
       .pc_error_ms = -62.5,
       .tolerance = 1000,
       .ldif = "-63"},
      {.name = "the PC kept in another zone's time: a whole hour",
       .pc_error_ms = -3'600'000,
       .tolerance = 100,
       .updates = true,
       .ldif = "-3600000"},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FreshDiscipline fresh;
    auto& [fix, controls, local, system, discipline] = fresh;
    controls.ora_legale = row.ora_legale;
    controls.c_aggiorna = row.c_aggiorna;
    discipline.SetToleranceMs(row.tolerance);
    local.SetEpoch(kStart + row.pc_error_ms / 1000.0);
    for (int i = 0; i < 16; ++i) {
      DecodeRmc(testing::NmeaSentence(testing::RmcBody(kStart + i)), fix);
      ASSERT_TRUE(discipline.ClockCheck(TakeSample(local)));
      if (i < 15) {
        EXPECT_EQ(discipline.UpdateCount(), 0) << "before the 16th fix";
        local.Advance(1);
      }
    }
    EXPECT_EQ(discipline.UpdateCount(), row.updates ? 1 : 0);
    EXPECT_EQ(controls.text2, row.updates ? "1)AGG. 10:15:57 Diff " + std::string(row.ldif)
                                          : "Aggiornamenti Orari");
    EXPECT_EQ(controls.ldif, row.ldif);
  }
}

// The offset leaves the check as the number, unrounded; only the window turns it into text.
TEST_F(ClockDisciplineTest, TheOffsetIsHandedOnAsANumber) {
  controls_.c_aggiorna = false;
  StartAt(kStart, 100.4);
  Fix(kStart);
  StartAt(kStart + 1, -62.5);
  Fix(kStart + 1);
  ASSERT_EQ(controls_.offsets.size(), 2u);
  // Within what a double holds of seconds since the epoch.
  EXPECT_NEAR(controls_.offsets[0], 100.4, 1e-3);
  EXPECT_NEAR(controls_.offsets[1], -62.5, 1e-3);
}

// A fix without its own date names no day: its offset is a UTC time-of-day difference.
TEST(OffsetMsTest, AFixWithoutADayIsATimeOfDayDifferenceWithinHalfADay) {
  const auto at = [](time_t seconds_of_day, long nanos = 0) {
    return testing::RealAt(20'000 * time_t{86400} + seconds_of_day, nanos);
  };
  EXPECT_DOUBLE_EQ(ToMs(TimeOfDayOffset(at(43200), 0)), 43'200'000.0);
  EXPECT_DOUBLE_EQ(ToMs(TimeOfDayOffset(at(0), 43200)), 43'200'000.0);  // -12 h is +12 h
  EXPECT_DOUBLE_EQ(ToMs(TimeOfDayOffset(at(43200), 86399)), -43'199'000.0);
  EXPECT_DOUBLE_EQ(ToMs(TimeOfDayOffset(at(86399), 0)), -1000.0);
  EXPECT_DOUBLE_EQ(ToMs(TimeOfDayOffset(at(0), 86399)), 1000.0);
  EXPECT_DOUBLE_EQ(ToMs(TimeOfDayOffset(at(3599, 750'000'000), 3600)), -250.0);
  EXPECT_DOUBLE_EQ(ToMs(TimeOfDayOffset(at(3600), 3600.809)), -809.0);
  // Before the epoch too: the day is the UTC one.
  EXPECT_DOUBLE_EQ(ToMs(TimeOfDayOffset(testing::RealAt(-1), 86399)), 0.0);
}

TEST_F(ClockDisciplineTest, AGpsTimeThatIsNoClockTimeFailsTheCheck) {
  const char* const rows[] = {"",         "24:00:00", "12:60:00",  "12:00:60", "1:02:03",
                              "12-00-00", "12:00:0",  "12:00:00 ", "ab:cd:ef", "+1:00:00"};
  controls_.ldif = "42";
  for (const char* row : rows) {
    SCOPED_TRACE(std::string("'") + row + "'");
    fix_.GpsTime = row;
    EXPECT_FALSE(discipline_.ClockCheck(At(11, 0, 5)));
    EXPECT_EQ(discipline_.UpdateCount(), 0);
    EXPECT_EQ(controls_.ldif, "42");
    EXPECT_EQ(controls_.text2, "Aggiornamenti Orari");
  }
  EXPECT_TRUE(system_.targets.empty());
}

// Mend (measure to the millisecond): the offset uses the fix's decimals and subtracts the
// receiver delay, so a receiver that ends its RMC L ms after the second reads 0 on a right
// PC with RitardoMs = L, and L without it.
TEST_F(ClockDisciplineTest, TheOffsetIsNetOfTheDelayAndUsesTheDecimals) {
  struct Row {
    const char* name;
    double fraction;  // of the second the fix names
    double latency_ms;
    int delay_ms;
    double gross_ms;
    double net_ms;
  };
  const Row rows[] = {
      {"no delay", 0, 0, 0, 0, 0},
      {"412 ms late, no RitardoMs", 0, 412, 0, 412, 412},
      {"412 ms late, RitardoMs 412", 0, 412, 412, 412, 0},
      {"100 ms late, RitardoMs 400", 0, 100, 400, 100, -300},
      {"a fix stamped .809, on time", 0.809, 0, 0, 0, 0},
      {"a fix stamped .809, 120 ms late, RitardoMs 120", 0.809, 120, 120, 120, 0},
      {"a negative delay", 0.5, -200, -200, -200, 0},
  };
  controls_.c_aggiorna = false;
  double utc = kStart;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    discipline_.SetReceiverDelayMs(row.delay_ms);
    utc += 10;
    ASSERT_TRUE(Fix(utc + row.fraction, row.latency_ms));
    ASSERT_TRUE(discipline_.LastFix().has_value());
    EXPECT_NEAR(ToMs(discipline_.LastFix()->gross_offset), row.gross_ms, 1e-3);
    EXPECT_NEAR(ToMs(discipline_.LastFix()->offset), row.net_ms, 1e-3);
    EXPECT_NEAR(controls_.offsets.back(), row.net_ms, 1e-3);
  }
}

// Mend (a filter against late sentences): a receiver whose RMC ends 0 to 400 ms late, in
// the order of its bursts, never makes a right clock flap; the decisions use the signed
// minimum of the last 16.
TEST_F(ClockDisciplineTest, LateSentencesDoNotMoveARightClock) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> late(0, 400);
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(Fix(kStart + i, i % 5 == 0 ? 0.0 : late(random)));
  EXPECT_EQ(discipline_.UpdateCount(), 0);
  EXPECT_TRUE(system_.targets.empty());
  // LDIF follows each fix; its tool tip, the filtered offset.
  ASSERT_TRUE(controls_.filtered.back().has_value());
  EXPECT_NEAR(controls_.filtered.back()->ms, 0.0, 1e-3);
  EXPECT_EQ(controls_.filtered.back()->fixes, 16u);
}

TEST_F(ClockDisciplineTest, TheFilterTakesTheSignedMinimum) {
  // The PC 200 ms behind; most sentences 250 ms late, one on time: the offsets are +50
  // and one -200. The smallest, not the nearest to zero, is the one to trust.
  StartAt(kStart, -200);
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(Fix(kStart + i, i == 3 ? 0 : 250));
  ASSERT_EQ(discipline_.UpdateCount(), 1);
  EXPECT_NEAR(PcErrorMs(), 0.0, 1.0);
}

// Mend (set to the millisecond): the target is the best fix's instant plus RitardoMs plus
// the time since its sample, so after the update the clock is right to well within 1 ms,
// whatever the delay and however late the best fix was sampled before the update.
TEST_F(ClockDisciplineTest, AnUpdateSetsTheClockToTheMillisecond) {
  struct Row {
    const char* name;
    double pc_error_ms;
    double latency_ms;
    double fraction;
  };
  const Row rows[] = {
      {"PC 2 s ahead, on time", 2000, 0, 0},
      {"PC 1.5 s behind, 100 ms late", -1500, 100, 0},
      {"PC 250 ms ahead, 400 ms late", 250, 400, 0},
      {"PC 3 s ahead, a fix stamped .809, 120 ms late", 3000, 120, 0.809},
      {"PC an hour behind", -3'600'000, 100, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    system_.targets.clear();
    system_.applied.clear();
    discipline_.SetReceiverDelayMs(static_cast<int>(row.latency_ms));
    const double start = truth_ + 100;
    StartAt(start, row.pc_error_ms);
    // Later fixes later still: the first one is the best.
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(Fix(start + i + row.fraction, row.latency_ms + i));
    ASSERT_EQ(system_.targets.size(), 1u);
    EXPECT_NEAR(PcErrorMs(), 0.0, 0.01);
    // The target pairs a UTC time with the monotonic reading of the call.
    EXPECT_EQ(WholeSeconds(system_.targets[0].monotonic), WholeSeconds(local_.Monotonic()));
    EXPECT_EQ(NanosPastSecond(system_.targets[0].monotonic), NanosPastSecond(local_.Monotonic()));
  }
}

TEST_F(ClockDisciplineTest, AForcedUpdateCarriesTheBestFixOnToTheMomentOfTheCall) {
  StartAt(kStart, 700);
  discipline_.SetReceiverDelayMs(150);
  controls_.c_aggiorna = false;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Fix(kStart + i, i == 2 ? 150 : 450));
  AdvanceTo(truth_ + 1.2);  // the button, 1.2 s after the last fix
  const UpdateOutcome outcome = discipline_.PerformUpdate(UpdateTrigger::kForced);
  EXPECT_EQ(outcome.kind, Kind::kSet);
  EXPECT_NEAR(PcErrorMs(), 0.0, 0.01);
  ASSERT_TRUE(outcome.set_to.has_value());
  EXPECT_EQ(SystemTimeText(*outcome.set_to), SystemTimeText(ToSystemTime(local_.Now())));
}

// Mend: the filter is emptied when the tool's own set succeeds, and no automatic update
// comes before it holds 16 fixes again; a refusal leaves it as it was.
TEST_F(ClockDisciplineTest, TheFilterEmptiesOnTheToolsOwnSetNotOnARefusal) {
  StartAt(kStart, 500);
  double utc = Fixes(kStart, 16);
  ASSERT_EQ(system_.targets.size(), 1u);
  EXPECT_EQ(discipline_.Filter().Size(), 0u);
  EXPECT_FALSE(controls_.filtered.back().has_value());

  StepPcClock(800);  // someone else moves it off again
  for (int i = 1; i <= 15; ++i) ASSERT_TRUE(Fix(utc + i));
  EXPECT_EQ(system_.targets.size(), 1u) << "an update before 16 fixes";
  ASSERT_TRUE(Fix(utc + 16));
  EXPECT_EQ(system_.targets.size(), 2u);

  system_.refuse_with = Error::Of(Errc::kDryRun, "dry run");
  StepPcClock(800);
  utc += 16;
  testing::StartCapturingSaid();
  for (int i = 1; i <= 16; ++i) ASSERT_TRUE(Fix(utc + i));
  testing::TakeCapturedSaid();
  ASSERT_EQ(system_.targets.size(), 3u);
  EXPECT_EQ(discipline_.Filter().Size(), 16u);
}

// Mend: a step of the clock by anyone empties the filter: offsets from before it say
// nothing of the clock after it.
TEST_F(ClockDisciplineTest, ADetectedStepEmptiesTheFilter) {
  controls_.c_aggiorna = false;
  double utc = Fixes(kStart, 10);
  ASSERT_EQ(discipline_.Filter().Size(), 10u);
  StepPcClock(20);  // 20 ms: more than a slew could do in a second
  ASSERT_TRUE(Fix(utc + 1));
  EXPECT_EQ(discipline_.Filter().Size(), 1u);
  EXPECT_EQ(discipline_.StepsDetected(), 1u);
  // Time passing on both clocks is no step.
  utc = Fixes(utc + 2, 5);
  EXPECT_EQ(discipline_.Filter().Size(), 6u);
  EXPECT_EQ(discipline_.StepsDetected(), 1u);

  // Any detector will do: a fake one decides here.
  FakeStepDetector detector;
  RmcFix fix;
  PlainControls controls;
  FixDiscipline discipline(fix, controls, system_, local_, &detector);
  for (int i = 0; i < 20; ++i) {
    local_.Advance(1);
    DecodeRmc(testing::NmeaSentence(testing::RmcBody(kStart + 100 + i)), fix);
    detector.step_next = i == 12;
    ASSERT_TRUE(discipline.ClockCheck(TakeSample(local_)));
  }
  EXPECT_EQ(discipline.Filter().Size(), 8u);  // the fix of the step and the 7 after it
  EXPECT_EQ(discipline.StepsDetected(), 1u);
}

// Mend (timed from the receiver's second): the measure is taken at the sample's reference
// instant, the start of the burst that carried the fix, 100 ms before the chunk that
// completed it arrived; that arrival is kept beside it.
TEST_F(ClockDisciplineTest, TheMeasureIsTakenAtTheBurstsStart) {
  controls_.c_aggiorna = false;
  Decode(testing::RmcBody(kStart));
  const ClockSample arrived = Sample();
  ASSERT_TRUE(discipline_.ClockCheck(arrived));
  EXPECT_NEAR(controls_.offsets.back(), 0.0, 1e-6);

  ClockSample sample = arrived;
  sample.realtime = AddSeconds(arrived.realtime, -0.1);
  sample.monotonic = AddSeconds(arrived.monotonic, -0.1);
  sample.pc_fraction -= 0.1;
  ASSERT_TRUE(discipline_.ClockCheck(sample));
  EXPECT_NEAR(controls_.offsets.back(), -100.0, 1e-6);
  EXPECT_NEAR(SecondsBetween(discipline_.LastFix()->monotonic, arrived.monotonic), 0.1, 1e-9);
  EXPECT_NEAR(SecondsBetween(discipline_.LastFix()->arrival_monotonic, arrived.monotonic), 0, 1e-9);
  EXPECT_NEAR(SecondsBetween(discipline_.LastFix()->arrival_realtime, arrived.realtime), 0, 1e-9);
}

// Mend (no stale steps): a forced update needs a fix sampled less than 1.5 s ago.
TEST_F(ClockDisciplineTest, AForcedUpdateWithoutARecentFixIsRefused) {
  struct Row {
    const char* name;
    double silence_s;  // since the last fix's sample
    bool sets;
  };
  const Row rows[] = {
      {"1.4 s after the last fix", 1.4, true},
      {"2 s of silence", 2.0, false},
      {"12 s after a Stop", 12, false},
      {"an hour later", 3600, false},
  };
  controls_.c_aggiorna = false;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    system_.targets.clear();
    std::filesystem::remove(kTimeLogName);
    StartAt(truth_ + 100, 900);
    Fixes(truth_, 3);
    AdvanceTo(truth_ + row.silence_s);
    testing::StartCapturingSaid();
    const UpdateOutcome outcome = discipline_.PerformUpdate(UpdateTrigger::kForced);
    const std::string err = testing::TakeCapturedSaid();
    EXPECT_EQ(outcome.kind, row.sets ? Kind::kSet : Kind::kRefused);
    EXPECT_EQ(system_.targets.size(), row.sets ? 1u : 0u);
    if (!row.sets) {
      EXPECT_TRUE(outcome.status.error().Is(Errc::kNoRecentFix));
      EXPECT_EQ(err, "gpsclock: clock not set: no recent fix\n");
      EXPECT_NEAR(PcErrorMs(), 900.0, 1e-3);
    }
    // Shown as any other attempt; logged only when it reached the setter, as the log's
    // lines are read as updates.
    EXPECT_TRUE(controls_.text2.ends_with(")AGG. " + fix_.GpsTime + " Diff " + controls_.ldif));
    EXPECT_EQ(Lines(Log()), row.sets ? 1 : 0);
  }
}

TEST_F(ClockDisciplineTest, StatusLines) {
  // The forced update before any sentence: no time, the initial LDIF, no recent fix.
  testing::StartCapturingSaid();
  const UpdateOutcome first = discipline_.PerformUpdate(UpdateTrigger::kForced);
  testing::TakeCapturedSaid();
  EXPECT_EQ(first.kind, Kind::kRefused);
  EXPECT_EQ(controls_.text2, "1)AGG.  Diff 0");
  EXPECT_TRUE(system_.targets.empty());
  EXPECT_EQ(Log(), "") << "a refusal of the tool's own is no update to log";

  controls_.c_aggiorna = false;
  Fix(EpochOf(Utc(2024, 12, 21, 10, 15, 30)));
  controls_.ldif = "245";
  discipline_.PerformUpdate(UpdateTrigger::kForced);
  discipline_.PerformUpdate(UpdateTrigger::kForced);
  EXPECT_EQ(controls_.text2, "3)AGG. 10:15:30 Diff 245");
  // LDIF is an editable box: whatever it shows goes into the line.
  controls_.ldif = "typed";
  discipline_.PerformUpdate(UpdateTrigger::kForced);
  EXPECT_EQ(controls_.text2, "4)AGG. 10:15:30 Diff typed");
}

TEST_F(ClockDisciplineTest, AnAutomaticStatusLineCarriesThePreviousOffset) {
  StartAt(kStart, 500);
  Fixes(kStart, 16);
  EXPECT_EQ(controls_.text2, "1)AGG. 10:15:57 Diff 500");
  EXPECT_EQ(controls_.ldif, "500");
}

TEST_F(ClockDisciplineTest, EveryOutcomeIsShownAfterText2IsWritten) {
  controls_.c_aggiorna = false;
  Fix(kStart);
  discipline_.PerformUpdate(UpdateTrigger::kForced);  // set
  Fix(kStart + 1);
  system_.refuse_with = Error::FromErrno(EPERM, "EPERM");
  testing::StartCapturingSaid();
  discipline_.PerformUpdate(UpdateTrigger::kForced);  // refused
  const std::string err = testing::TakeCapturedSaid();
  std::filesystem::remove(kTimeLogName);
  std::filesystem::create_directory(kTimeLogName);
  discipline_.PerformUpdate(UpdateTrigger::kForced);  // the log failed

  ASSERT_EQ(controls_.shown.size(), 3u);
  EXPECT_EQ(controls_.shown[0].first.kind, Kind::kSet);
  EXPECT_EQ(controls_.shown[0].second, "1)AGG. 10:15:42 Diff 0");
  EXPECT_EQ(controls_.shown[1].first.kind, Kind::kRefused);
  EXPECT_TRUE(controls_.shown[1].first.status.error().IsErrno(EPERM));
  EXPECT_EQ(controls_.shown[1].second, "2)AGG. 10:15:43 Diff 0");
  EXPECT_EQ(controls_.shown[2].first.kind, Kind::kFailed);
  EXPECT_TRUE(controls_.shown[2].first.status.error().IsErrno(EISDIR));
  EXPECT_EQ(controls_.shown[2].second, "3)AGG. 10:15:43 Diff 0");
  // The standard-error line names the target and the reason.
  EXPECT_TRUE(err.starts_with("gpsclock: clock not set to 2024-12-21 10:15:43.000 UTC: EPERM: "))
      << err;
}

// A setter that answers later, as the setter program does: the update is counted at the
// request and ends at the answer (log line, Text2, outcome, the filter emptied); meanwhile no
// other update starts, and a discipline gone before the answer is not reached by it.
TEST_F(ClockDisciplineTest, AnUpdateEndsWhenTheSetterAnswers) {
  system_.defer = true;
  StartAt(kStart, 3000);
  const double last = Fixes(kStart, 16);
  ASSERT_TRUE(system_.Pending());
  EXPECT_TRUE(discipline_.UpdateUnderWay());
  EXPECT_EQ(discipline_.UpdateCount(), 1);
  EXPECT_TRUE(controls_.shown.empty());
  EXPECT_FALSE(LogExists());
  const std::string text2_before = controls_.text2;
  EXPECT_FALSE(text2_before.starts_with("1)AGG."));

  // Fixes go on past the tolerance while it waits: no second request.
  Fixes(last + 1, 2);
  EXPECT_EQ(discipline_.UpdateCount(), 1);
  testing::StartCapturingSaid();
  const UpdateOutcome busy = discipline_.PerformUpdate(UpdateTrigger::kForced);
  const std::string err = testing::TakeCapturedSaid();
  EXPECT_EQ(busy.kind, Kind::kRefused);
  EXPECT_TRUE(busy.status.error().Is(Errc::kRateLimited));
  EXPECT_TRUE(err.find("still under way") != std::string::npos) << err;
  EXPECT_EQ(discipline_.UpdateCount(), 1);
  EXPECT_FALSE(LogExists());
  EXPECT_EQ(controls_.text2, text2_before);
  ASSERT_EQ(controls_.shown.size(), 1u);

  AdvanceTo(last + 2.5);
  system_.Answer();
  EXPECT_FALSE(discipline_.UpdateUnderWay());
  ASSERT_EQ(controls_.shown.size(), 2u);
  EXPECT_EQ(controls_.shown[1].first.kind, Kind::kSet);
  // The line of the request: its fix, and the offset shown before it.
  EXPECT_EQ(controls_.shown[1].second, "1)AGG. 10:15:57 Diff 3000");
  EXPECT_EQ(Log(), "21/12/2024 10:15:57\r\n");
  EXPECT_EQ(discipline_.Filter().Size(), 0u);
  // Carried on to the answer: right at the moment it was applied.
  EXPECT_NEAR(PcErrorMs(), 0.0, 0.01);

  {
    FixDiscipline gone(fix_, controls_, system_, local_);
    AdvanceTo(last + 3);
    Decode(testing::RmcBody(last + 3));
    ASSERT_TRUE(gone.ClockCheck(Sample()));
    EXPECT_EQ(gone.PerformUpdate(UpdateTrigger::kForced).kind, Kind::kPending);
    ASSERT_TRUE(system_.Pending());
  }
  system_.Answer();
  EXPECT_EQ(controls_.shown.size(), 2u);
  EXPECT_EQ(Lines(Log()), 1);
}

TEST_F(ClockDisciplineTest, TheCountStopsAtItsLargestValue) {
  discipline_.SetUpdateCount(std::numeric_limits<std::int32_t>::max() - 1);
  StartAt(kStart, 5000);
  const double last = Fixes(kStart, 16);
  EXPECT_EQ(discipline_.UpdateCount(), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(controls_.text2, "2147483647)AGG. 10:15:57 Diff 5000");
  ASSERT_EQ(system_.targets.size(), 1u);

  // The next increment fails: count, texts, clock and log stay as they were.
  const UpdateOutcome forced = discipline_.PerformUpdate(UpdateTrigger::kForced);
  EXPECT_EQ(forced.kind, Kind::kFailed);
  EXPECT_TRUE(forced.status.error().Is(Errc::kOverflow));
  EXPECT_EQ(discipline_.UpdateCount(), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(controls_.text2, "2147483647)AGG. 10:15:57 Diff 5000");
  EXPECT_EQ(system_.targets.size(), 1u);
  EXPECT_EQ(Log(), "21/12/2024 10:15:57\r\n");
  (void)last;
}

TEST_F(ClockDisciplineTest, OneLogLinePerUpdateWithTheDateAfterTheChange) {
  controls_.c_aggiorna = false;
  StartAt(kStart, 2000);
  Fix(kStart);
  EXPECT_EQ(discipline_.PerformUpdate(UpdateTrigger::kForced).kind, Kind::kSet);
  // 23:30 UTC is already the next day at UTC+1: the local date after the change.
  const double late = EpochOf(Utc(2024, 12, 21, 23, 30, 0));
  StartAt(late, -7'200'000);
  Fix(late);
  EXPECT_EQ(discipline_.PerformUpdate(UpdateTrigger::kForced).kind, Kind::kSet);
  EXPECT_EQ(Log(), "21/12/2024 10:15:42\r\n22/12/2024 23:30:00\r\n");
  EXPECT_NEAR(PcErrorMs(), 0.0, 0.01);

  ASSERT_TRUE(testing::PinLocale("en_US.UTF-8"));
  EXPECT_EQ(discipline_.PerformUpdate(UpdateTrigger::kForced).kind, Kind::kSet);
  EXPECT_EQ(Log(), "21/12/2024 10:15:42\r\n22/12/2024 23:30:00\r\n12/22/2024 23:30:00\r\n");
}

// Mend: a refused change is reported, and not taken for a failure.
TEST_F(ClockDisciplineTest, ARefusedChangeIsReportedAndTheCycleGoesOn) {
  system_.refuse_with = Error::FromErrno(EPERM, "EPERM");
  StartAt(kStart, 3000);
  testing::StartCapturingSaid();
  Fixes(kStart, 16);
  const std::string err = testing::TakeCapturedSaid();

  EXPECT_EQ(discipline_.UpdateCount(), 1);
  EXPECT_EQ(controls_.text2, "1)AGG. 10:15:57 Diff 3000");
  EXPECT_EQ(controls_.ldif, "3000");
  ASSERT_EQ(controls_.shown.size(), 1u);
  EXPECT_EQ(controls_.shown[0].first.kind, Kind::kRefused);
  EXPECT_TRUE(controls_.shown[0].first.status.error().IsErrno(EPERM));
  // The line is written all the same, with the date of the clock that was not moved.
  EXPECT_EQ(Log(), "21/12/2024 10:15:57\r\n");
  EXPECT_EQ(Lines(err), 1) << err;
  EXPECT_NE(err.find(": EPERM: "), std::string::npos) << err;
  EXPECT_NE(err.find("2024-12-21 10:15:57.000 UTC"), std::string::npos) << err;
}

// Mend (no stale steps): an automatic update only comes from a sentence whose CR LF came
// with the cycle's chunk. A one-second backlog leaves every sample a second late.
TEST_F(ClockDisciplineTest, ABacklogNeverUpdatesByItself) {
  for (int i = 0; i < 30; ++i) {
    AdvanceTo(kStart + i + 1.1);  // last second's sentence, with this second's
    Decode(testing::RmcBody(kStart + i));
    ASSERT_TRUE(discipline_.ClockCheck(Sample(/*fresh=*/false)));
  }
  EXPECT_NEAR(controls_.offsets.back(), 1100.0, 1e-3);  // measured and shown
  EXPECT_EQ(discipline_.UpdateCount(), 0);
  EXPECT_TRUE(system_.targets.empty());
  EXPECT_EQ(discipline_.Filter().Size(), 0u);
  // Nor does a forced one: nothing it could trust.
  testing::StartCapturingSaid();
  const UpdateOutcome forced = discipline_.PerformUpdate(UpdateTrigger::kForced);
  testing::TakeCapturedSaid();
  EXPECT_TRUE(forced.status.error().Is(Errc::kNoRecentFix));
  EXPECT_TRUE(system_.targets.empty());

  // A filter full of fixes that were on time does not let a waiting sentence update.
  controls_.c_aggiorna = false;
  StartAt(truth_ + 100, 500);
  const double utc = Fixes(truth_, 16);
  ASSERT_TRUE(discipline_.Filter().Full());
  controls_.c_aggiorna = true;
  const std::int32_t count = discipline_.UpdateCount();  // the forced one above
  for (int i = 1; i <= 5; ++i) {
    AdvanceTo(utc + i + 1.1);
    Decode(testing::RmcBody(utc + i));
    ASSERT_TRUE(discipline_.ClockCheck(Sample(/*fresh=*/false)));
  }
  EXPECT_EQ(discipline_.UpdateCount(), count);
  EXPECT_TRUE(system_.targets.empty());
}

// Mend (the date of this sentence): a sentence that lacks its own date or status, or whose
// receiver says it has no fix, never sets the clock, however good the fix before it. Right
// after midnight UTC a sentence without a date kept the previous day.
TEST_F(ClockDisciplineTest, OnlyThisSentencesOwnDateAndStatusSetTheClock) {
  const double midnight = EpochOf(Utc(2024, 12, 22, 0, 0, 0));
  struct Row {
    const char* name;
    std::string body;  // the sentence after 15 good ones of the day before
    Errc reason;
  };
  const Row rows[] = {
      {"no date field", "GPRMC,000000,A,4548.200,N,00911.700,E,012.5,271.3", Errc::kNoDate},
      {"no status", "GPRMC,000000", Errc::kNoDate},
      {"an empty date", testing::RmcBody(midnight, {.with_date = false}), Errc::kNoDate},
      {"a date of five digits", "GPRMC,000000,A,4548.200,N,00911.700,E,012.5,271.3,22122,,",
       Errc::kNoDate},
      {"31 April", "GPRMC,000000,A,4548.200,N,00911.700,E,012.5,271.3,310424,,", Errc::kNoDate},
      {"status V", testing::RmcBody(midnight, {.status = "V"}), Errc::kInvalidFix},
      {"an empty status", testing::RmcBody(midnight, {.status = ""}), Errc::kInvalidFix},
      {"status AA", testing::RmcBody(midnight, {.status = "AA"}), Errc::kInvalidFix},
      {"mode N", testing::RmcBody(midnight, {.mode = "N"}), Errc::kInvalidFix},
      {"mode E", testing::RmcBody(midnight, {.mode = "E"}), Errc::kInvalidFix},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FreshDiscipline fresh;
    auto& [fix, controls, local, system, discipline] = fresh;
    local.SetEpoch(midnight - 16 + 0.5);  // 500 ms ahead
    controls.c_aggiorna = false;          // a full filter first
    for (int i = 0; i < 16; ++i) {
      DecodeRmc(testing::NmeaSentence(testing::RmcBody(midnight - 16 + i)), fix);
      ASSERT_TRUE(discipline.ClockCheck(TakeSample(local)));
      local.Advance(1);
    }
    ASSERT_EQ(fix.DateText, "21.12.24");
    ASSERT_TRUE(discipline.Filter().Full());
    controls.c_aggiorna = true;
    DecodeRmc(testing::NmeaSentence(row.body), fix);
    ASSERT_TRUE(fix.ChecksumOk);
    ASSERT_TRUE(discipline.ClockCheck(TakeSample(local)));
    EXPECT_EQ(discipline.UpdateCount(), 0);
    testing::StartCapturingSaid();
    const UpdateOutcome forced = discipline.PerformUpdate(UpdateTrigger::kForced);
    testing::TakeCapturedSaid();
    EXPECT_EQ(forced.kind, Kind::kRefused);
    EXPECT_TRUE(forced.status.error().Is(row.reason)) << forced.status.error().message;
    EXPECT_TRUE(system.targets.empty());
    // The next good sentence of the new day does, each fix with its own date.
    local.Advance(1);
    DecodeRmc(testing::NmeaSentence(testing::RmcBody(midnight + 1)), fix);
    ASSERT_TRUE(discipline.ClockCheck(TakeSample(local)));
    EXPECT_EQ(discipline.UpdateCount(), 2);
    ASSERT_EQ(system.applied.size(), 1u);
    EXPECT_EQ(ToSystemTime(system.applied[0]), Utc(2024, 12, 22, 0, 0, 1));
  }
}

// Mend (the zone): the offset is the PC's realtime clock minus the fix's UTC instant, so it
// is right in every zone; OraLegale only decides whether the hint shows. Each row: the PC
// 3 s ahead, 16 fixes, Agg.Auto ticked.
TEST_F(ClockDisciplineTest, TheOffsetIsRightInEveryZoneAndOraLegaleOnlyHints) {
  const double winter = kStart;                                 // 21 December 2024
  const double summer = EpochOf(Utc(2024, 7, 15, 10, 15, 42));  // daylight saving time
  struct Row {
    const char* name;
    const char* tz;
    double truth;
    bool ora_legale;
    std::optional<long> hinted_pc_offset;  // the PC's offset the hint names; none: no hint
  };
  const Row rows[] = {
      {"UTC", "UTC0", winter, false, 0},
      {"UTC, OraLegale", "UTC0", winter, true, 0},
      {"EST5EDT in winter", "EST5EDT", winter, false, -5 * 3600},
      {"EST5EDT in summer", "EST5EDT", summer, false, -4 * 3600},
      {"CET in winter", "CET", winter, false, std::nullopt},
      {"CET in winter, OraLegale", "CET", winter, true, 3600},
      {"CET in summer, OraLegale", "CET", summer, true, std::nullopt},
      {"CET in summer", "CET", summer, false, 2 * 3600},
      {"CET-1, a PC that keeps no summer time", "CET-1", summer, false, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::PinZone(row.tz);
    FreshDiscipline fresh;
    auto& [fix, controls, local, system, discipline] = fresh;
    controls.ora_legale = row.ora_legale;
    local.SetEpoch(row.truth + 3.0);
    testing::StartCapturingSaid();
    for (int i = 0; i < 16; ++i) {
      DecodeRmc(testing::NmeaSentence(testing::RmcBody(row.truth + i)), fix);
      ASSERT_TRUE(discipline.ClockCheck(TakeSample(local)));
      if (i == 0) {
        EXPECT_NEAR(controls.offsets.back(), 3000.0, 1e-3);
      }
      if (i < 15) local.Advance(1);
    }
    const std::string said = testing::TakeCapturedSaid();
    // Updates go on whatever the zone, and set UTC right.
    ASSERT_EQ(system.applied.size(), 1u);
    EXPECT_NEAR(
        1000.0 * SecondsBetween(AddSeconds(RealtimeInstant{}, row.truth + 15), system.applied[0]),
        0.0, 1e-3);
    if (!row.hinted_pc_offset) {
      EXPECT_TRUE(controls.zones.empty());
      EXPECT_EQ(said.find("time zone"), std::string::npos) << said;
      continue;
    }
    ASSERT_EQ(controls.zones.size(), 1u);
    ASSERT_TRUE(controls.zones[0].has_value());
    EXPECT_EQ(controls.zones[0]->pc_offset_seconds, *row.hinted_pc_offset);
    EXPECT_EQ(controls.zones[0]->expected_offset_seconds, row.ora_legale ? 7200 : 3600);
    const std::string pc_zone = ZoneText(*row.hinted_pc_offset);
    const std::string expected_zone = row.ora_legale ? "UTC+02:00" : "UTC+01:00";
    EXPECT_EQ(said, "gpsclock: the PC's time zone is " + pc_zone + " but OraLegale implies " +
                        expected_zone +
                        ": the clock is kept right all the same; tick or untick OraLegale, or "
                        "set the PC's zone with timedatectl set-timezone\n");
  }
}

// Europe/Rome changes its offset twice a year: across either change the offset of a right
// PC stays 0 and nothing is set; only the hint comes (spring, OraLegale unticked) or goes
// (autumn).
TEST_F(ClockDisciplineTest, AcrossTheDaylightSavingChangesTheOffsetStaysRight) {
  testing::PinZone("Europe/Rome");
  struct Row {
    const char* name;
    double change;  // UTC
    bool hint_before;
  };
  const Row rows[] = {
      {"spring: 31 March 2024, 01:00 UTC", EpochOf(Utc(2024, 3, 31, 1, 0, 0)), false},
      {"autumn: 27 October 2024, 01:00 UTC", EpochOf(Utc(2024, 10, 27, 1, 0, 0)), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FreshDiscipline fresh;
    auto& [fix, controls, local, system, discipline] = fresh;
    local.SetEpoch(row.change - 20);
    testing::StartCapturingSaid();
    for (int i = -20; i < 20; ++i) {
      DecodeRmc(testing::NmeaSentence(testing::RmcBody(row.change + i)), fix);
      ASSERT_TRUE(discipline.ClockCheck(TakeSample(local)));
      EXPECT_NEAR(controls.offsets.back(), 0.0, 1e-3) << i;
      const bool hinted = !controls.zones.empty() && controls.zones.back().has_value();
      EXPECT_EQ(hinted, i < 0 ? row.hint_before : !row.hint_before) << i;
      local.Advance(1);
    }
    testing::TakeCapturedSaid();
    EXPECT_TRUE(system.targets.empty());
    EXPECT_EQ(controls.zones.size(), row.hint_before ? 2u : 1u);
  }
}

// Mend (whole days): a PC a day ahead or behind, with the delay right, shows the whole
// difference and is set right by the first automatic update, in any zone.
TEST_F(ClockDisciplineTest, APcADayOffIsSeenAndSetRight) {
  for (const char* tz : {"UTC0", "CET-1"}) {
    for (const double days : {-1.0, 1.0}) {
      SCOPED_TRACE(std::string(tz) + (days > 0 ? ", a day ahead" : ", a day behind"));
      testing::PinZone(tz);
      FreshDiscipline fresh;
      auto& [fix, controls, local, system, discipline] = fresh;
      discipline.SetReceiverDelayMs(120);
      local.SetEpoch(kStart + days * 86400 + 0.120);
      testing::StartCapturingSaid();
      for (int i = 0; i < 16; ++i) {
        DecodeRmc(testing::NmeaSentence(testing::RmcBody(kStart + i)), fix);
        ASSERT_TRUE(discipline.ClockCheck(TakeSample(local)));
        if (i < 15) local.Advance(1);
      }
      testing::TakeCapturedSaid();
      EXPECT_NEAR(controls.offsets.front(), days * 86'400'000.0, 1e-3);
      ASSERT_EQ(system.applied.size(), 1u);
      EXPECT_EQ(ToSystemTime(system.applied[0]), Utc(2024, 12, 21, 10, 15, 57, 120));
    }
  }
}

// Mend (fixes that agree): a receiver that goes backwards 1 s a second, is stuck on one
// second or jumps back and forth is shown as such and never followed, automatically or by
// hand; none of the refusals reaches the setter or the log. The PC is 3 s ahead throughout.
TEST_F(ClockDisciplineTest, AReceiverWhoseTimeIsIncoherentIsNeverFollowed) {
  struct Row {
    const char* name;
    double (*named)(int i);  // the instant the receiver names at its i-th second
    Incoherence shown;
    int shown_at;  // the fix at which it is shown
    const char* said;
  };
  const Row rows[] = {
      {"backwards 1 s a second", [](int i) { return kStart - i; }, Incoherence::kBackwards, 1,
       "going backwards"},
      {"stuck", [](int) { return kStart; }, Incoherence::kStuck, 3, "stuck on one second"},
      {"jumping 37 s back and forth every 5 s",
       [](int i) { return kStart + i + ((i / 5) % 2 == 1 ? 37 : 0); }, Incoherence::kJumping, 5,
       "jumping"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FreshDiscipline fresh;
    auto& [fix, controls, local, system, discipline] = fresh;
    local.SetEpoch(kStart + 3);
    testing::StartCapturingSaid();
    for (int i = 0; i < 60; ++i) {
      if (i > 0) local.Advance(1);
      DecodeRmc(testing::NmeaSentence(testing::RmcBody(row.named(i))), fix);
      ASSERT_TRUE(discipline.ClockCheck(TakeSample(local)));
      EXPECT_EQ(discipline.Coherence().Shown().has_value(), i >= row.shown_at) << i;
    }
    const UpdateOutcome forced = discipline.PerformUpdate(UpdateTrigger::kForced);
    const std::string said = testing::TakeCapturedSaid();
    EXPECT_EQ(forced.kind, Kind::kRefused);
    EXPECT_TRUE(forced.status.error().Is(Errc::kIncoherentTime)) << forced.status.error().message;
    EXPECT_TRUE(system.targets.empty());
    EXPECT_EQ(discipline.UpdateCount(), 1);  // the forced one, counted as today
    EXPECT_FALSE(LogExists());
    ASSERT_FALSE(controls.incoherence.empty());
    EXPECT_EQ(controls.incoherence.front(), row.shown);
    EXPECT_NE(said.find(std::string("the receiver's time is ") + row.said +
                        ": the clock does not follow it"),
              std::string::npos)
        << said;
  }
}

// The receive cycle measures no RMC that repeats the time before; it tells the discipline,
// so a receiver stuck on one second shows as such all the same. A second talker in the same
// burst is no repeat of that kind.
TEST_F(ClockDisciplineTest, ARepeatedTimeTheCycleSkipsStillShowsAStuckReceiver) {
  StartAt(kStart, 3000);
  Fixes(kStart, 3);
  discipline_.TimeRepeated(local_.Monotonic());  // the same burst
  EXPECT_FALSE(discipline_.Coherence().Shown().has_value());
  testing::StartCapturingSaid();
  for (int i = 1; i <= 3; ++i) {
    local_.Advance(1);
    discipline_.TimeRepeated(local_.Monotonic());
    EXPECT_EQ(discipline_.Coherence().Shown().has_value(), i == 3) << i;
  }
  EXPECT_EQ(testing::TakeCapturedSaid(),
            "gpsclock: the receiver's time is stuck on one second: the clock does not follow it\n");
  ASSERT_EQ(controls_.incoherence.size(), 1u);
  EXPECT_EQ(controls_.incoherence[0], Incoherence::kStuck);
}

// A receiver whose time jumped once and then runs on with the steady clock is trusted again
// after a full filter of such fixes, and only then followed.
TEST_F(ClockDisciplineTest, AfterOneJumpTheReceiverIsTrustedOnlyAfterAFullFilter) {
  StartAt(kStart, 0);
  testing::StartCapturingSaid();
  Fixes(kStart, 20);
  // From now on the receiver names a time 2 s ahead of the truth.
  const auto ahead = [this](int i) {
    AdvanceTo(kStart + 20 + i);
    Decode(testing::RmcBody(kStart + 22 + i));
    return discipline_.ClockCheck(Sample());
  };
  ASSERT_TRUE(ahead(0));
  EXPECT_EQ(discipline_.Coherence().Shown(), Incoherence::kJumping);
  for (int i = 1; i < 16; ++i) ASSERT_TRUE(ahead(i));
  EXPECT_TRUE(system_.targets.empty());
  EXPECT_EQ(discipline_.Coherence().Shown(), Incoherence::kJumping);
  ASSERT_TRUE(ahead(16));
  testing::TakeCapturedSaid();
  EXPECT_FALSE(discipline_.Coherence().Shown().has_value());
  ASSERT_EQ(controls_.incoherence.size(), 2u);
  EXPECT_FALSE(controls_.incoherence[1].has_value());
  EXPECT_EQ(system_.targets.size(), 1u);
}

// An automatic update needs the filter's fixes to agree within 300 ms; a forced one needs
// its fix to agree with the one before it, and takes the last fix when the filter's do not.
TEST_F(ClockDisciplineTest, FixesThatDisagreeAreNotFollowed) {
  StartAt(kStart, 3000);
  testing::StartCapturingSaid();
  // Every other burst 350 ms late: each agrees with the one before it within the jump
  // bound, but the filter's spread is 350 ms.
  double utc = kStart;
  for (int i = 0; i < 30; ++i, ++utc) ASSERT_TRUE(Fix(utc, i % 2 == 1 ? 350 : 0));
  const std::string said = testing::TakeCapturedSaid();
  EXPECT_FALSE(discipline_.Coherence().Shown().has_value());
  EXPECT_TRUE(system_.targets.empty());
  EXPECT_EQ(discipline_.UpdateCount(), 0);
  EXPECT_EQ(said,
            "gpsclock: no automatic update: the last 16 fixes disagree by 350 ms, more "
            "than 300\n");
  // The last fix came 350 ms late, after one on time: a forced update is refused too.
  testing::StartCapturingSaid();
  const UpdateOutcome forced = discipline_.PerformUpdate(UpdateTrigger::kForced);
  testing::TakeCapturedSaid();
  EXPECT_EQ(forced.kind, Kind::kRefused);
  EXPECT_TRUE(forced.status.error().Is(Errc::kFixesDisagree)) << forced.status.error().message;
  EXPECT_EQ(forced.status.error().message,
            "the last fix disagrees with the one before it by 350 ms, more than 300");
  EXPECT_TRUE(system_.targets.empty());
  EXPECT_FALSE(LogExists());

  // One that agrees with the one before it sets the clock from itself, not from the
  // filter's smallest offset.
  ASSERT_TRUE(Fix(utc++, 350));
  EXPECT_EQ(discipline_.PerformUpdate(UpdateTrigger::kForced).kind, Kind::kSet);
  EXPECT_NEAR(PcErrorMs(), -350.0, 1e-3);  // RitardoMs 0: the PC stays behind by the lateness
  EXPECT_EQ(Lines(Log()), 1);

  // Once the sentences agree again, the automatic updates resume, without another line.
  StepPcClock(3000);
  testing::StartCapturingSaid();
  for (int i = 0; i < 20; ++i, ++utc) ASSERT_TRUE(Fix(utc, i % 2 == 1 ? 100 : 0));
  EXPECT_EQ(testing::TakeCapturedSaid(), "");
  EXPECT_EQ(system_.targets.size(), 2u);
  EXPECT_NEAR(PcErrorMs(), 0.0, 1.0);
}

// A single fix since Connect is enough for a forced update: there is none before it to
// disagree with.
TEST_F(ClockDisciplineTest, AForcedUpdateWithTheFirstFixSinceConnectIsAllowed) {
  controls_.c_aggiorna = false;
  StartAt(kStart, 3000);
  // A receiver 2 s ahead of the truth, then a right one in its place: without the Connect
  // its first fix would be a jump.
  for (int i = 0; i < 5; ++i) {
    AdvanceTo(kStart + i);
    Decode(testing::RmcBody(kStart + i + 2));
    ASSERT_TRUE(discipline_.ClockCheck(Sample()));
  }
  discipline_.ReceiverConnected();
  ASSERT_TRUE(Fix(kStart + 7));
  EXPECT_EQ(discipline_.PerformUpdate(UpdateTrigger::kForced).kind, Kind::kSet);
  EXPECT_NEAR(PcErrorMs(), 0.0, 1e-3);
  EXPECT_EQ(Lines(Log()), 1);
}

// Mend (back off and rate-limit): a setter that refuses is asked at most once a minute,
// each attempt logged, and standard error gets one line per run with its count at the end.
TEST_F(ClockDisciplineTest, RefusalsAreRetriedOnceAMinuteAndReportedOncePerRun) {
  system_.refuse_with = Error::Of(Errc::kDryRun, "dry run");
  StartAt(kStart, 500);
  testing::StartCapturingSaid();
  double utc = Fixes(kStart, 16 + 150);  // attempts at 15 s, 75 s, 135 s
  const std::string during = testing::TakeCapturedSaid();
  EXPECT_EQ(discipline_.UpdateCount(), 3);
  EXPECT_EQ(system_.targets.size(), 3u);
  EXPECT_EQ(Lines(Log()), 3);
  EXPECT_EQ(during, "gpsclock: clock not set to 2024-12-21 10:15:57.000 UTC: dry run\n");

  // The run ends when the setter sets.
  system_.refuse_with.reset();
  testing::StartCapturingSaid();
  Fixes(utc + 1, 60);
  const std::string after = testing::TakeCapturedSaid();
  EXPECT_EQ(system_.targets.size(), 4u);
  EXPECT_EQ(after, "gpsclock: clock not set at 3 automatic updates in a row: dry run\n");
}

// Mend: at most one automatic attempt every 10 s, however fast sentences come.
TEST_F(ClockDisciplineTest, AFloodOfFixesMakesOneAttemptEveryTenSeconds) {
  FakeStepDetector detector;  // the test's own steps below are not to empty the filter
  FixDiscipline discipline(fix_, controls_, system_, local_, &detector);
  discipline.SetToleranceMs(100);
  StartAt(kStart, 500);
  // 10 fixes a second for 35 s; the clock is knocked off again after every set.
  for (int i = 0; i < 350; ++i) {
    AdvanceTo(kStart + i * 0.1);
    Decode(testing::RmcBody(kStart + i * 0.1));
    const std::size_t before = system_.targets.size();
    ASSERT_TRUE(discipline.ClockCheck(Sample()));
    if (system_.targets.size() != before) StepPcClock(500);
  }
  // At 1.5 s (the 16th fix), 11.5 s, 21.5 s and 31.5 s.
  EXPECT_EQ(system_.targets.size(), 4u);
  // 1000 sentences in one second: one attempt.
  FakeStepDetector detector2;
  RmcFix fix;
  PlainControls controls;
  FakeSystemClock system(&local_);
  FixDiscipline flooded(fix, controls, system, local_, &detector2);
  flooded.SetToleranceMs(100);
  for (int i = 0; i < 1000; ++i) {
    local_.Advance(0.001);
    DecodeRmc(testing::NmeaSentence(testing::RmcBody(kStart + 100 + i * 0.001)), fix);
    ASSERT_TRUE(flooded.ClockCheck(TakeSample(local_)));
    if (!system.targets.empty()) StepPcClock(500);
  }
  EXPECT_EQ(system.targets.size(), 1u);
}

// Mend (a failed log write): the check goes on, so the offset and the display keep
// following the receiver; the failure is shown, and the clock was set.
TEST_F(ClockDisciplineTest, AFailedLogWriteDoesNotStopTheCycle) {
  ASSERT_TRUE(std::filesystem::create_directory(kTimeLogName));
  StartAt(kStart, 700);
  const double utc = Fixes(kStart, 16);
  ASSERT_EQ(controls_.shown.size(), 1u);
  const UpdateOutcome& outcome = controls_.shown[0].first;
  EXPECT_EQ(outcome.kind, Kind::kFailed);
  EXPECT_TRUE(outcome.clock_set);
  EXPECT_TRUE(outcome.status.error().IsErrno(EISDIR));
  EXPECT_NE(outcome.status.error().message.find(kTimeLogName), std::string::npos);
  EXPECT_EQ(controls_.text2, "1)AGG. 10:15:57 Diff 700");
  EXPECT_NEAR(PcErrorMs(), 0.0, 0.01);
  // The next fixes are measured and shown as before.
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(Fix(utc + i, 40));
  EXPECT_EQ(controls_.offsets.size(), 19u);
  EXPECT_NEAR(controls_.offsets.back(), 40.0, 1e-3);
}

TEST(ReceiverDelayTest, ReadsWholeMillisecondsWithinTheRange) {
  struct Row {
    const char* stored;
    std::optional<int> ms;
  };
  const Row rows[] = {{"0", 0},       {"412", 412}, {" 412 ", 412},      {"-1000", -1000},
                      {"2000", 2000}, {"+15", 15},  {"2001", {}},        {"-1001", {}},
                      {"", {}},       {"abc", {}},  {"412.5", {}},       {"412ms", {}},
                      {"+-5", {}},    {"1e3", {}},  {"99999999999", {}}, {"4 12", {}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("'") + row.stored + "'");
    const Result<int> read = ReadReceiverDelayMs(row.stored);
    ASSERT_EQ(read.has_value(), row.ms.has_value());
    if (row.ms) {
      EXPECT_EQ(*read, *row.ms);
    } else {
      EXPECT_TRUE(read.error().Is(Errc::kBadValue));
      EXPECT_NE(read.error().message.find("RitardoMs"), std::string::npos);
    }
  }
}

TEST(OffsetFilterTest, KeepsTheLastSixteenAndDropsOldOnes) {
  OffsetFilter filter;
  EXPECT_FALSE(filter.Best().has_value());
  for (int i = 0; i < 20; ++i) {
    filter.Add({.offset = testing::Ms(i == 2 ? -50.0 : 10.0 + i),
                .utc = {},
                .monotonic = testing::MonoAt(100 + i)});
  }
  EXPECT_TRUE(filter.Full());
  EXPECT_EQ(filter.Size(), 16u);
  EXPECT_DOUBLE_EQ(ToMs(filter.Best()->offset), 14.0);  // the -50 of the third went out
  filter.DropOld(testing::MonoAt(100 + 19 + 20));  // 20 s after the last: those before 107 s go
  EXPECT_EQ(filter.Size(), 13u);
  filter.Clear();
  EXPECT_EQ(filter.Size(), 0u);
}

}  // namespace
}  // namespace gpsclock
