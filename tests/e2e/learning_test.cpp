// Learning the receiver's delay through the real window: gpsclock-sim with this machine's
// clock right (--offset-ms 0) and a latency of 412 ms, Agg.Auto unticked, RitardoMs never
// stored, and a fake kernel state. Synchronised, the window stores 412 ms as measured
// after ten minutes and sixty fixes; unsynchronised, or with the clock stepped by another
// program, it learns nothing. Each row takes its full twelve minutes of real time: the
// default preset only.
#include <gtest/gtest.h>
#include <sys/timex.h>

#include <QLabel>
#include <QProcess>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>

#include "support/no_clock_right.h"
#include "virtual_clock.h"
#include "window_harness.h"

namespace gpsclock::testing {
namespace {

constexpr int kLatencyMs = 412;
// Ten minutes of synchronisation, sixty fixes, and a minute to spare.
constexpr int kRowMs = 12 * 60 * 1000;

class FakeSyncState final : public SyncStateSource {
 public:
  explicit FakeSyncState(bool synced) : synced_(synced) {}
  Result<SyncReading> Read() const override {
    return SyncReading{.state = synced_ ? TIME_OK : TIME_ERROR,
                       .status = synced_ ? STA_PLL : STA_UNSYNC,
                       .esterror_us = synced_ ? 300 : 16'000'000};
  }

 private:
  bool synced_;
};

struct Row {
  const char* name;
  bool synced;
  bool stepped;  // another program steps the clock 1 s ahead and back every five minutes
  bool learns;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class LearningTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RequireNoClockRight());
    ASSERT_TRUE(EnterWindowFolder(dir_));
  }
  void TearDown() override {
    form_.reset();
    sim_.terminate();
    if (!sim_.waitForFinished(5000)) sim_.kill();
  }
  ScopedTempDir dir_;
  QProcess sim_;
  std::unique_ptr<Form1> form_;
};

TEST_P(LearningTest, TheDelayIsLearntOnlyAgainstASynchronisedClock) {
  const Row row = GetParam();
  const int port = 60;
  VirtualClock clock;
  VirtualLocalClock local(clock);
  VirtualSystemClock system(clock);
  FakeSyncState sync(row.synced);
  form_ = std::make_unique<Form1>(system, local, nullptr, &sync);
  form_->show();
  form_->findChild<QLineEdit*>("txtComPort")->setText(QString::number(port));
  ASSERT_FALSE(form_->findChild<QCheckBox*>("CAggiorna")->isChecked());

  sim_.setProgram(GPSCLOCK_BIN_DIR "/gpsclock-sim");
  sim_.setArguments({"--port", QString::number(port), "--offset-ms", "0", "--latency-ms",
                     QString::number(kLatencyMs)});
  sim_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  sim_.start();
  ASSERT_TRUE(sim_.waitForStarted());
  ASSERT_TRUE(SpinUntil([&] { return SimulatorLinked(port); }));
  MessageBoxCatcher catcher;
  form_->findChild<QPushButton*>("Command1")->click();
  ASSERT_EQ(catcher.count(), 0);

  QDeadlineTimer deadline(kRowMs);
  QDeadlineTimer next_step(5 * 60 * 1000);
  while (!deadline.hasExpired() && Stored("RitardoFonte") == "<absent>") {
    SpinFor(200);
    if (row.stepped && next_step.hasExpired()) {
      clock.Step(1'000'000'000);
      SpinFor(2000);
      clock.Step(-1'000'000'000);
      next_step.setRemainingTime(5 * 60 * 1000);
    }
  }
  EXPECT_EQ(clock.Sets(), 0) << "the window set the clock with Agg.Auto unticked";
  if (!row.learns) {
    EXPECT_EQ(Stored("RitardoMs"), "<absent>");
    EXPECT_EQ(Stored("RitardoFonte"), "<absent>");
    return;
  }
  ASSERT_EQ(Stored("RitardoFonte"), "misurato");
  bool ok = false;
  const int learnt = Stored("RitardoMs").toInt(&ok);
  ASSERT_TRUE(ok) << Stored("RitardoMs").toStdString();
  EXPECT_NEAR(learnt, kLatencyMs, 1);
  EXPECT_EQ(form_->Discipline().ReceiverDelayMs(), learnt);
  EXPECT_EQ(form_->findChild<QLabel*>("lblDiffMs")->toolTip(),
            QString("Ritardo ricevitore: %1 ms (misurato)").arg(learnt));
}

INSTANTIATE_TEST_SUITE_P(KernelState, LearningTest,
                         ::testing::Values(Row{"Synchronised", true, false, true},
                                           Row{"Unsynchronised", false, false, false},
                                           Row{"SteppedByAnother", true, true, false}),
                         [](const ::testing::TestParamInfo<Row>& row_info) {
                           return row_info.param.name;
                         });

}  // namespace
}  // namespace gpsclock::testing
