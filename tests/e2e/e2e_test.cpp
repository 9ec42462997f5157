// End to end: gpsclock-sim on a pseudo-terminal linked as a COM port, the window connected
// to it through each back end, the real local clock and the fake system clock. The
// simulated receiver runs 2 s behind this machine and its RMC ends about 100 ms after the
// second it carries, so the window should measure about +2,100 ms.
#include <QProcess>
#include <QProcessEnvironment>
#include <cstdlib>
#include <ctime>

#include "clock/local_clock.h"
#include "simulator.h"
#include "support/no_clock_right.h"
#include "window_harness.h"

namespace gpsclock::testing {
namespace {

constexpr int kWaitMs = 30000;
constexpr int kSimPort = 5;

class EndToEndTest : public FormTest<SystemLocalClock>, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    if (HasFatalFailure()) return;

    ASSERT_TRUE(sim_.Start(kSimPort, {"--offset-ms", "-2000"}));
  }
  void TearDown() override {
    FormTest::TearDown();
    sim_.Stop();
  }

  Simulator sim_;
};

TEST_P(EndToEndTest, WindowShowsTheFixTheOffsetAndUpdatesTheClock) {
  const bool direct = GetParam();
  MakeForm().show();
  form_->findChild<QLineEdit*>("txtComPort")->setText(QString::number(kSimPort));
  form_->findChild<QCheckBox*>("OcxAlt")->setChecked(direct);
  MessageBoxCatcher catcher;
  form_->findChild<QPushButton*>("Command1")->click();
  ASSERT_EQ(catcher.count(), 0);
  ASSERT_EQ(form_->findChild<QPushButton*>("Command1")->text(), "&Stop");

  // The fix arrives and the offset is measured; nothing is set while CAggiorna is unticked.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Text("txtUT").isEmpty(); }, kWaitMs));
  EXPECT_EQ(Text("txtRW"), "False");
  EXPECT_FALSE(Text("txtDS").isEmpty());
  EXPECT_FALSE(Text("TOraPc").isEmpty());
  bool ok = false;
  const int offset = Text("LDIF").toInt(&ok);
  ASSERT_TRUE(ok) << Text("LDIF").toStdString();
  EXPECT_NEAR(offset, 2100, 400);
  EXPECT_TRUE(system_.targets.empty());

  // With CAggiorna ticked the clock is set once the filter holds 16 fixes.
  form_->findChild<QCheckBox*>("CAggiorna")->setChecked(true);
  const int before = form_->Discipline().UpdateCount();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !system_.targets.empty(); }, kWaitMs));
  EXPECT_EQ(system_.targets.size(), 1u);
  EXPECT_EQ(form_->Discipline().UpdateCount(), before + 1);
  EXPECT_TRUE(Text("Text2").startsWith(QString::number(before + 1) + ")AGG. "))
      << Text("Text2").toStdString();

  // Set to the receiver's time, 2 s behind this machine, carried on to the call; without
  // RitardoMs the sentence's 100 ms on the way are not added.
  const ClockTarget& target = system_.targets.front();
  const RealtimeInstant now = SystemLocalClock().Now();
  EXPECT_NEAR(SecondsBetween(now, target.utc), -2.1, 0.5);
  const SystemTime set = ToSystemTime(target.utc);
  char hms[32];
  std::snprintf(hms, sizeof hms, "%02d:%02d:%02d", int{set.wHour}, int{set.wMinute},
                int{set.wSecond});
  const std::string log = ReadFile("ORARIO.txt");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_TRUE(log.ends_with(std::string(" ") + hms + "\r\n")) << log;

  form_->findChild<QPushButton*>("Command1")->click();
  EXPECT_EQ(form_->findChild<QPushButton*>("Command1")->text(), "&Connetti");
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, EndToEndTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& row) {
                           return row.param ? "Direct" : "SerialControl";
                         });

// The program itself: its options, and a dry run that starts and shows its window.
TEST(GpsclockProgram, HelpNamesTheDryRun) {
  ASSERT_TRUE(RequireNoClockRight());
  QProcess gpsclock;
  gpsclock.start(GPSCLOCK_BIN_DIR "/gpsclock", {"--help"});
  ASSERT_TRUE(gpsclock.waitForFinished(kWaitMs));
  EXPECT_EQ(gpsclock.exitCode(), 0);
  const QString help = QString::fromLocal8Bit(gpsclock.readAllStandardOutput());
  EXPECT_TRUE(help.contains("--dry-run")) << help.toStdString();
}

}  // namespace
}  // namespace gpsclock::testing
