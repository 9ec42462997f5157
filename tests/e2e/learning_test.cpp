// Learning the receiver's delay through the real window, on virtual time: the window's
// local clock is a fake one that the test moves on a second per fix, the receiver's
// sentences reach the window's receive cycle 412 ms after the second they name (this
// machine's clock right, a latency of 412 ms), Agg.Auto unticked, RitardoMs never stored,
// and a fake kernel state. Synchronised, the window stores 412 ms as measured after ten
// minutes and sixty fixes; unsynchronised, or with the clock stepped by another program, it
// learns nothing. Twelve minutes of fixes take a fraction of a second.
#include <gtest/gtest.h>
#include <sys/timex.h>

#include <QLabel>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>

#include "clock/clock_test_support.h"
#include "clock/fake_clock.h"
#include "window_harness.h"

namespace gpsclock::testing {
namespace {

constexpr double kLatencySeconds = 0.412;
constexpr int kLatencyMs = 412;
// Ten minutes of synchronisation, sixty fixes, and two minutes to spare, a fix a second.
constexpr int kRowSeconds = 12 * 60;
// Another program steps the clock 1 s ahead, and back 2 s later, every five minutes.
constexpr int kStepEverySeconds = 5 * 60;
constexpr int kStepHeldSeconds = 2;
// 21 December 2026, 09:00:00 UTC.
constexpr double kStart = 1797843600.0;

struct Row {
  const char* name;
  bool synced;
  bool stepped;
  bool learns;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class LearningTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override { ASSERT_TRUE(EnterWindowFolder(dir_)); }
  void TearDown() override { form_.reset(); }
  ScopedTempDir dir_;
  FakeLocalClock local_;
  FakeSystemClock system_{&local_};
  std::unique_ptr<Form1> form_;
};

TEST_P(LearningTest, TheDelayIsLearntOnlyAgainstASynchronisedClock) {
  const Row row = GetParam();
  FakeSyncState sync(row.synced);
  local_.SetEpoch(kStart + kLatencySeconds);
  form_ = std::make_unique<Form1>(system_, local_, nullptr, &sync);
  ASSERT_FALSE(form_->findChild<QCheckBox*>("CAggiorna")->isChecked());

  for (int second = 0; second < kRowSeconds && Stored("RitardoFonte") == "<absent>"; ++second) {
    // The PC clock's error that another program's steps add; the fixes stay true.
    const bool stepped_ahead =
        row.stepped && second >= kStepEverySeconds && second % kStepEverySeconds < kStepHeldSeconds;
    const double utc = kStart + second;
    local_.SetEpoch(utc + kLatencySeconds + (stepped_ahead ? 1.0 : 0.0));
    local_.SetMonotonic(AddSeconds(timespec{1000, 0}, second + kLatencySeconds));
    form_->Pipe().Cycle().ReceiveCycle(NmeaSentence(RmcBody(utc), {.crlf = true}));
  }
  EXPECT_EQ(system_.targets.size(), 0U) << "the window set the clock with Agg.Auto unticked";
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

// A store written before RitardoMs counted to the burst's first byte: its value is kept but
// used by nothing (the offsets are net of 0 ms) until the learning has measured it again,
// and then stored in the present meaning, even where it comes out the same.
TEST(OldStoreLearningTest, AnOldStyleDelayIsUsedByNothingUntilLearntAgain) {
  ScopedTempDir dir;
  ASSERT_TRUE(EnterWindowFolder(dir));
  Store("RitardoMs", "412");
  Store("RitardoFonte", "misurato");
  FakeLocalClock local;
  FakeSystemClock system(&local);
  FakeSyncState sync(true);
  local.SetEpoch(kStart + kLatencySeconds);
  auto form = std::make_unique<Form1>(system, local, nullptr, &sync);
  EXPECT_EQ(form->Discipline().ReceiverDelayMs(), 0);
  EXPECT_TRUE(form->findChild<QLabel*>("lblDiffMs")
                  ->toolTip()
                  .startsWith("Ritardo ricevitore: 0 ms (da misurare)\nI 412 ms memorizzati"));
  int second = 0;
  for (; second < kRowSeconds && Stored("RitardoRiferimento") == "<absent>"; ++second) {
    const double utc = kStart + second;
    local.SetEpoch(utc + kLatencySeconds);
    local.SetMonotonic(AddSeconds(timespec{1000, 0}, second + kLatencySeconds));
    form->Pipe().Cycle().ReceiveCycle(NmeaSentence(RmcBody(utc), {.crlf = true}));
    if (Stored("RitardoRiferimento") == "<absent>") {
      ASSERT_EQ(form->Discipline().ReceiverDelayMs(), 0) << second;
      ASSERT_NEAR(form->Discipline().LastFix()->offset_ms, kLatencyMs, 1e-3) << second;
    }
  }
  EXPECT_GT(second, 10 * 60);
  EXPECT_EQ(Stored("RitardoRiferimento"), "inizio raffica");
  EXPECT_EQ(Stored("RitardoFonte"), "misurato");
  EXPECT_EQ(Stored("RitardoMs"), "412");
  EXPECT_EQ(form->Discipline().ReceiverDelayMs(), 412);
  EXPECT_EQ(form->findChild<QLabel*>("lblDiffMs")->toolTip(),
            "Ritardo ricevitore: 412 ms (misurato)");
  form.reset();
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
