// The window Storico: what its chart paints where, what it exports, that it does nothing while
// closed, and the ways to it from the main window.
#include "window/history_window.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "clock/clock_test_support.h"
#include "clock/history.h"
#include "support/history_measures.h"
#include "window/full_text_tip.h"
#include "window/history_chart.h"
#include "window/history_entries.h"
#include "window_harness.h"

namespace gpsclock::testing {
namespace {

// 2026-12-21T09:00:00Z; the monotonic clock reads 1000 s then.
constexpr RealtimeInstant kStartUtc{std::chrono::seconds{1'797'843'600}};
constexpr MonotonicInstant kStartMonotonic{std::chrono::seconds{1'000}};
constexpr Duration kSecond = std::chrono::seconds{1};

Measure MeasureAt(int second, double offset_ms, bool usable = true) {
  return HistoryMeasure({kStartUtc, kStartMonotonic}, second * kSecond, offset_ms, usable);
}

// Ten minutes at a fix a second: offsets of 5 ms, filtered -20 ms, every tenth to chronyd,
// no usable fix from 500 s to 540 s; an update set at 120 s, one refused as a dry run at 300 s
// and one refused for want of a recent fix at 450 s.
struct TenMinutes {
  static constexpr int kSetAt = 120, kDryRunAt = 300, kRefusedAt = 450;
  static constexpr int kGapFrom = 500, kGapTo = 540, kChronydAt = 210;
  History history;
  TenMinutes() {
    for (int s = 0; s <= 600; ++s) {
      history.AddMeasure(MeasureAt(s, 5.0, s < kGapFrom || s >= kGapTo), -20.0);
      if (s == kChronydAt) history.MarkChronydSample();
      auto update = [&](int at, UpdateOutcome o) {
        if (s == at) history.AddUpdate(o, kStartMonotonic + at * kSecond);
      };
      update(kSetAt, Outcome(UpdateOutcome::Kind::kSet));
      update(kDryRunAt, Outcome(UpdateOutcome::Kind::kRefused, Errc::kDryRun));
      update(kRefusedAt, Outcome(UpdateOutcome::Kind::kRefused, Errc::kNoRecentFix));
    }
  }
};

QImage Render(HistoryChart& chart) {
  QImage image(chart.size(), QImage::Format_RGB32);
  chart.render(&image);
  return image;
}

// The column of an instant and the row of an offset, from the plot's edges alone.
int ExpectedX(const HistoryChart& chart, int second) {
  const QRect plot = chart.PlotArea();
  const double part = static_cast<double>((second * kSecond + (kStartUtc - chart.From())).count()) /
                      static_cast<double>((chart.To() - chart.From()).count());
  return plot.left() + static_cast<int>(std::lround(part * (plot.width() - 1)));
}
int ExpectedY(const HistoryChart& chart, double ms) {
  const QRect plot = chart.PlotArea();
  return plot.top() +
         static_cast<int>(std::lround((1.0 - ms / chart.RangeMs()) / 2.0 * (plot.height() - 1)));
}

using Mark = HistoryChart::Mark;

TEST(HistoryChartTest, PaintsEachMarkAtItsInstant) {
  App();
  TenMinutes ten;
  HistoryChart chart(ten.history);
  chart.resize(700, 300);
  chart.SetView(kStartUtc, kStartUtc + 600 * kSecond, kStartUtc + 600 * kSecond, 100);
  const QImage image = Render(chart);
  // The band fits, with room above and below it.
  EXPECT_GE(chart.RangeMs(), 125);
  EXPECT_LE(chart.RangeMs(), 1000);
  const QRect plot = chart.PlotArea();
  const int upper = plot.top() + plot.height() / 8;  // above the band, clear of the traces
  const int in_band = ExpectedY(chart, 60);          // inside the band, clear of the traces
  struct Case {
    const char* name;
    int second;
    int y;
    Mark mark;
  };
  const Case cases[] = {
      {"set", TenMinutes::kSetAt, upper, Mark::kSet},
      {"dry run", TenMinutes::kDryRunAt, upper, Mark::kDryRun},
      {"refused", TenMinutes::kRefusedAt, upper, Mark::kRefused},
      {"gap", (TenMinutes::kGapFrom + TenMinutes::kGapTo) / 2, in_band, Mark::kGap},
      {"band", 75, in_band, Mark::kBand},
      {"offset", 75, ExpectedY(chart, 5), Mark::kOffset},
      {"chronyd", TenMinutes::kChronydAt, plot.bottom() - 2, Mark::kChronyd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int x = ExpectedX(chart, c.second);
    EXPECT_EQ(image.pixelColor(x, c.y), HistoryChart::ColourOf(c.mark)) << "x " << x;
  }
  // A marker is where its update is and nowhere near: a few columns off, the plot is white.
  for (int second : {TenMinutes::kSetAt, TenMinutes::kDryRunAt, TenMinutes::kRefusedAt}) {
    for (int dx : {-4, 4}) {
      EXPECT_EQ(image.pixelColor(ExpectedX(chart, second) + dx, upper), QColor(Qt::white))
          << second << " s " << dx;
    }
  }
  // The filtered offset, 2 px wide, on its row.
  const int fx = ExpectedX(chart, 75), fy = ExpectedY(chart, -20);
  const bool on_row = image.pixelColor(fx, fy) == HistoryChart::ColourOf(Mark::kFiltered) ||
                      image.pixelColor(fx, fy - 1) == HistoryChart::ColourOf(Mark::kFiltered);
  EXPECT_TRUE(on_row);
  // No offset is drawn in the gap.
  EXPECT_NE(image.pixelColor(ExpectedX(chart, 520), ExpectedY(chart, 5)),
            HistoryChart::ColourOf(Mark::kOffset));
}

TEST(HistoryChartTest, TellsTheUpdateAndTheGapUnderThePointer) {
  App();
  TenMinutes ten;
  const std::optional<HistoryUpdate> last = ten.history.LastUpdate();
  ASSERT_TRUE(last);
  EXPECT_EQ(UpdateText(*last), "rifiutato: nessuna posizione recente");
  const auto updates = ten.history.Updates(kStartUtc, kStartUtc + 600 * kSecond);
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_EQ(UpdateText(updates[0]), "orologio impostato");
  EXPECT_EQ(UpdateText(updates[1]), "prova: orologio non modificato");
}

// A window on its own history and a fake local clock.
class HistoryWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    clock_.SetMonotonic(kStartMonotonic + 600 * kSecond);
  }
  FakeLocalClock clock_;
  TenMinutes ten_;
  HistoryWindow window_{ten_.history, clock_, [] { return 100; }};
};

TEST_F(HistoryWindowTest, ExportsWhatItPlots) {
  ScopedTempDir dir;
  window_.resize(760, 380);
  window_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  const std::string csv_path = (dir.path() / "storico.csv").string();
  ASSERT_TRUE(window_.ExportCsv(QString::fromStdString(csv_path)));
  QFile file(QString::fromStdString(csv_path));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray written = file.readAll();
  EXPECT_EQ(written.toStdString(),
            HistoryCsv(ten_.history, window_.Chart().From(), window_.Chart().To()));
  EXPECT_EQ(written.count('\n'), 1 + 601 + 3);  // the header, the measures, the updates

  const std::string png_path = (dir.path() / "storico.png").string();
  ASSERT_TRUE(window_.ExportPng(QString::fromStdString(png_path)));
  const QImage png(QString::fromStdString(png_path));
  ASSERT_FALSE(png.isNull());
  EXPECT_EQ(png.size(), window_.Chart().size() * window_.Chart().devicePixelRatioF());

  // The span chosen is what is plotted and exported.
  window_.findChild<QComboBox*>("Periodo")->setCurrentIndex(1);
  EXPECT_EQ(window_.Chart().To() - window_.Chart().From(), 3600 * kSecond);
  const QString summary = window_.Summary();
  EXPECT_TRUE(summary.contains("Ultimo agg.: 09:07:30 UTC, rifiutato: nessuna posizione recente"))
      << summary.toStdString();
  EXPECT_TRUE(summary.contains("Diff filtrata: -20 ms")) << summary.toStdString();
}

TEST_F(HistoryWindowTest, ClosedItNeitherPaintsNorTicks) {
  window_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  EXPECT_TRUE(window_.Refreshing());
  window_.close();
  EXPECT_FALSE(window_.Refreshing());
  const int paints = window_.Chart().Paints();
  const int ticks = window_.Ticks();
  for (int s = 601; s < 700; ++s) ten_.history.AddMeasure(MeasureAt(s, 5), 5);
  QApplication::processEvents();
  EXPECT_EQ(window_.Chart().Paints(), paints);
  EXPECT_EQ(window_.Ticks(), ticks);
}

// The summary line changes each second; the window keeps the size its user gave it, however
// long the line grows, and the whole line stays readable.
TEST_F(HistoryWindowTest, TheSummaryNeverResizesTheWindow) {
  window_.resize(500, 380);
  window_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  const QSize shown = window_.size();
  ten_.history.SetReceiverDelay({.ms = 123, .source = DelaySource::kMeasured});
  window_.Refresh();
  QApplication::processEvents();
  const QString summary = window_.Summary();
  ASSERT_TRUE(summary.contains("Ritardo ricevitore: 123 ms")) << summary.toStdString();
  EXPECT_EQ(window_.size(), shown);
  EXPECT_LE(window_.minimumSizeHint().width(), shown.width());
  auto* line = window_.findChild<QLineEdit*>("Riepilogo");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(), summary);
  EXPECT_FALSE(TextFitsBox(*line));
  EXPECT_TRUE(FullTextTip(*line).startsWith(summary));
}

// A refresh writes the summary line only when what it shows changed: a part the user
// selected there to copy stays selected through the refreshes, and a change is written.
TEST_F(HistoryWindowTest, TheSummaryIsWrittenOnlyWhenItChanges) {
  window_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  auto* line = window_.findChild<QLineEdit*>("Riepilogo");
  ASSERT_NE(line, nullptr);
  const QString before = line->text();
  const int filtered = static_cast<int>(before.indexOf("Diff filtrata"));
  ASSERT_GE(filtered, 0) << before.toStdString();
  line->setSelection(filtered, 13);
  ten_.history.AddMeasure(MeasureAt(601, 5.0), -20.2);  // still -20 ms as shown
  window_.Refresh();
  EXPECT_EQ(line->selectedText(), "Diff filtrata");
  EXPECT_EQ(line->text(), before);

  ten_.history.AddMeasure(MeasureAt(602, 5.0), -21.0);
  window_.Refresh();
  EXPECT_TRUE(line->text().contains("Diff filtrata: -21 ms")) << line->text().toStdString();
  EXPECT_EQ(line->text(), window_.Summary());
}

// Real time: at most one repaint a second while open, none while closed.
TEST_F(HistoryWindowTest, OpenItRepaintsOnceASecondAtMost) {
  window_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  QTest::qWait(100);
  const int paints_at_open = window_.Chart().Paints();
  QTest::qWait(3300);
  const int ticks = window_.Ticks();
  EXPECT_GE(ticks, 1);
  EXPECT_LE(ticks, 3);
  EXPECT_LE(window_.Chart().Paints() - paints_at_open, ticks);
  window_.hide();
  const int paints = window_.Chart().Paints();
  QTest::qWait(2200);
  EXPECT_EQ(window_.Ticks(), ticks);
  EXPECT_EQ(window_.Chart().Paints(), paints);
}

// The window Storico among the top-level widgets, if made.
HistoryWindow* Storico() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* found = qobject_cast<HistoryWindow*>(w)) return found;
  }
  return nullptr;
}

// Runs `pick` on the context menu that `send` opens, once it is open.
void OnMenu(const std::function<void()>& send, const std::function<void(QMenu&)>& pick) {
  bool seen = false;
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    seen = true;
    pick(*menu);
    menu->close();
  });
  send();
  EXPECT_TRUE(seen) << "no menu opened";
}

