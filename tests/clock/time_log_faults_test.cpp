// The time log under faults: two processes appending at once lose and tear no line, a log
// that cannot be opened fails its update without stopping the tool, and a date the setter
// does not believe is refused like any other refusal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "clock/clock_discipline.h"
#include "clock/fake_clock.h"
#include "clock_test_support.h"
#include "support/said.h"
#include "support/test_env.h"

namespace gpsclock {
namespace {

using Kind = UpdateOutcome::Kind;
using testing::FixDiscipline;
using testing::PlainControls;
using LogFaultTest = testing::DisciplineFixture;

// Exit statuses of a writer child.
constexpr int kWriterOk = 0;
constexpr int kWriterNoLocale = 80;
constexpr int kWriterNoStart = 81;
constexpr int kWriterUpdateFailed = 82;

constexpr int kUpdatesPerWriter = 1000;

// One writer: its own discipline, fake clocks and controls, in the shared working directory.
// Waits on `start` so that both writers append at the same time.
int RunWriter(int start, const char* gps_time) {
  testing::PinZone("CET-1");
  if (!testing::PinLocale("it_IT.UTF-8")) return kWriterNoLocale;
  char go = 0;
  if (::read(start, &go, 1) != 1) return kWriterNoStart;
  const std::string rmc = testing::NmeaSentence(
      "GPRMC," + std::string(gps_time, 2) + std::string(gps_time + 3, 2) +
      std::string(gps_time + 6, 2) + ",A,4548.200,N,00911.700,E,012.5,271.3,211224,002.4,E");
  RmcFix fix;
  PlainControls controls;
  controls.c_aggiorna = false;
  FakeLocalClock local;
  local.SetEpoch(1734776142.0);
  FakeSystemClock system(&local);
  FixDiscipline discipline(fix, controls, system, local);
  for (int i = 0; i < kUpdatesPerWriter; ++i) {
    DecodeRmc(rmc, fix);
    discipline.ClockCheck(TakeSample(local));
    if (discipline.PerformUpdate(UpdateTrigger::kForced).kind != Kind::kSet) {
      return kWriterUpdateFailed;
    }
  }
  return kWriterOk;
}

TEST(TimeLogFaultsTest, TwoProcessesAppendingAtOnceLoseAndTearNothing) {
  testing::ScopedTempDir dir;
  dir.EnterAsWorkingDir();
  // 10:15:42 and 11:16:43 UTC are still 21 December at UTC+1.
  const std::map<std::string, std::string> line_of = {{"10:15:42", "21/12/2024 10:15:42"},
                                                      {"11:16:43", "21/12/2024 11:16:43"}};

  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::fflush(nullptr);
  std::vector<pid_t> writers;
  for (const auto& [gps_time, line] : line_of) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0) << "fork failed";
    if (pid == 0) {
      ::close(start[1]);
      ::_exit(RunWriter(start[0], gps_time.c_str()));
    }
    writers.push_back(pid);
  }
  ::close(start[0]);
  ASSERT_EQ(::write(start[1], "gg", 2), 2);  // both go
  ::close(start[1]);
  for (const pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "writer ended by a signal";
    EXPECT_EQ(WEXITSTATUS(status), kWriterOk) << "writer exit status " << WEXITSTATUS(status);
  }

  const std::string log = testing::ReadFile(kTimeLogName);
  std::map<std::string, int> count;
  int lines = 0;
  int switches = 0;  // how often the writer changes from one line to the next
  std::string previous;
  std::size_t at = 0;
  while (at < log.size()) {
    const std::size_t end = log.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "a last line without CR LF at byte " << at;
    const std::string line = log.substr(at, end - at);
    ++lines;
    bool known = false;
    for (const auto& [gps_time, expected] : line_of) {
      if (line == expected) {
        ++count[gps_time];
        known = true;
      }
    }
    ASSERT_TRUE(known) << "line " << lines << " torn or mixed: '" << line << "'";
    if (!previous.empty() && line != previous) ++switches;
    previous = line;
    at = end + 2;
  }
  EXPECT_EQ(lines, 2 * kUpdatesPerWriter);
  EXPECT_EQ(count["10:15:42"], kUpdatesPerWriter);
  EXPECT_EQ(count["11:16:43"], kUpdatesPerWriter);
  EXPECT_EQ(log.size(), 2u * kUpdatesPerWriter * std::string("21/12/2024 10:15:42\r\n").size());
  RecordProperty("writer_switches", switches);
}

