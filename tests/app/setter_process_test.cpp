// The window and its clock setter, end to end: Form1 driven in this process against
// gpsclock-sim running 3 s ahead with 400 ms on the way to its RMC's end (RitardoMs the delay
// that leaves to its bursts' first bytes, SimRitardoMs), its updates going to
// a setter program named as --setter names it. The printing setter says what it would set;
// a setter that hangs, a missing one and one this user may not run give their codes. No
// setter here holds the right to set the clock.
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clock/local_clock.h"
#include "pipeline/clock_setter_process.h"
#include "simulator.h"
#include "support/no_clock_right.h"
#include "support/sim_delay.h"
#include "window_harness.h"

namespace gpsclock::testing {
namespace {

constexpr int kWaitMs = 30000;
constexpr int kSimPort = 6;
constexpr int kSimAheadMs = 3000;
constexpr int kLatencyMs = 400;
// Fixes in the filter before the forced update: enough for its minimum, few enough to be
// quick.
constexpr std::size_t kFixesBeforeUpdate = 8;

// CLOCK_REALTIME minus CLOCK_MONOTONIC in ns: it moves only when someone steps the clock.
std::int64_t RealtimeMinusMonotonicNs() {
  timespec real{};
  timespec mono{};
  ::clock_gettime(CLOCK_REALTIME, &real);
  ::clock_gettime(CLOCK_MONOTONIC, &mono);
  return (static_cast<std::int64_t>(real.tv_sec) - mono.tv_sec) * 1'000'000'000 +
         (real.tv_nsec - mono.tv_nsec);
}

std::int64_t Ns(MonotonicInstant t) { return t.time_since_epoch().count(); }

class SetterProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RequireNoClockRight());
    ASSERT_TRUE(EnterWindowFolder(dir_));
    Store("RitardoMs", QString::number(SimRitardoMs(kLatencyMs)));
    Store("RitardoRiferimento", "inizio raffica");  // the present meaning

    ASSERT_TRUE(sim_.Start(kSimPort, {"--offset-ms", QString::number(kSimAheadMs), "--latency-ms",
                                      QString::number(kLatencyMs)}));
  }
  void TearDown() override {
    if (form_) form_->close();
    form_.reset();
    setter_.reset();
    sim_.Stop();
  }

  // The window with `setter_path` as its setter, connected, with a few fixes in its filter.
  void StartWindow(const std::string& setter_path) {
    setter_ = std::make_unique<ClockSetterProcess>(QString::fromStdString(setter_path));
    form_ = std::make_unique<OutcomeRecordingForm1>(*setter_, local_);
    form_->show();
    ASSERT_EQ(form_->Discipline().ReceiverDelayMs(), SimRitardoMs(kLatencyMs));
    form_->findChild<QLineEdit*>("txtComPort")->setText(QString::number(kSimPort));
    form_->findChild<QPushButton*>("Command1")->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return form_->Discipline().Filter().Size() >= kFixesBeforeUpdate; }, kWaitMs))
        << "too few fixes";
  }

  // Presses "Forza Aggiornamento", right after the last look at the right to set the clock.
  void ForceUpdate() {
    ASSERT_TRUE(RequireNoClockRight());
    form_->findChild<QPushButton*>("Command2")->click();
  }

  QString Text2Tip() const { return form_->findChild<QLineEdit*>("Text2")->toolTip(); }

  ScopedTempDir dir_;
  Simulator sim_;
  SystemLocalClock local_;
  std::unique_ptr<ClockSetterProcess> setter_;
  std::unique_ptr<OutcomeRecordingForm1> form_;
};

