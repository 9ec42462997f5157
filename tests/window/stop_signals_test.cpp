// SIGTERM, SIGINT and SIGHUP run the window's Unload: connected through either back end,
// the window closes and lets go of the port (its lock file, flock and exclusive mode), so
// another opener gets it at once. In this process, with the window on fake clocks and the
// signal sent to the test itself; then the real program, in a dry run, exits with 0 on each,
// also when the signal came before it was ready.
#include "window/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <fstream>
#include <sstream>

#include "serial/direct_port.h"
#include "support/settings_lock_holder.h"
#include "window_harness.h"

namespace gpsclock::testing {
namespace {

struct SignalRow {
  const char* name;
  int signo;
};
constexpr SignalRow kSignals[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};

using StopSignalsTest = WindowTest;

TEST_F(StopSignalsTest, EachSignalClosesThePortOfEitherBackEnd) {
  TestPty pty(7);
  for (const bool direct : {true, false}) {
    for (const SignalRow& sig : kSignals) {
      SCOPED_TRACE(std::string(direct ? "direct, " : "serial control, ") + sig.name);
      Form1& form = MakeForm();
      form.show();
      CatchStopSignals();
      CloseWindowsOnStopSignals();
      Control<QCheckBox>("OcxAlt")->setChecked(direct);
      Control<QLineEdit>("txtComPort")->setText("7");
      Click("Command1");
      ASSERT_EQ(Caption(), "&Stop");
      ASSERT_TRUE(direct ? DirectLink(form).ApiConnected() : MSComm1(form).PortOpen());
      ASSERT_TRUE(pty.Exclusive());

      // Held: a second opener is refused while the window is connected.
      DirectPort other([](std::string_view) {});
      ASSERT_FALSE(other.OpenSerialPort("7").ok());
      ASSERT_FALSE(other.ApiConnected());

      ASSERT_EQ(::kill(::getpid(), sig.signo), 0);
      ASSERT_TRUE(SpinUntil([&] { return !form.isVisible(); })) << "the window did not close";
      EXPECT_FALSE(DirectLink(form).ApiConnected());
      EXPECT_FALSE(DirectLink(form).tmrReceive().isActive());
      EXPECT_FALSE(MSComm1(form).PortOpen());
      EXPECT_FALSE(pty.Exclusive());
      const Status reopened = other.OpenSerialPort("7");
      EXPECT_TRUE(other.ApiConnected()) << (reopened ? "" : reopened.error().message);
      other.Close();
      form_.reset();
    }
  }
}

// Which signals the process `pid` catches, from /proc/<pid>/status, once it runs gpsclock
// (before, it is the shell that execs it).
unsigned long long CaughtSignals(qint64 pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::string name;
  std::getline(std::ifstream(proc + "/comm"), name);
  if (name != "gpsclock") return 0;
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigCgt:")) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

// gpsclock --dry-run in its own folder, through capsh and its shell's exec, so that the
// process signalled is gpsclock itself; `blocked` blocks the stop signals in it from the start.
void StartDryRun(QProcess& gpsclock, const ScopedTempDir& dir, bool blocked = false) {
  std::filesystem::create_directories(dir.path() / "config");
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_CONFIG_HOME", QString::fromStdString((dir.path() / "config").string()));
  gpsclock.setProcessEnvironment(env);
  gpsclock.setWorkingDirectory(QString::fromStdString(dir.path().string()));
  if (blocked) {
    gpsclock.setChildProcessModifier([] {
      sigset_t stops;
      ::sigemptyset(&stops);
      for (const SignalRow& sig : kSignals) ::sigaddset(&stops, sig.signo);
      ::sigprocmask(SIG_BLOCK, &stops, nullptr);
    });
  }
  gpsclock.start(
      "capsh", {"--drop=cap_sys_time", "--", "-c", "exec " GPSCLOCK_BIN_DIR "/gpsclock --dry-run"});
}

TEST(GpsclockProgramSignals, ADryRunExitsWithZeroOnEachStopSignal) {
  for (const SignalRow& sig : kSignals) {
    SCOPED_TRACE(sig.name);
    ScopedTempDir dir;
    QProcess gpsclock;
    StartDryRun(gpsclock, dir);
    ASSERT_TRUE(gpsclock.waitForStarted(static_cast<int>(kPatience.count())));
    const unsigned long long mask = 1ULL << (sig.signo - 1);
    const bool caught = SpinUntil([&] {
      return gpsclock.state() != QProcess::Running ||
             (CaughtSignals(gpsclock.processId()) & mask) != 0;
    });
    ASSERT_TRUE(caught && gpsclock.state() == QProcess::Running)
        << "the program never caught " << sig.name << ": "
        << gpsclock.readAllStandardError().toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(gpsclock.processId()), sig.signo), 0);
    ASSERT_TRUE(gpsclock.waitForFinished(static_cast<int>(kPatience.count())));
    EXPECT_EQ(gpsclock.exitStatus(), QProcess::NormalExit) << "killed by the signal";
    EXPECT_EQ(gpsclock.exitCode(), 0) << gpsclock.readAllStandardError().toStdString();
  }
}

// A stop that comes before the program has even begun (here: sent at once, and held
// blocked from the start, as by a parent that blocks it) still ends it as a close does.
TEST(GpsclockProgramSignals, AStopSentBeforeTheProgramIsReadyEndsItWithZero) {
  for (const SignalRow& sig : kSignals) {
    SCOPED_TRACE(sig.name);
    ScopedTempDir dir;
    QProcess gpsclock;
    StartDryRun(gpsclock, dir, /*blocked=*/true);
    ASSERT_TRUE(gpsclock.waitForStarted(static_cast<int>(kPatience.count())));
    ASSERT_EQ(::kill(static_cast<pid_t>(gpsclock.processId()), sig.signo), 0);
    ASSERT_TRUE(gpsclock.waitForFinished(static_cast<int>(kPatience.count())))
        << "the stop was never honoured";
    EXPECT_EQ(gpsclock.exitStatus(), QProcess::NormalExit) << "killed by the signal";
    EXPECT_EQ(gpsclock.exitCode(), 0) << gpsclock.readAllStandardError().toStdString();
  }
}

// Another program holding the settings lock from before the start (the load's write-backs
// meet it at once): the program comes up, says who holds the lock, and a stop still ends it
// at once with 0.
TEST(GpsclockProgramSignals, AStopWhileAnotherProgramHoldsTheSettingsLockEndsItWithZero) {
  ScopedTempDir dir;
  const auto folder = dir.path() / "config" / "GPS";
  std::filesystem::create_directories(folder);
  SettingsLockHolder holder(folder / "GPS.ini.lock", SettingsLockHolder::Form::kBare);
  ASSERT_TRUE(holder.held());
  QProcess gpsclock;
  StartDryRun(gpsclock, dir);
  ASSERT_TRUE(gpsclock.waitForStarted(static_cast<int>(kPatience.count())));
  QByteArray said;
  const bool told = SpinUntil([&] {
    said += gpsclock.readAllStandardError();
    return gpsclock.state() != QProcess::Running || said.contains("GPS.ini.lock is held by");
  });
  ASSERT_TRUE(told && gpsclock.state() == QProcess::Running) << said.toStdString();
  ASSERT_TRUE(CaughtSignals(gpsclock.processId()) & (1ULL << (SIGTERM - 1)));
  ASSERT_EQ(::kill(static_cast<pid_t>(gpsclock.processId()), SIGTERM), 0);
  // Far less than the holder's life: the program never waits on it.
  ASSERT_TRUE(gpsclock.waitForFinished(5000)) << "still running 5 s after SIGTERM";
  EXPECT_EQ(gpsclock.exitStatus(), QProcess::NormalExit) << "killed by the signal";
  EXPECT_EQ(gpsclock.exitCode(), 0) << gpsclock.readAllStandardError().toStdString();
}

}  // namespace
}  // namespace gpsclock::testing
