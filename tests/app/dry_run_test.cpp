// The clock that gpsclock chooses, driven in this process against gpsclock-sim running 3 s
// ahead: with --dry-run every update is refused as a dry run; without it, from the build
// tree, there is no installed setter; with --setter naming the real gpsclock-setclock the
// update reaches the system, which refuses it, since no test process holds the right to set
// the clock. Whatever the row, the system clock must not move.
#include <QProcess>
#include <QProcessEnvironment>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_options.h"
#include "app/clock_choice.h"
#include "clock/local_clock.h"
#include "support/no_clock_right.h"
#include "window/clock_setter_process.h"
#include "window_harness.h"

namespace gpsclock::testing {
namespace {

constexpr int kWaitMs = 30000;
constexpr int kSimPort = 5;
// The receiver's clock runs 3 s ahead, so each fix is past any tolerance.
constexpr int kSimAheadMs = 3000;

// The window as gpsclock makes it, noting each update's outcome as it is shown.
class OutcomeRecordingForm1 : public Form1 {
 public:
  using Form1::Form1;
  void ShowUpdateOutcome(const UpdateOutcome& outcome) override {
    outcomes.push_back(outcome);
    Form1::ShowUpdateOutcome(outcome);
  }
  std::vector<UpdateOutcome> outcomes;
};

// CLOCK_REALTIME minus CLOCK_MONOTONIC in ms: it moves only when someone steps the clock.
double RealtimeStepMs() {
  timespec real{};
  timespec mono{};
  ::clock_gettime(CLOCK_REALTIME, &real);
  ::clock_gettime(CLOCK_MONOTONIC, &mono);
  return static_cast<double>(real.tv_sec - mono.tv_sec) * 1e3 +
         static_cast<double>(real.tv_nsec - mono.tv_nsec) / 1e6;
}

struct Row {
  const char* name;
  bool dry_run;
  std::optional<std::string> setter;  // --setter
  std::error_code code;               // why every update is refused
  std::string reason;                 // what the tool tip says
  friend void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }
};

class ClockChoiceTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RequireNoClockRight());
    App();
    ASSERT_TRUE(PinLocale("en_US.UTF-8"));
    PinZone("CET-1");
    dir_.EnterAsWorkingDir().UseAsConfigHome();

    sim_.setProgram(GPSCLOCK_BIN_DIR "/gpsclock-sim");
    sim_.setArguments(
        {"--port", QString::number(kSimPort), "--offset-ms", QString::number(kSimAheadMs)});
    sim_.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    sim_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim_.start();
    ASSERT_TRUE(sim_.waitForStarted(kWaitMs));
    const std::string link = *ComLinkPath(kSimPort);
    ASSERT_TRUE(QTest::qWaitFor([&] { return SimulatorLinked(kSimPort); }, kWaitMs))
        << "gpsclock-sim made no link " << link;
  }
  void TearDown() override {
    if (form_) form_->close();
    form_.reset();
    sim_.terminate();
    if (!sim_.waitForFinished(kWaitMs)) sim_.kill();
  }

  ScopedTempDir dir_;
  QProcess sim_;
  SystemLocalClock local_;
  std::unique_ptr<OutcomeRecordingForm1> form_;
};

TEST_P(ClockChoiceTest, AutomaticUpdateIsRefusedForItsReason) {
  const Row& row = GetParam();
  AppOptions options;
  options.dry_run = row.dry_run;
  options.setter = row.setter;
  if (!row.dry_run && !row.setter) {
    EXPECT_FALSE(std::filesystem::exists(ClockSetterProcess::InstalledPath().toStdString()))
        << "a setter where the window looks for the installed one";
  }
  const std::unique_ptr<SystemClock> clock = MakeSystemClock(options);
  ASSERT_NE(clock, nullptr);
  form_ = std::make_unique<OutcomeRecordingForm1>(*clock, local_);
  form_->show();
  form_->findChild<QLineEdit*>("txtComPort")->setText(QString::number(kSimPort));
  form_->findChild<QCheckBox*>("CAggiorna")->setChecked(true);
  MessageBoxCatcher catcher;

  // The last look before anything can reach the clock: none of the five sets holds the right.
  ASSERT_TRUE(RequireNoClockRight());
  const double step_before = RealtimeStepMs();
  form_->findChild<QPushButton*>("Command1")->click();
  ASSERT_EQ(catcher.count(), 0);
  // The first automatic update comes once the filter holds its 16 fixes, one a second.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form_->outcomes.empty(); }, kWaitMs))
      << "no update was tried";

  // Each fix is 3 s off, past the tolerance, so the update is tried and refused.
  for (const UpdateOutcome& outcome : form_->outcomes) {
    EXPECT_EQ(outcome.kind, UpdateOutcome::Kind::kRefused);
    ASSERT_FALSE(outcome.status.ok());
    EXPECT_EQ(outcome.status.error().code, row.code) << outcome.status.error().message;
  }
  bool ok = false;
  const int offset = form_->findChild<QLineEdit*>("LDIF")->text().toInt(&ok);
  ASSERT_TRUE(ok);
  EXPECT_NEAR(offset, -kSimAheadMs + 100, 400);
  EXPECT_EQ(
      form_->findChild<QLineEdit*>("Text2")->toolTip().contains(QString::fromStdString(row.reason)),
      true);
  // The clock was not stepped (the receiver's 3 s would show here).
  EXPECT_NEAR(RealtimeStepMs(), step_before, 500.0);

  form_->findChild<QPushButton*>("Command1")->click();
}

INSTANTIATE_TEST_SUITE_P(
    DryRunAndReal, ClockChoiceTest,
    ::testing::Values(
        Row{"DryRun", true, std::nullopt, make_error_code(Errc::kDryRun), "dry run"},
        // The build tree puts no setter at <bin>/../libexec/gpsclock.
        Row{"NotInstalled", false, std::nullopt, make_error_code(Errc::kSetterMissing),
            "gpsclock-setclock is not installed (see README)"},
        // The real setter asks the system for the receiver's time, now plus 3 s: it refuses.
        Row{"RealSetter", false, GPSCLOCK_BIN_DIR "/gpsclock-setclock",
            std::error_code(EPERM, std::system_category()),
            std::string("EPERM: ") + std::strerror(EPERM)}),
    [](const ::testing::TestParamInfo<Row>& row) { return row.param.name; });

}  // namespace
}  // namespace gpsclock::testing