// The printing setter answers the time it would set, target plus the time it took to start:
// the receiver's time, 3 s ahead of this machine.
TEST_F(SetterProcessTest, ThePrintingSetterIsAskedForTheReceiversTimeAtTheMomentItRuns) {
  ASSERT_NO_FATAL_FAILURE(StartWindow(GPSCLOCK_BIN_DIR "/gpsclock-setclock-print"));
  const std::int64_t step_before = RealtimeMinusMonotonicNs();
  ASSERT_NO_FATAL_FAILURE(ForceUpdate());
  // The answer comes later, from the event loop: nothing is shown yet.
  EXPECT_TRUE(form_->outcomes.empty());
  EXPECT_TRUE(form_->Discipline().UpdateUnderWay());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form_->outcomes.empty(); }, kWaitMs));
  const std::int64_t step_after = RealtimeMinusMonotonicNs();
  ASSERT_EQ(form_->outcomes.size(), 1u);
  const UpdateOutcome& outcome = form_->outcomes.front();
  EXPECT_EQ(outcome.kind, UpdateOutcome::Kind::kRefused);
  ASSERT_FALSE(outcome.status.ok());
  EXPECT_TRUE(outcome.status.error().Is(Errc::kDryRun)) << outcome.status.error().message;
  ASSERT_TRUE(outcome.target.has_value());

  const std::optional<setclock::SetAnswer>& answer = setter_->LastAnswer();
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->printed);
  // The pair was taken when the setter started: it ran well within its 2 s.
  EXPECT_GE(answer->elapsed, Duration::zero());
  EXPECT_LT(answer->elapsed, setclock::kMaxElapsed / 4);
  // This machine's time at the setter's own monotonic reading, plus the receiver's 3 s.
  const std::int64_t truth = step_before + Ns(outcome.target->monotonic) + answer->elapsed.count() +
                             kSimAheadMs * 1'000'000LL;
  const double error_ms =
      static_cast<double>(answer->time.time_since_epoch().count() - truth) / 1e6;
  // The setter was asked for the target's time at the moment it ran: the target plus the
  // time it took to start, to the microsecond.
  EXPECT_NEAR(ToMs(answer->time - (outcome.target->utc + answer->elapsed)), 0.0, 0.001);
  // And the target is the receiver's time: within what its fixes' timing leaves, which on a
  // loaded machine holds how late the simulator and the window ran (5 ms seen on two busy
  // cores); a wrong offset, delay or elapsed time is far beyond it.
  EXPECT_NEAR(error_ms, 0.0, 25.0) << "asked for " << setclock::UtcText(answer->time);
  std::printf(
      "printing setter asked for the receiver's time %+.3f ms off, %.3f ms after the "
      "request\n",
      error_ms, static_cast<double>(answer->elapsed.count()) / 1e6);
  EXPECT_NEAR(static_cast<double>(step_after - step_before) / 1e6, 0.0, 1.0) << "the clock moved";

  // The log line and Text2 follow the answer.
  EXPECT_EQ(ReadFile("ORARIO.txt").size() > 0, true);
  EXPECT_TRUE(form_->findChild<QLineEdit*>("Text2")->text().startsWith("1)AGG. "));
  EXPECT_EQ(Text2Tip(), "prova: orologio non modificato");
  EXPECT_FALSE(form_->Discipline().UpdateUnderWay());
}

