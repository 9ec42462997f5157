// The clock that gpsclock chooses, driven in this process against gpsclock-sim running 3 s
// ahead: with --dry-run every update is refused as a dry run; without it, from the build
// tree, there is no installed setter; with --setter naming the real gpsclock-setclock the
// update reaches the system, which refuses it, since no test process holds the right to set
// the clock. Whatever the row, the system clock must not move.
// And chronyd: the stored socket is fed without --dry-run and never with it.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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
#include "app/chrony_choice.h"
#include "app/clock_choice.h"
#include "clock/chrony_sock.h"
#include "clock/local_clock.h"
#include "pipeline/clock_setter_process.h"
#include "simulator.h"
#include "support/no_clock_right.h"
#include "support/sim_delay.h"
#include "window_harness.h"

namespace gpsclock::testing {
namespace {

constexpr int kWaitMs = 30000;
constexpr int kSimPort = 5;
// The receiver's clock runs 3 s ahead, so each fix is past any tolerance.
constexpr int kSimAheadMs = 3000;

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

// The window in this process, its receiver gpsclock-sim on COM5 running 3 s ahead.
class SimulatorWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RequireNoClockRight());
    ASSERT_TRUE(EnterWindowFolder(dir_));

    ASSERT_TRUE(sim_.Start(kSimPort, {"--offset-ms", QString::number(kSimAheadMs)}));
  }
  void TearDown() override {
    if (form_) form_->close();
    form_.reset();
    sim_.Stop();
  }

  ScopedTempDir dir_;
  Simulator sim_;
  SystemLocalClock local_;
  std::unique_ptr<OutcomeRecordingForm1> form_;
};

class ClockChoiceTest : public SimulatorWindowTest, public ::testing::WithParamInterface<Row> {};

TEST_P(ClockChoiceTest, AutomaticUpdateIsRefusedForItsReason) {
  const Row& row = GetParam();
  AppOptions options;
  options.dry_run = row.dry_run;
  options.setter = row.setter;
  if (!row.dry_run && !row.setter) {
    EXPECT_FALSE(std::filesystem::exists(ClockSetterProcess::InstalledPath().toStdString()))
        << "a setter where the window looks for the installed one";
  }
  const std::unique_ptr<SystemClock> clock = MakeSystemClock(options, local_);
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
        Row{"DryRun", true, std::nullopt, make_error_code(Errc::kDryRun),
            "prova: orologio non modificato"},
        // The build tree puts no setter at <bin>/../libexec/gpsclock.
        Row{"NotInstalled", false, std::nullopt, make_error_code(Errc::kSetterMissing),
            "gpsclock-setclock non è installato (vedi il README)"},
        // The real setter asks the system for the receiver's time, now plus 3 s: it refuses.
        Row{"RealSetter", false, GPSCLOCK_BIN_DIR "/gpsclock-setclock",
            std::error_code(EPERM, std::system_category()), "operazione non permessa (EPERM)"}),
    [](const ::testing::TestParamInfo<Row>& row) { return row.param.name; });

// A datagram socket bound where chronyd would bind its SOCK refclock.
int BindDatagramSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::vector<ChronySockSample> Received(int fd) {
  std::vector<ChronySockSample> samples;
  ChronySockSample sample{};
  while (::recv(fd, &sample, sizeof sample, MSG_DONTWAIT) == static_cast<ssize_t>(sizeof sample)) {
    samples.push_back(sample);
  }
  return samples;
}

class ChronydChoiceTest : public SimulatorWindowTest, public ::testing::WithParamInterface<bool> {};

// The socket stored as ChronySock is fed, as gpsclock chooses its feed, only without --dry-run:
// a demo never steers a running chronyd. The window's system clock is the fake one here.
TEST_P(ChronydChoiceTest, TheStoredSocketIsFedOnlyWithoutDryRun) {
  const bool dry_run = GetParam();
  constexpr int kSimLatencyMs = 100;  // gpsclock-sim's default
  constexpr int kFixes = 4;
  const std::string socket_path = (dir_.path() / "gpsclock.sock").string();
  const int chronyd = BindDatagramSocket(socket_path);
  ASSERT_GE(chronyd, 0);
  Store("ChronySock", QString::fromStdString(socket_path));
  Store("RitardoMs", QString::number(SimRitardoMs(kSimLatencyMs)));
  Store("RitardoRiferimento", "inizio raffica");  // the present meaning
  AppOptions options;
  options.dry_run = dry_run;
  FakeSystemClock system;
  form_ = std::make_unique<OutcomeRecordingForm1>(system, local_);
  form_->FeedChronyd(MakeChronyFeed(options, SettingsStore()));
  EXPECT_EQ(form_->Chronyd() == nullptr, dry_run);
  form_->show();
  form_->findChild<QLineEdit*>("txtComPort")->setText(QString::number(kSimPort));
  MessageBoxCatcher catcher;
  ASSERT_TRUE(RequireNoClockRight());
  form_->findChild<QPushButton*>("Command1")->click();
  ASSERT_EQ(catcher.count(), 0);

  std::vector<ChronySockSample> samples;
  int fixes = 0;
  std::optional<MonotonicInstant> last_fix;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (const ChronySockSample& s : Received(chronyd)) samples.push_back(s);
        const std::optional<Measure>& fix = form_->Discipline().LastFix();
        if (fix && fix->usable && fix->fresh && (!last_fix || fix->monotonic != *last_fix)) {
          last_fix = fix->monotonic;
          ++fixes;
        }
        return fixes >= kFixes;
      },
      kWaitMs))
      << "the window took " << fixes << " fixes";
  QTest::qWait(100);
  for (const ChronySockSample& s : Received(chronyd)) samples.push_back(s);
  const QString tip = form_->findChild<QCheckBox*>("CAggiorna")->toolTip();
  if (dry_run) {
    EXPECT_TRUE(samples.empty()) << samples.size() << " samples went to chronyd in a dry run";
    EXPECT_FALSE(form_->ChronyInUse());
    EXPECT_TRUE(tip.isEmpty()) << tip.toStdString();
  } else {
    EXPECT_GE(samples.size(), static_cast<std::size_t>(kFixes - 1));
    for (const ChronySockSample& s : samples) {
      // The reference 3 s ahead, the receiver's delay taken off.
      EXPECT_NEAR(s.offset, kSimAheadMs / 1000.0, 0.05);
      EXPECT_EQ(s.magic, kChronySockMagic);
    }
    EXPECT_TRUE(form_->ChronyInUse());
    EXPECT_TRUE(tip.contains(QString("campioni inviati"))) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QString::fromStdString(socket_path))) << tip.toStdString();
  }
  EXPECT_TRUE(system.targets.empty());
  form_->findChild<QPushButton*>("Command1")->click();
  ::close(chronyd);
}

INSTANTIATE_TEST_SUITE_P(DryRunAndNot, ChronydChoiceTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& row) {
                           return row.param ? "DryRun" : "Fed";
                         });

}  // namespace
}  // namespace gpsclock::testing
