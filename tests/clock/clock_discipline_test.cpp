#include "clock/clock_discipline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <vector>

#include "clock/fake_clock.h"
#include "clock_test_support.h"
#include "support/test_env.h"

namespace gpsclock {
namespace {

using Kind = UpdateOutcome::Kind;
using testing::Calls;
using testing::PlainControls;
using testing::Utc;
using ClockDisciplineTest = testing::DisciplineFixture;

ClockSample Sample(int h, int m, int s, double fraction = 0.0) {
  return {3600 * h + 60 * m + s, fraction};
}

TEST_F(ClockDisciplineTest, UpdateDecision) {
  struct Row {
    const char* name;
    const char* gps_time;
    bool ora_legale;
    bool c_aggiorna;
    bool rec_warn;
    std::int16_t tolerance;
    ClockSample sample;
    bool updates;
    const char* ldif;
  };
  // GPS 10:00:00 UTC is 11:00:00 local with ZoneHours 1.
  const Row rows[] = {
      {"offset equal to the tolerance", "10:00:00", false, true, false, 1000, Sample(11, 0, 1),
       false, "1000"},
      {"minus the tolerance", "10:00:00", false, true, false, 1000, Sample(10, 59, 59), false,
       "-1000"},
      {"100.4 over 100", "10:00:00", false, true, false, 100, Sample(11, 0, 0, 0.1004), true,
       "100"},
      {"tolerance 0, no offset", "10:00:00", false, true, false, 0, Sample(11, 0, 0), false, "0"},
      {"tolerance 0, 1 ms", "10:00:00", false, true, false, 0, Sample(11, 0, 0, 0.001), true, "1"},
      {"negative tolerance, no offset", "10:00:00", false, true, false, -1, Sample(11, 0, 0), true,
       "0"},
      {"CAggiorna off", "10:00:00", false, false, false, 100, Sample(11, 0, 5), false, "5000"},
      {"receiver warning", "10:00:00", false, true, true, 100, Sample(11, 0, 5), false, "5000"},
      {"half a millisecond up, away from zero", "10:00:00", false, true, false, 1000,
       Sample(11, 0, 0, 0.0625), false, "63"},
      {"half a millisecond down, away from zero", "10:00:00", false, true, false, 1000,
       Sample(10, 59, 59, 0.9375), false, "-63"},
      {"OraLegale: GPS 10:00:00 is 12:00:00", "10:00:00", true, true, false, 100,
       Sample(12, 0, 0, 0.05), false, "50"},
      {"wrong OraLegale: a whole hour", "10:00:00", true, true, false, 100, Sample(11, 0, 0), true,
       "-3600000"},
      {"hour 23 with ZoneHours 2 is local 1", "23:10:05", true, true, false, 100,
       Sample(1, 10, 5, 0.02), false, "20"},
      {"hour 22 with ZoneHours 2 is local 0", "22:00:30", true, true, false, 100,
       Sample(0, 0, 30, 0.25), true, "250"},
      {"PC 23:59:59.9, GPS local 00:00:00", "23:00:00", false, true, false, 100,
       Sample(23, 59, 59, 0.9), false, "-100"},
      {"PC 00:00:00.05, GPS local 23:59:59", "22:59:59", false, true, false, 100,
       Sample(0, 0, 0, 0.05), true, "1050"},
      {"PC 23:59:59.5, GPS local 00:00:01", "23:00:01", false, true, false, 100,
       Sample(23, 59, 59, 0.5), true, "-1500"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RmcFix fix;
    fix.GpsTime = row.gps_time;
    fix.RecWarn = row.rec_warn;
    PlainControls controls;
    controls.ora_legale = row.ora_legale;
    controls.c_aggiorna = row.c_aggiorna;
    FakeSystemClock system(&local_);
    ClockDiscipline discipline(fix, controls, system, local_);
    discipline.SetToleranceMs(row.tolerance);

    EXPECT_TRUE(discipline.ClockCheck(row.sample));
    EXPECT_EQ(discipline.UpdateCount(), row.updates ? 1 : 0);
    EXPECT_EQ(controls.text2, row.updates ? "1)AGG. " + std::string(row.gps_time) + " Diff 0"
                                          : "Aggiornamenti Orari");
    EXPECT_EQ(controls.ldif, row.ldif);
  }
}

// The offset leaves the check as the number, unrounded; only the window turns it into text.
TEST_F(ClockDisciplineTest, TheOffsetIsHandedOnAsANumber) {
  fix_.GpsTime = "10:00:00";
  controls_.c_aggiorna = false;
  ASSERT_TRUE(discipline_.ClockCheck(Sample(11, 0, 0, 0.1004)));
  ASSERT_TRUE(discipline_.ClockCheck(Sample(10, 59, 59, 0.9375)));
  ASSERT_EQ(controls_.offsets.size(), 2u);
  EXPECT_NEAR(controls_.offsets[0], 100.4, 1e-6);
  EXPECT_NEAR(controls_.offsets[1], -62.5, 1e-6);
}

TEST(OffsetMsTest, ATimeOfDayDifferenceWithinHalfADay) {
  EXPECT_DOUBLE_EQ(OffsetMs({43200, 0.0}, 0), 43'200'000.0);
  EXPECT_DOUBLE_EQ(OffsetMs({0, 0.0}, 43200), 43'200'000.0);  // -12 h is +12 h
  EXPECT_DOUBLE_EQ(OffsetMs({43200, 0.0}, 86399), -43'199'000.0);
  EXPECT_DOUBLE_EQ(OffsetMs({86399, 0.0}, 0), -1000.0);
  EXPECT_DOUBLE_EQ(OffsetMs({0, 0.0}, 86399), 1000.0);
  EXPECT_DOUBLE_EQ(OffsetMs({3600, -0.25}, 3600), -250.0);  // a fraction across a second
}

TEST_F(ClockDisciplineTest, AGpsTimeThatIsNoClockTimeFailsTheCheck) {
  const char* const rows[] = {"",         "24:00:00", "12:60:00",  "12:00:60", "1:02:03",
                              "12-00-00", "12:00:0",  "12:00:00 ", "ab:cd:ef", "+1:00:00"};
  controls_.ldif = "42";
  for (const char* row : rows) {
    SCOPED_TRACE(std::string("'") + row + "'");
    fix_.GpsTime = row;
    EXPECT_FALSE(discipline_.ClockCheck(Sample(11, 0, 5)));
    EXPECT_EQ(discipline_.UpdateCount(), 0);
    EXPECT_EQ(controls_.ldif, "42");
    EXPECT_EQ(controls_.text2, "Aggiornamenti Orari");
  }
  EXPECT_TRUE(Calls(system_).empty());
}

TEST_F(ClockDisciplineTest, StatusLines) {
  // The forced update before any sentence: no time, no date, the initial LDIF.
  UpdateOutcome first = discipline_.PerformUpdate(UpdateTrigger::kForced);
  EXPECT_EQ(first.kind, Kind::kSkipped);
  EXPECT_EQ(controls_.text2, "1)AGG.  Diff 0");
  EXPECT_TRUE(Calls(system_).empty());
  EXPECT_FALSE(LogExists());

  fix_.GpsTime = "10:15:30";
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
  fix_.GpsTime = "10:00:00";
  ASSERT_TRUE(discipline_.ClockCheck(Sample(11, 0, 0, 0.5)));
  EXPECT_EQ(controls_.text2, "1)AGG. 10:00:00 Diff 0");
  EXPECT_EQ(controls_.ldif, "500");
  fix_.GpsTime = "10:00:01";
  ASSERT_TRUE(discipline_.ClockCheck(Sample(11, 0, 1, 0.75)));
  EXPECT_EQ(controls_.text2, "2)AGG. 10:00:01 Diff 500");
  EXPECT_EQ(controls_.ldif, "750");
}

TEST_F(ClockDisciplineTest, EveryOutcomeIsShownAfterText2IsWritten) {
  discipline_.PerformUpdate(UpdateTrigger::kForced);  // skipped
  ShownFix("10:15:42", "21.12.24");
  discipline_.PerformUpdate(UpdateTrigger::kForced);  // set
  system_.refuse_with = Error::FromErrno(EPERM, "EPERM");
  ::testing::internal::CaptureStderr();
  discipline_.PerformUpdate(UpdateTrigger::kForced);  // refused
  ::testing::internal::GetCapturedStderr();
  controls_.ds = "21.12";
  discipline_.PerformUpdate(UpdateTrigger::kForced);  // failed: Text2 stays

  ASSERT_EQ(controls_.shown.size(), 4u);
  EXPECT_EQ(controls_.shown[0].first.kind, Kind::kSkipped);
  EXPECT_EQ(controls_.shown[0].second, "1)AGG.  Diff 0");
  EXPECT_EQ(controls_.shown[1].first.kind, Kind::kSet);
  EXPECT_EQ(controls_.shown[1].second, "2)AGG. 10:15:42 Diff 0");
  EXPECT_EQ(controls_.shown[2].first.kind, Kind::kRefused);
  EXPECT_TRUE(controls_.shown[2].first.status.error().IsErrno(EPERM));
  EXPECT_EQ(controls_.shown[2].second, "3)AGG. 10:15:42 Diff 0");
  EXPECT_EQ(controls_.shown[3].first.kind, Kind::kFailed);
  EXPECT_EQ(controls_.shown[3].second, "3)AGG. 10:15:42 Diff 0");
}

TEST_F(ClockDisciplineTest, TheCountStopsAtItsLargestValue) {
  discipline_.SetUpdateCount(std::numeric_limits<std::int32_t>::max() - 1);
  ShownFix("10:00:00", "21.12.24");
  ASSERT_TRUE(discipline_.ClockCheck(Sample(11, 0, 5)));
  EXPECT_EQ(discipline_.UpdateCount(), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(controls_.text2, "2147483647)AGG. 10:00:00 Diff 0");
  ASSERT_EQ(Calls(system_).size(), 1u);

  // The next increment fails: count, texts, clock and log stay as they were.
  EXPECT_FALSE(discipline_.ClockCheck(Sample(11, 0, 7)));
  EXPECT_EQ(discipline_.UpdateCount(), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(controls_.text2, "2147483647)AGG. 10:00:00 Diff 0");
  EXPECT_EQ(controls_.ldif, "5000");
  EXPECT_EQ(Calls(system_).size(), 1u);
  EXPECT_EQ(Log(), "21/12/2024 10:00:00\r\n");
  const UpdateOutcome forced = discipline_.PerformUpdate(UpdateTrigger::kForced);
  EXPECT_EQ(forced.kind, Kind::kFailed);
  EXPECT_EQ(discipline_.UpdateCount(), std::numeric_limits<std::int32_t>::max());
}

TEST_F(ClockDisciplineTest, ConversionsOfTheDateAndTime) {
  struct Row {
    const char* name;
    const char* ds;
    const char* tempo;
    Kind kind;
    SystemTime expected;  // when the setter is called
  };
  const Row rows[] = {
      {"a date and a time", "21.12.24", "10:15:42", Kind::kSet, Utc(2024, 12, 21, 10, 15, 42)},
      {"leading zeros", "08.09.07", "00:00:00", Kind::kSet, Utc(2007, 9, 8, 0, 0, 0)},
      {"no century window", "01.02.99", "23:59:59", Kind::kSet, Utc(2099, 2, 1, 23, 59, 59)},
      {"an unset piece reads 0", "21..24", "10:15:42", Kind::kRefused,
       Utc(2000, 24, 21, 10, 15, 42)},
      {"31 April reaches the setter", "31.04.24", "10:15:42", Kind::kRefused,
       Utc(2024, 4, 31, 10, 15, 42)},
      {"a fourth piece is not read", "21.12.24.7", "10:15:42", Kind::kSet,
       Utc(2024, 12, 21, 10, 15, 42)},
      {"a year in the locale's decimals, half to even", "21.12.24,5", "10:15:42", Kind::kSet,
       Utc(2024, 12, 21, 10, 15, 42)},
      {"blanks around a piece", " 21. 12 .24", "10:15:42", Kind::kSet,
       Utc(2024, 12, 21, 10, 15, 42)},
      {"one dot", "21.12", "10:15:42", Kind::kFailed, {}},
      {"no dot", "211224", "10:15:42", Kind::kFailed, {}},
      {"a day that is no number", "aa.12.24", "10:15:42", Kind::kFailed, {}},
      {"a month that is no number", "21.1x.24", "10:15:42", Kind::kFailed, {}},
      {"a year that is no number", "21.12.2O", "10:15:42", Kind::kFailed, {}},
      {"a year past 16 bits", "21.12.30768", "10:15:42", Kind::kFailed, {}},
      {"a day past 16 bits", "40000.12.24", "10:15:42", Kind::kFailed, {}},
      {"empty tempo", "21.12.24", "", Kind::kFailed, {}},
      {"hour 24", "21.12.24", "24:00:00", Kind::kFailed, {}},
      {"tempo not hh:mm:ss", "21.12.24", "10:15", Kind::kFailed, {}},
      {"empty date box", "", "10:15:42", Kind::kSkipped, {}},
      {"empty date box, empty tempo", "", "", Kind::kSkipped, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(kTimeLogName);
    system_.targets.clear();
    system_.applied.clear();
    controls_.ds = row.ds;
    ::testing::internal::CaptureStderr();
    const UpdateOutcome outcome = discipline_.AggiornaOrario(row.tempo, UpdateTrigger::kForced, "");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome.kind, row.kind) << (outcome.status ? "" : outcome.status.error().message);
    if (row.kind == Kind::kSet) {
      ASSERT_EQ(Calls(system_).size(), 1u);
      EXPECT_EQ(Calls(system_)[0], row.expected);
      EXPECT_TRUE(LogExists());
    } else {
      EXPECT_TRUE(Calls(system_).empty());
      EXPECT_EQ(LogExists(), row.kind == Kind::kRefused);
    }
    if (row.kind == Kind::kFailed) {
      ASSERT_FALSE(outcome.status.ok());
      EXPECT_TRUE(outcome.status.error().Is(Errc::kBadValue)) << outcome.status.error().message;
    }
  }
}

TEST_F(ClockDisciplineTest, AFailedConversionCountsButWritesNoStatusLine) {
  ShownFix("10:00:00", "21.12");
  controls_.ldif = "7";
  EXPECT_FALSE(discipline_.ClockCheck(Sample(11, 0, 5)));
  EXPECT_EQ(discipline_.UpdateCount(), 1);
  EXPECT_EQ(controls_.text2, "Aggiornamenti Orari");
  EXPECT_EQ(controls_.ldif, "7");
  EXPECT_TRUE(Calls(system_).empty());
  EXPECT_FALSE(LogExists());

  const UpdateOutcome forced = discipline_.PerformUpdate(UpdateTrigger::kForced);
  EXPECT_EQ(forced.kind, Kind::kFailed);
  EXPECT_EQ(discipline_.UpdateCount(), 2);
  EXPECT_EQ(controls_.text2, "Aggiornamenti Orari");
}

TEST_F(ClockDisciplineTest, OneLogLinePerUpdateWithTheDateAfterTheChange) {
  ShownFix("10:15:42", "21.12.24");
  EXPECT_EQ(discipline_.PerformUpdate(UpdateTrigger::kForced).kind, Kind::kSet);
  // 23:30 UTC is already the next day at UTC+1: the local date after the change.
  ShownFix("23:30:00", "21.12.24");
  EXPECT_EQ(discipline_.PerformUpdate(UpdateTrigger::kForced).kind, Kind::kSet);
  EXPECT_EQ(Log(), "21/12/2024 10:15:42\r\n22/12/2024 23:30:00\r\n");
  EXPECT_EQ(local_.Now().tv_sec, ToEpochSeconds(Utc(2024, 12, 21, 23, 30, 0)));
  EXPECT_EQ(local_.Now().tv_nsec, 0);

  ASSERT_TRUE(testing::PinLocale("en_US.UTF-8"));
  EXPECT_EQ(discipline_.PerformUpdate(UpdateTrigger::kForced).kind, Kind::kSet);
  EXPECT_EQ(Log(), "21/12/2024 10:15:42\r\n22/12/2024 23:30:00\r\n12/22/2024 23:30:00\r\n");
}

TEST_F(ClockDisciplineTest, ALogThatCannotBeOpenedFailsAfterTheClockWasSet) {
  std::filesystem::create_directory(kTimeLogName);
  ShownFix("10:15:42", "21.12.24");
  const UpdateOutcome outcome = discipline_.PerformUpdate(UpdateTrigger::kForced);
  EXPECT_EQ(outcome.kind, Kind::kFailed);
  ASSERT_FALSE(outcome.status.ok());
  EXPECT_TRUE(outcome.status.error().IsErrno(EISDIR)) << outcome.status.error().message;
  EXPECT_NE(outcome.status.error().message.find(kTimeLogName), std::string::npos);
  ASSERT_EQ(Calls(system_).size(), 1u);
  EXPECT_EQ(local_.Now().tv_sec, ToEpochSeconds(Utc(2024, 12, 21, 10, 15, 42)));
  EXPECT_EQ(discipline_.UpdateCount(), 1);
  EXPECT_EQ(controls_.text2, "Aggiornamenti Orari");

  // In the automatic path the failure fails the check, and LDIF is not written.
  controls_.ldif = "9";
  EXPECT_FALSE(discipline_.ClockCheck(Sample(11, 15, 50)));
  EXPECT_EQ(controls_.ldif, "9");
  EXPECT_EQ(Calls(system_).size(), 2u);
}

// Mend: a refused change is reported, and not taken for a failure.
TEST_F(ClockDisciplineTest, ARefusedChangeIsReportedAndTheCycleGoesOn) {
  system_.refuse_with = Error::FromErrno(EPERM, "EPERM");
  ShownFix("10:15:42", "21.12.24");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(discipline_.ClockCheck(Sample(11, 15, 45)));
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(discipline_.UpdateCount(), 1);
  EXPECT_EQ(controls_.text2, "1)AGG. 10:15:42 Diff 0");
  EXPECT_EQ(controls_.ldif, "3000");
  ASSERT_EQ(controls_.shown.size(), 1u);
  EXPECT_EQ(controls_.shown[0].first.kind, Kind::kRefused);
  EXPECT_TRUE(controls_.shown[0].first.status.error().IsErrno(EPERM));
  // The line is written all the same, with the date of the clock that was not moved.
  EXPECT_EQ(Log(), "01/06/2024 10:15:42\r\n");
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find(": EPERM: "), std::string::npos) << err;
  EXPECT_NE(err.find("2024-12-21 10:15:42"), std::string::npos) << err;
}

// Mend: a fix the receiver marks invalid never sets the clock by itself.
TEST_F(ClockDisciplineTest, AnInvalidFixIsMeasuredButNeverUpdatesByItself) {
  ShownFix("10:15:42", "21.12.24");
  fix_.RecWarn = true;
  EXPECT_TRUE(discipline_.ClockCheck(Sample(11, 15, 52)));
  EXPECT_EQ(controls_.ldif, "10000");
  EXPECT_EQ(discipline_.UpdateCount(), 0);
  EXPECT_TRUE(Calls(system_).empty());
  EXPECT_FALSE(LogExists());

  // The user's forced update stays allowed.
  EXPECT_EQ(discipline_.PerformUpdate(UpdateTrigger::kForced).kind, Kind::kSet);
  EXPECT_EQ(Calls(system_).size(), 1u);
}

// Mend: the first sentence of a new UTC day does not set the clock back a day.
TEST_F(ClockDisciplineTest, AnAutomaticUpdateNeedsTheFixsOwnDate) {
  controls_.ds = "21.12.24";  // shown for the previous fix
  fix_.GpsTime = "00:00:01";
  fix_.DateText = "22.12.24";
  EXPECT_TRUE(discipline_.ClockCheck(Sample(1, 0, 3)));
  EXPECT_EQ(discipline_.UpdateCount(), 1);
  EXPECT_EQ(controls_.text2, "1)AGG. 00:00:01 Diff 0");
  EXPECT_EQ(controls_.ldif, "2000");
  ASSERT_EQ(controls_.shown.size(), 1u);
  EXPECT_EQ(controls_.shown[0].first.kind, Kind::kSkipped);
  EXPECT_TRUE(Calls(system_).empty());
  EXPECT_FALSE(LogExists());

  // The forced update takes the date that is shown.
  EXPECT_EQ(discipline_.PerformUpdate(UpdateTrigger::kForced).kind, Kind::kSet);
  ASSERT_EQ(Calls(system_).size(), 1u);
  EXPECT_EQ(Calls(system_)[0], Utc(2024, 12, 21, 0, 0, 1));

  // Once the display has shown the new date, the automatic update goes through.
  controls_.ds = "22.12.24";
  EXPECT_TRUE(discipline_.ClockCheck(Sample(1, 0, 6)));
  ASSERT_EQ(Calls(system_).size(), 2u);
  EXPECT_EQ(Calls(system_)[1], Utc(2024, 12, 22, 0, 0, 1));
}

// The first valid fix after start finds the date box empty.
TEST_F(ClockDisciplineTest, TheFirstFixAfterStartIsCountedButChangesNothing) {
  fix_.GpsTime = "10:15:42";
  fix_.DateText = "21.12.24";
  EXPECT_TRUE(discipline_.ClockCheck(Sample(11, 15, 45)));
  EXPECT_EQ(discipline_.UpdateCount(), 1);
  EXPECT_EQ(controls_.text2, "1)AGG. 10:15:42 Diff 0");
  EXPECT_TRUE(Calls(system_).empty());
  EXPECT_FALSE(LogExists());
}

// Mend: around local midnight a right clock is a few milliseconds off, not a day.
TEST_F(ClockDisciplineTest, AroundMidnightARightClockIsNotUpdated) {
  ShownFix("23:00:00", "21.12.24");  // local 00:00:00 on the 22nd
  EXPECT_TRUE(discipline_.ClockCheck(Sample(23, 59, 59, 0.9)));
  EXPECT_EQ(controls_.ldif, "-100");
  EXPECT_EQ(discipline_.UpdateCount(), 0);
  ShownFix("22:59:59", "21.12.24");  // local 23:59:59, PC already past midnight
  EXPECT_TRUE(discipline_.ClockCheck(Sample(0, 0, 0, 0.05)));
  EXPECT_EQ(controls_.ldif, "1050");
  EXPECT_EQ(discipline_.UpdateCount(), 1);
}

}  // namespace
}  // namespace gpsclock