// A setter that never answers is killed after 2 s; meanwhile the window keeps reading fixes,
// and a second press is refused rather than starting a second setter.
TEST_F(SetterProcessTest, ASetterThatHangsIsKilledAfterTwoSecondsAndTheOutcomeIsUnknown) {
  const std::filesystem::path pid_file = dir_.path() / "setter.pid";
  const std::filesystem::path script = dir_.path() / "hanging-setter";
  const std::filesystem::path env_file = dir_.path() / "setter.env";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\n/usr/bin/env > '" << env_file.string() << "'\necho $$ > '"
        << pid_file.string() << "'\nexec /bin/sleep 60\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ASSERT_NO_FATAL_FAILURE(StartWindow(script.string()));

  QElapsedTimer waited;
  waited.start();
  ASSERT_NO_FATAL_FAILURE(ForceUpdate());
  const int count = form_->Discipline().UpdateCount();
  const MonotonicInstant fix_before = form_->Discipline().LastFix()->monotonic;
  ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(pid_file); }, kWaitMs));
  form_->findChild<QPushButton*>("Command2")->click();
  ASSERT_EQ(form_->outcomes.size(), 1u);
  EXPECT_TRUE(form_->outcomes.front().status.error().Is(Errc::kRateLimited))
      << form_->outcomes.front().status.error().message;
  EXPECT_EQ(form_->Discipline().UpdateCount(), count);

  ASSERT_TRUE(QTest::qWaitFor([&] { return form_->outcomes.size() == 2; }, kWaitMs));
  const qint64 after_ms = waited.elapsed();
  EXPECT_GE(after_ms, ClockSetterProcess::kAnswerTimeoutMs);
  // Late by at most what a loaded machine adds to the kill and the reap.
  EXPECT_LT(after_ms, ClockSetterProcess::kAnswerTimeoutMs + 4000);
  const UpdateOutcome& outcome = form_->outcomes.back();
  EXPECT_EQ(outcome.kind, UpdateOutcome::Kind::kRefused);
  EXPECT_FALSE(outcome.clock_set);
  ASSERT_FALSE(outcome.status.ok());
  EXPECT_TRUE(outcome.status.error().Is(Errc::kSetterTimeout)) << outcome.status.error().message;
  EXPECT_TRUE(Text2Tip().contains("non si sa se l'orologio sia stato impostato"))
      << Text2Tip().toStdString();
  // The fixes kept coming while the setter ran: the event thread never waited for it.
  EXPECT_GT(SecondsBetween(fix_before, form_->Discipline().LastFix()->monotonic), 0.5);
  // The setter is gone.
  std::ifstream pid_in(pid_file);
  pid_t pid = 0;
  pid_in >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(ReadFile("ORARIO.txt").empty());
  // It got none of the window's environment (XDG_CONFIG_HOME, QT_QPA_PLATFORM, HOME ...):
  // only the PWD its shell sets itself.
  std::ifstream env_in(env_file);
  std::string variable;
  while (std::getline(env_in, variable)) {
    EXPECT_TRUE(variable.starts_with("PWD=")) << variable;
  }
}

// A fake setter: a shell script in `dir` with `body`, run by a ClockSetterProcess of its
// own without a window; gives the status its request ended with.
class FakeSetterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(RequireNoClockRight()); }

  Status Run(const std::string& body) {
    const std::filesystem::path script = dir_.path() / "fake-setter";
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ClockSetterProcess setter(QString::fromStdString(script.string()));
    std::optional<Status> status;
    const SystemLocalClock local;
    const ClockTarget target{local.Now(), local.Monotonic()};
    setter.SetClock(target, [&](const Status& s) { status = s; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return status.has_value(); }, kWaitMs)) << "no answer";
    return status.value_or(Error::Of(Errc::kSetterTimeout, "no answer in the test's wait"));
  }
  // Where a script's `echo $! > ...` leaves the pid of a child it started.
  std::string PidFile() const { return (dir_.path() / "child.pid").string(); }
  pid_t ChildPid() const {
    pid_t pid = 0;
    std::ifstream(PidFile()) >> pid;
    return pid;
  }

  ScopedTempDir dir_;
};

// Resident and peak resident memory of this process, in kB, from /proc/self/status.
long StatusKb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Gone, or a zombie waiting for its new parent to reap it: either way no longer running.
bool Ended(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && stat.size() > paren + 2 && stat[paren + 2] == 'Z';
}

