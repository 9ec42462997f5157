// How much the window writes per fix: a box or a tool tip whose text stays is not written
// again; above 10 fixes a second the data boxes are refreshed at most 10 times a second
// while LDIF follows every fix, and the last fix is shown soon after the fixes stop.
#include <QEvent>
#include <QObject>
#include <algorithm>
#include <cstdio>

#include "window_harness.h"

namespace gpsclock::testing {
namespace {

// Fix `k` of a receiver at `hz` fixes a second (1, 10, 20 or 25: whole hundredths) from
// 09:00:00 UTC on 21 December 2026, moving at `knots`.
std::string FixAt(int k, int hz, int knots) {
  const int centis = k * 100 / hz;
  char body[112];
  std::snprintf(body, sizeof body,
                "$GPRMC,09%02d%02d.%02d,A,4507.407,N,00911.700,E,%d.0,271.3,211226,002.4,E",
                centis / 6000, centis / 100 % 60, centis % 100, knots);
  return Sentence(body);
}

// txtSK for a speed field of `knots` (times 0.54), in en_US.
QString SpeedText(int knots) { return QString::number(knots * 0.54, 'g', 15); }

// Counts the tool tip changes a widget is told of: every setToolTip sends one.
class ToolTipWrites : public QObject {
 public:
  explicit ToolTipWrites(QWidget* widget) { widget->installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ToolTipChange) ++count;
    return QObject::eventFilter(watched, event);
  }
};

class RefreshTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    start_ = local_.Now();  // 09:00:00 UTC
    // The first fix a second after the line began to be watched: its burst's start is seen.
    start_monotonic_ = AddSeconds(local_.Monotonic(), 1.0);
  }
  // Fix `k` comes at its own time by the monotonic clock, with the PC clock `ahead_ms` ahead
  // of GPS.
  void Arrive(int k, int hz, int knots, int ahead_ms) {
    const double at = static_cast<double>(k) / hz;
    local_.SetMonotonic(AddSeconds(start_monotonic_, at));
    local_.Set(AddSeconds(start_, at + ahead_ms / 1000.0));
    form_->Pipe().Cycle().ReceiveCycle(FixAt(k, hz, knots));
  }

  RealtimeInstant start_{};
  MonotonicInstant start_monotonic_{};
};

// Each fix has its own speed and its own offset, so that every write of txtSK or LDIF is a
// change and shows as one.
TEST_F(RefreshTest, AboveTenFixesASecondTheBoxesAreRefreshedTenTimesASecond) {
  struct Row {
    int hz;
    bool every_fix_at_once;
  };
  for (const Row& row : {Row{1, true}, Row{10, true}, Row{20, false}, Row{25, false}}) {
    SCOPED_TRACE(std::to_string(row.hz) + " Hz");
    MakeForm().show();  // the pace starts afresh
    QSignalSpy box_writes(Control("txtSK"), &QLineEdit::textChanged);
    QSignalSpy offset_writes(Control("LDIF"), &QLineEdit::textChanged);
    const int seconds = 2;
    const int fixes = std::max(5, seconds * row.hz);
    for (int k = 0; k < fixes; ++k) {
      Arrive(k, row.hz, k, 10 + k);
      ASSERT_EQ(Text("LDIF"), QString::number(10 + k)) << "fix " << k;
      if (row.every_fix_at_once) {
        ASSERT_EQ(Text("txtSK"), SpeedText(k)) << "fix " << k;
      }
    }
    EXPECT_EQ(offset_writes.count(), fixes);
    if (row.every_fix_at_once) {
      EXPECT_EQ(box_writes.count(), fixes);
      continue;
    }
    EXPECT_LE(box_writes.count(), 10 * seconds);
    EXPECT_GE(box_writes.count(), 5 * seconds) << "the boxes stood still during the fixes";
    // The last fix is shown within the 100 ms that follow, by one more refresh.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Text("txtSK") == SpeedText(fixes - 1); }, 1000))
        << Text("txtSK").toStdString();
    EXPECT_EQ(Text("txtUT"), "09:00:01");
    EXPECT_LE(box_writes.count(), 10 * seconds + 1);
    EXPECT_EQ(offset_writes.count(), fixes);
  }
}

// A fix that changes only the time rewrites txtUT and TOraPc and nothing else: a write
// drops a box's selection, and each tool tip write is an event. LDIF's tool tip changes
// while the filter fills (16 fixes), then stays.
TEST_F(RefreshTest, ATextThatStaysIsNotWrittenAgain) {
  MakeForm().show();
  ToolTipWrites offset_tips(Control("LDIF"));
  constexpr int kFilled = 16;
  for (int k = 0; k < kFilled; ++k) Arrive(k, 1, 12, 10);
  EXPECT_EQ(offset_tips.count, kFilled);
  EXPECT_EQ(Control("LDIF")->toolTip(),
            "Diff filtrata: 10 ms (la minima delle ultime 16 posizioni)");

  const char* const written[] = {"txtUT", "TOraPc"};
  const char* const kept[] = {"txtRW", "txtLA", "txtLAD", "txtLO", "txtLOD", "txtSK",
                              "txtCO", "txtDS", "txtMD",  "LDIF",  "Text2"};
  const auto select = [this](const char* name) {
    QLineEdit* box = Control(name);
    ASSERT_FALSE(box->text().isEmpty()) << name;
    box->setSelection(static_cast<int>(box->text().size()), -static_cast<int>(box->text().size()));
    ASSERT_TRUE(box->hasSelectedText()) << name;
  };
  for (const char* name : written) select(name);
  for (const char* name : kept) select(name);

  Arrive(kFilled, 1, 12, 10);
  EXPECT_EQ(Text("txtUT"), "09:00:16");
  for (const char* name : written) EXPECT_FALSE(Control(name)->hasSelectedText()) << name;
  for (const char* name : kept) EXPECT_TRUE(Control(name)->hasSelectedText()) << name;
  EXPECT_EQ(offset_tips.count, kFilled);
}

}  // namespace
}  // namespace gpsclock::testing
