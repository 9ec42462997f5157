// What the window repaints per fix: a box whose text stays gets no paint, a box that changes
// repaints alone (not the frame and the window beneath it), and what it paints is what the
// window would show were it drawn afresh.
#include <QEvent>
#include <QImage>
#include <QObject>
#include <QScreen>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <map>

#include "window_harness.h"

namespace gpsclock::testing {
namespace {

// Fix `k` of a 20 Hz receiver from 09:00:00 UTC on 21 December 2026, standing still.
std::string FixAt(int k) {
  const int centis = k * 5;
  char body[112];
  std::snprintf(body, sizeof body,
                "$GPRMC,09%02d%02d.%02d,A,4507.407,N,00911.700,E,0.0,271.3,211226,002.4,E",
                centis / 6000, centis / 100 % 60, centis % 100);
  return Sentence(body);
}

// The paint events each widget of the window receives, by object name.
class PaintCount : public QObject {
 public:
  explicit PaintCount(QWidget* window) {
    window->installEventFilter(this);
    for (QWidget* widget : window->findChildren<QWidget*>()) widget->installEventFilter(this);
  }
  std::map<QString, int> paints;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      const QString name = watched->objectName();
      ++paints[name.isEmpty() ? QString(watched->metaObject()->className()) : name];
    }
    return QObject::eventFilter(watched, event);
  }
};

int PixelsApart(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return a.width() * a.height();
  int apart = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) apart += a.pixel(x, y) != b.pixel(x, y);
  }
  return apart;
}

class PaintTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // 09:00:00 UTC. The fixes come from the moment the line is watched, 50 ms apart: no
    // quiet line shows where a burst starts, and each fix is timed by its own arrival.
    start_ = local_.Now();
    start_monotonic_ = local_.Monotonic();
    MakeForm().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  }
  // Fix `k` comes at its own time by the monotonic clock, the PC clock `ahead_ms` ahead.
  void Arrive(int k, double ahead_ms) {
    const double at = k / 20.0;
    local_.SetMonotonic(AddSeconds(start_monotonic_, at));
    local_.Set(AddSeconds(start_, at + ahead_ms / 1000.0));
    form_->Pipe().Cycle().ReceiveCycle(FixAt(k));
    QCoreApplication::sendPostedEvents();  // the repaints the fix asked for
  }

  RealtimeInstant start_{};
  MonotonicInstant start_monotonic_{};
};

// Two seconds at 20 Hz from a receiver standing still: the time boxes change once a second,
// the offset every fourth fix by a whole millisecond and at the others only by the jitter
// below one, which LDIF does not show.
TEST_F(PaintTest, OnlyTheBoxesWhoseTextChangesAreRepainted) {
  Arrive(0, 10);  // the first fix fills every box
  QCoreApplication::processEvents();
  const QString still_first = Text("txtLA");
  PaintCount count(form_.get());
  QSignalSpy offset_changes(Control("LDIF"), &QLineEdit::textChanged);
  QSignalSpy time_changes(Control("txtUT"), &QLineEdit::textChanged);
  QSignalSpy pc_time_changes(Control("TOraPc"), &QLineEdit::textChanged);
  constexpr double kJitterMs[] = {0.3, -0.4, 0.1, -0.2};
  const int fixes = 40;
  for (int k = 1; k < fixes; ++k) Arrive(k, 10 + k / 4 + kJitterMs[k % 4]);
  ASSERT_EQ(Text("LDIF"), QString::number(10 + (fixes - 1) / 4));
  // The last fix, held back by the display's pace, is shown within its 100 ms.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Text("txtUT") == "09:00:01"; }, 1000));
  QCoreApplication::processEvents();
  ASSERT_EQ(Text("txtLA"), still_first);

  EXPECT_EQ(offset_changes.count(), (fixes - 1) / 4);
  EXPECT_GE(count.paints["LDIF"], 1);
  EXPECT_LE(count.paints["LDIF"], offset_changes.count());
  EXPECT_EQ(time_changes.count(), 1);
  EXPECT_LE(count.paints["txtUT"], time_changes.count());
  EXPECT_LE(count.paints["TOraPc"], pc_time_changes.count());
  for (const auto& [name, paints] : count.paints) {
    if (name == "LDIF" || name == "txtUT" || name == "TOraPc") continue;
    EXPECT_EQ(paints, 0) << name.toStdString() << " was repainted with nothing of it changed";
  }
}

// A box that repaints alone paints what the window painted beneath it before: each data box
// looks as a plain text box in its place, and after fixes that changed some of them the
// window shows what it would drawn afresh.
TEST_F(PaintTest, ABoxThatRepaintsAloneLooksAsBefore) {
  for (int k = 0; k < 30; ++k) Arrive(k, 10 + k / 3);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Text("txtUT") == "09:00:01"; }, 1000));
  QCoreApplication::processEvents();
  EXPECT_EQ(
      PixelsApart(form_->screen()->grabWindow(form_->winId()).toImage(), form_->grab().toImage()),
      0);

  for (const char* name : {"txtUT", "txtRW", "txtLA", "txtLAD", "txtLO", "txtLOD", "txtSK", "txtCO",
                           "txtDS", "txtMD", "TOraPc", "LDIF", "Text2"}) {
    QLineEdit* box = Control(name);
    const QImage drawn = form_->grab().toImage();
    QLineEdit plain(box->text(), box->parentWidget());
    plain.setGeometry(box->geometry());
    plain.setPalette(box->palette());
    plain.setFont(box->font());
    plain.setReadOnly(box->isReadOnly());
    plain.setCursorPosition(box->cursorPosition());
    plain.stackUnder(box);
    box->hide();
    plain.show();
    EXPECT_EQ(PixelsApart(drawn, form_->grab().toImage()), 0) << name;
    box->show();
  }
}

}  // namespace
}  // namespace gpsclock::testing