// An answer of 300 MB: what the window keeps stays at the bound of one answer, the setter
// is stopped at once rather than at its deadline, and the answer is judged bad.
TEST_F(FakeSetterTest, AHugeAnswerIsCutAtTheBoundAndTheMemoryStaysFlat) {
  // Peak resident memory counts from here ("5" resets it).
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before_kb = StatusKb("VmRSS");
  ASSERT_GT(before_kb, 0);
  const Status status = Run("exec head -c 300000000 /dev/zero");
  const long peak_kb = StatusKb("VmHWM");
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().Is(Errc::kBadValue)) << status.error().message;
  EXPECT_NE(status.error().message.find("more than 4096 bytes"), std::string::npos)
      << status.error().message;
  // One pipe's worth beyond the bound at most; 4 MB leaves room for the event loop.
  EXPECT_LT(peak_kb - before_kb, 4 * 1024) << "from " << before_kb << " kB to " << peak_kb;
  std::printf("a 300 MB answer: resident %ld kB before, peak %ld kB after\n", before_kb, peak_kb);
}

// A setter a signal ended before it answered is reported as killed by that signal, never
// as an empty answer.
TEST_F(FakeSetterTest, ASetterKilledByASignalIsReportedSo) {
  struct Row {
    const char* body;
    const char* words;
  };
  const Row rows[] = {
      {"kill -KILL $$", "killed by signal 9 (SIGKILL) before it answered"},
      {"kill -SEGV $$", "killed by signal 11 (SIGSEGV) before it answered"},
      {"printf 'set 20'; kill -TERM $$", "killed by signal 15 (SIGTERM) before it answered"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    const Status status = Run(row.body);
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(status.error().Is(Errc::kSetterKilled)) << status.error().message;
    EXPECT_NE(status.error().message.find(row.words), std::string::npos) << status.error().message;
    EXPECT_NE(status.error().message.find("unknown"), std::string::npos) << status.error().message;
  }
}

// What a setter starts ends with it: a child of one that hangs till its deadline, and of
// one that answers and exits.
TEST_F(FakeSetterTest, TheSettersChildrenDoNotOutliveIt) {
  struct Row {
    const char* name;
    std::string body;
    Errc code;
  };
  const std::string child = "sleep 3600 >/dev/null 2>&1 & echo $! > '" + PidFile() + "'\n";
  const Row rows[] = {
      {"hangs", child + "exec sleep 60", Errc::kSetterTimeout},
      {"answers", child + "echo 'refused EPERM Operation not permitted'", Errc::kBadValue},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(PidFile());
    const Status status = Run(row.body);
    ASSERT_FALSE(status.ok());
    if (row.code == Errc::kBadValue) {
      EXPECT_TRUE(status.error().IsErrno(EPERM)) << status.error().message;
    } else {
      EXPECT_TRUE(status.error().Is(row.code)) << status.error().message;
    }
    const pid_t pid = ChildPid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Ended(pid); }, 2000)) << "sleep " << pid << " lives";
    ::kill(pid, SIGKILL);  // whatever the outcome, nothing is left behind
  }
}

struct UnusableRow {
  const char* name;
  // Makes the setter in `dir`, gives its path.
  std::string (*make)(const std::filesystem::path& dir);
  Errc code;
  std::vector<std::string> reason;  // pieces of the tool tip
  friend void PrintTo(const UnusableRow& row, std::ostream* out) { *out << row.name; }
};

class UnusableSetterTest : public SetterProcessTest,
                           public ::testing::WithParamInterface<UnusableRow> {};

// Told apart by code before anything starts, and logged as any refusal.
TEST_P(UnusableSetterTest, IsRefusedWithItsCode) {
  const UnusableRow& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartWindow(row.make(dir_.path())));
  ASSERT_NO_FATAL_FAILURE(ForceUpdate());
  ASSERT_EQ(form_->outcomes.size(), 1u) << "answered at once";
  const UpdateOutcome& outcome = form_->outcomes.front();
  EXPECT_EQ(outcome.kind, UpdateOutcome::Kind::kRefused);
  ASSERT_FALSE(outcome.status.ok());
  EXPECT_TRUE(outcome.status.error().Is(row.code)) << outcome.status.error().message;
  for (const std::string& piece : row.reason) {
    EXPECT_TRUE(Text2Tip().contains(QString::fromStdString(piece)))
        << piece << " not in " << Text2Tip().toStdString();
  }
  EXPECT_FALSE(ReadFile("ORARIO.txt").empty());
  EXPECT_TRUE(form_->findChild<QLineEdit*>("Text2")->text().startsWith("1)AGG. "));
}