// The log is a folder for one update: the update is counted, the clock set, the failure
// shown with the status line, and the cycle goes on. Once the folder is gone the next
// update logs as usual.
TEST_F(LogFaultTest, AnUnopenableLogFailsOneUpdateAndTheToolGoesOn) {
  ASSERT_TRUE(std::filesystem::create_directory(kTimeLogName));
  controls_.c_aggiorna = false;
  StartAt(kStart, 3000);
  ASSERT_TRUE(Fix(kStart));
  const UpdateOutcome failed = discipline_.PerformUpdate(UpdateTrigger::kForced);
  EXPECT_EQ(failed.kind, Kind::kFailed);
  EXPECT_TRUE(failed.clock_set);
  EXPECT_TRUE(failed.status.error().IsErrno(EISDIR));
  EXPECT_NE(failed.status.error().message.find(kTimeLogName), std::string::npos)
      << failed.status.error().message;
  EXPECT_EQ(controls_.text2, "1)AGG. 10:15:42 Diff 3000");
  EXPECT_EQ(system_.targets.size(), 1u);

  std::filesystem::remove(kTimeLogName);
  ASSERT_TRUE(Fix(kStart + 3, 250));
  EXPECT_EQ(controls_.ldif, "250");
  EXPECT_EQ(discipline_.PerformUpdate(UpdateTrigger::kForced).kind, Kind::kSet);
  EXPECT_EQ(discipline_.UpdateCount(), 2);
  EXPECT_EQ(controls_.text2, "2)AGG. 10:15:45 Diff 250");
  EXPECT_EQ(system_.targets.size(), 2u);
  EXPECT_EQ(Log(), "21/12/2024 10:15:45\r\n");
}

// A symbolic link in the log's place, to a private file: the clock is set first, then the
// line is refused with its reason and the private file gains nothing.
TEST_F(LogFaultTest, ALinkInTheLogsPlaceIsRefusedAfterTheClockIsSet) {
  std::ofstream("private", std::ios::binary) << "secret\n";
  std::filesystem::create_symlink("private", kTimeLogName);
  controls_.c_aggiorna = false;
  StartAt(kStart, 3000);
  ASSERT_TRUE(Fix(kStart));
  const UpdateOutcome outcome = discipline_.PerformUpdate(UpdateTrigger::kForced);
  EXPECT_EQ(outcome.kind, Kind::kFailed);
  EXPECT_TRUE(outcome.clock_set);
  EXPECT_EQ(system_.targets.size(), 1u);
  EXPECT_TRUE(outcome.status.error().Is(Errc::kNotAFile)) << outcome.status.error().message;
  EXPECT_NE(outcome.status.error().message.find("symbolic link"), std::string::npos)
      << outcome.status.error().message;
  EXPECT_EQ(testing::ReadFile("private"), "secret\n");
}

// A date the validating setter does not believe ('80' from a receiver without its almanac
// reads as 2080) is a refusal like the system's, automatic or forced: the log line is
// written, the count and the status line go on.
TEST_F(LogFaultTest, AnImplausibleDateIsRefusedAndStillLogged) {
  DryRunSystemClock validating(local_);  // the real setter's checks, never the system call
  FixDiscipline discipline(fix_, controls_, validating, local_);
  discipline.SetToleranceMs(100);
  const double in_2080 = testing::EpochOf(testing::Utc(2080, 1, 1, 10, 15, 42));
  StartAt(in_2080, 3000);
  testing::StartCapturingSaid();
  for (int i = 0; i < 16; ++i) {
    AdvanceTo(in_2080 + i);
    Decode(testing::RmcBody(in_2080 + i));
    EXPECT_TRUE(discipline.ClockCheck(Sample()));
  }
  const UpdateOutcome forced = discipline.PerformUpdate(UpdateTrigger::kForced);
  const std::string err = testing::TakeCapturedSaid();

  ASSERT_EQ(controls_.shown.size(), 2u);
  for (const auto& shown : controls_.shown) {
    const UpdateOutcome& outcome = shown.first;
    EXPECT_EQ(outcome.kind, Kind::kRefused);
    ASSERT_FALSE(outcome.status.ok());
    const Error& error = outcome.status.error();
    EXPECT_TRUE(error.Is(Errc::kImplausibleDate)) << error.message;
    EXPECT_NE(error.message.find("2080-01-01 "), std::string::npos) << error.message;
  }
  EXPECT_EQ(forced.kind, Kind::kRefused);
  EXPECT_EQ(discipline.UpdateCount(), 2);
  EXPECT_EQ(controls_.text2, "2)AGG. 10:15:57 Diff 3000");
  EXPECT_EQ(controls_.ldif, "3000");
  // The local clock was not moved: the lines carry its date.
  EXPECT_EQ(Log(), "01/01/2080 10:15:57\r\n01/01/2080 10:15:57\r\n");
  EXPECT_NE(err.find("implausible"), std::string::npos) << err;
}

}  // namespace
}  // namespace gpsclock