QAction* Entry(QMenu& menu, const char* name) {
  for (QAction* a : menu.actions()) {
    if (a->objectName() == name) return a;
  }
  return nullptr;
}

class HistoryOpenTest : public WindowTest {};

TEST_F(HistoryOpenTest, TheStoreFillsWhileTheWindowWasNeverOpened) {
  local_.SetEpoch(1'797'843'600.4);
  Form1& form = MakeForm();
  for (int s = 0; s < 30; ++s) {
    local_.SetEpoch(1'797'843'600.4 + s);
    local_.SetMonotonic(AddSeconds(MonotonicInstant{std::chrono::seconds{1000}}, s));
    form.Pipe().Cycle().ReceiveCycle(NmeaSentence(RmcBody(1'797'843'600.0 + s), {.crlf = true}));
  }
  EXPECT_EQ(Storico(), nullptr);
  const auto samples = form.ClockHistory().Samples(kStartUtc, kStartUtc + 60 * kSecond);
  ASSERT_EQ(samples.size(), 30u);
  EXPECT_EQ(samples.front().utc, kStartUtc);
  EXPECT_EQ(samples.back().utc, kStartUtc + 29 * kSecond);
  EXPECT_EQ(samples.back().usable, 1);
}

TEST_F(HistoryOpenTest, OpensFromTheCaptionTheBoxsMenuAndTheWindowsMenu) {
  struct Way {
    const char* name;
    std::function<void(Form1&)> open;
  };
  const Way ways[] = {
      {"double-click on Diff ms:",
       [](Form1& form) {
         QTest::mouseDClick(form.findChild<QLabel*>("lblDiffMs"), Qt::LeftButton);
       }},
      {"LDIF's own menu",
       [](Form1& form) {
         auto* ldif = form.findChild<QLineEdit*>("LDIF");
         OnMenu(
             [&] {
               QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                       ldif->mapToGlobal(QPoint(5, 5)));
               QApplication::sendEvent(ldif, &event);
             },
             [&](QMenu& menu) {
               // Its editing entries stay as the box's own menu has them, the history's
               // comes after them.
               const std::unique_ptr<QMenu> own(ldif->createStandardContextMenu());
               ASSERT_GE(own->actions().size(), 8);
               ASSERT_EQ(menu.actions().size(), own->actions().size() + 2);
               for (qsizetype i = 0; i < own->actions().size(); ++i) {
                 EXPECT_EQ(menu.actions()[i]->text(), own->actions()[i]->text()) << i;
                 EXPECT_EQ(menu.actions()[i]->isEnabled(), own->actions()[i]->isEnabled()) << i;
               }
               QAction* entry = Entry(menu, "Storico");
               ASSERT_NE(entry, nullptr);
               EXPECT_EQ(entry->text(), HistoryEntryText());
               EXPECT_EQ(menu.actions().back(), entry);
               entry->trigger();
             });
       }},
      {"the main window's menu",
       [](Form1& form) {
         auto* caption = form.findChild<QLabel*>("lblGpsTime");
         OnMenu(
             [&] {
               QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                       caption->mapToGlobal(QPoint(5, 5)));
               QApplication::sendEvent(caption, &event);
             },
             [](QMenu& menu) {
               QAction* entry = Entry(menu, "Storico");
               ASSERT_NE(entry, nullptr);
               entry->trigger();
             });
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    Form1& form = MakeForm();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_EQ(Storico(), nullptr);
    way.open(form);
    HistoryWindow* storico = Storico();
    ASSERT_NE(storico, nullptr);
    EXPECT_TRUE(storico->isVisible());
    EXPECT_EQ(storico->windowTitle(), "Storico");
    EXPECT_TRUE(storico->Refreshing());
    // The box is as editable as before.
    auto* ldif = form.findChild<QLineEdit*>("LDIF");
    EXPECT_FALSE(ldif->isReadOnly());
    form.close();
    form_.reset();
    EXPECT_EQ(Storico(), nullptr) << "the history outlived its main window";
  }
}

}  // namespace
}  // namespace gpsclock::testing