INSTANTIATE_TEST_SUITE_P(
    MissingAndNotAllowed, UnusableSetterTest,
    ::testing::Values(UnusableRow{"Missing",
                                  [](const std::filesystem::path& dir) {
                                    return (dir / "none").string();
                                  },
                                  Errc::kSetterMissing,
                                  {"gpsclock-setclock non è installato (vedi il README)"}},
                      // Not executable even for root: access(X_OK) needs an execute bit.
                      UnusableRow{"NotExecutable",
                                  [](const std::filesystem::path& dir) {
                                    const std::filesystem::path copy = dir / "gpsclock-setclock";
                                    std::filesystem::copy_file(
                                        GPSCLOCK_BIN_DIR "/gpsclock-setclock-print", copy);
                                    ::chmod(copy.c_str(), 0644);
                                    return copy.string();
                                  },
                                  Errc::kSetterNotAllowed,
                                  {"non puoi avviare gpsclock-setclock", "gruppo gpsclock",
                                   "sudo usermod -aG gpsclock $USER", "accedi di nuovo"}}),
    [](const ::testing::TestParamInfo<UnusableRow>& row) { return row.param.name; });

// A setter installed root:gpsclock 0750, run by a user outside that group, and one behind a
// folder that user may not search: not allowed, not missing. In a child that gives up root
// for an unprivileged uid first, since root may run anything with an execute bit.
TEST(SetterUsableTest, AnotherGroupsSetterIsNotAllowedForAnUnprivilegedUser) {
  ASSERT_TRUE(RequireNoClockRight());
  constexpr uid_t kNobody = 65534;
  ScopedTempDir dir;
  const std::filesystem::path open_dir = dir.path() / "open";
  const std::filesystem::path closed_dir = dir.path() / "closed";
  std::filesystem::create_directory(open_dir);
  std::filesystem::create_directory(closed_dir);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(open_dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(closed_dir.c_str(), 0700), 0);
  const std::filesystem::path setter = open_dir / "gpsclock-setclock";
  const std::filesystem::path hidden = closed_dir / "gpsclock-setclock";
  for (const std::filesystem::path& copy : {setter, hidden}) {
    std::filesystem::copy_file(GPSCLOCK_BIN_DIR "/gpsclock-setclock-print", copy);
    ASSERT_EQ(::chown(copy.c_str(), 0, 0), 0);  // group root: not the child's
    ASSERT_EQ(::chmod(copy.c_str(), 0750), 0);
  }
  // Root itself may run it.
  EXPECT_TRUE(SetterUsable(setter.string()).ok());

  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(100);
    }
    int wrong = 0;
    const Status other_group = SetterUsable(setter.string());
    if (other_group.ok() || !other_group.error().Is(Errc::kSetterNotAllowed) ||
        other_group.error().message.find("group gpsclock") == std::string::npos ||
        other_group.error().message.find("log in again") == std::string::npos) {
      wrong |= 1;
    }
    const Status behind = SetterUsable(hidden.string());
    if (behind.ok() || !behind.error().Is(Errc::kSetterNotAllowed)) wrong |= 2;
    const Status missing = SetterUsable((open_dir / "none").string());
    if (missing.ok() || !missing.error().Is(Errc::kSetterMissing)) wrong |= 4;
    ::_exit(wrong);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "100: could not become uid 65534; else 1: other group, 2: behind a closed folder, "
         "4: missing";
}

}  // namespace
}  // namespace gpsclock::testing
