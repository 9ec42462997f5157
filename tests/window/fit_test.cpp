// Every caption and text the window shows fits its fixed box, measured with the control's
// own font and the style's margins at 96 dpi; a text the window writes that cannot fit is
// shown whole in the box's tool tip.
#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QToolTip>

#include "window_harness.h"

namespace gpsclock::testing {
namespace {

// The room a control's text needs against the room the control has, in pixels.
struct Fit {
  QSize needed;
  QSize room;
  bool Fits() const { return needed.width() <= room.width() && needed.height() <= room.height(); }
};

QString Shown(const QString& text, const QSize& needed, const QSize& room) {
  return QString("\"%1\" needs %2x%3, has %4x%5")
      .arg(text)
      .arg(needed.width())
      .arg(needed.height())
      .arg(room.width())
      .arg(room.height());
}

// A text box's text, or `text` in its place, in what the style's frame leaves, less the
// box's own text margins.
Fit MeasureBoxText(const QLineEdit& box, const QString& text) {
  const QFontMetrics fm(box.font());
  QStyle* style = box.style();
  // QLineEdit keeps 2 px beside its text and 1 px above and below it.
  constexpr int kHorizontal = 2;
  constexpr int kVertical = 1;
  const QMargins margins = box.textMargins();
  const QSize needed(
      fm.horizontalAdvance(text) + 2 * kHorizontal + margins.left() + margins.right(),
      fm.height() + 2 * kVertical + margins.top() + margins.bottom());
  QStyleOptionFrame opt;
  opt.initFrom(&box);
  opt.lineWidth = style->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, &box);
  const QSize with_frame = style->sizeFromContents(QStyle::CT_LineEdit, &opt, needed, &box);
  // The style may pad a box's height beyond what its text takes; only the width and the
  // text's own height count.
  return {{with_frame.width(), fm.height()}, {box.width(), box.height() - 2 * opt.lineWidth}};
}

// A caption, the way each kind of control lays it out. A check box and a button draw their
// text in the contents rectangle the style gives them; a label in its contents rectangle;
// a text box as MeasureBoxText.
Fit Measure(const QWidget& w) {
  const QFontMetrics fm(w.font());
  QStyle* style = w.style();
  if (const auto* check = qobject_cast<const QCheckBox*>(&w)) {
    QStyleOptionButton opt;
    opt.initFrom(check);
    opt.text = check->text();
    const QRect room = style->subElementRect(QStyle::SE_CheckBoxContents, &opt, check);
    return {fm.size(Qt::TextShowMnemonic, check->text()), room.size()};
  }
  if (const auto* button = qobject_cast<const QPushButton*>(&w)) {
    QStyleOptionButton opt;
    opt.initFrom(button);
    opt.text = button->text();
    const QRect room = style->subElementRect(QStyle::SE_PushButtonContents, &opt, button);
    return {fm.size(Qt::TextShowMnemonic, button->text()), room.size()};
  }
  if (const auto* label = qobject_cast<const QLabel*>(&w)) {
    const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(),
                                                      -label->margin(), -label->margin());
    return {fm.size(0, label->text()), room.size()};
  }
  const auto& box = static_cast<const QLineEdit&>(w);
  return MeasureBoxText(box, box.text());
}

QString CaptionOf(const QWidget& w) {
  if (const auto* b = qobject_cast<const QAbstractButton*>(&w)) return b->text();
  if (const auto* l = qobject_cast<const QLabel*>(&w)) return l->text();
  if (const auto* e = qobject_cast<const QLineEdit*>(&w)) return e->text();
  return {};
}

// The tool tip a hover over the box shows.
QString HoverTip(QLineEdit* box) {
  // The last tip fades out first, or its text would count for this box.
  QToolTip::hideText();
  if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000)) return "<the last tip stays>";
  const QPoint centre = box->rect().center();
  QHelpEvent hover(QEvent::ToolTip, centre, box->mapToGlobal(centre));
  QApplication::sendEvent(box, &hover);
  return QToolTip::isVisible() ? QToolTip::text() : QString();
}

class FitTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // The places were drawn for 96 dpi; at another the test measures nothing it means to.
    ASSERT_DOUBLE_EQ(screen->logicalDotsPerInchY(), 96.0);
    MakeForm().show();
  }

  // The window shows a measure of `ms` with the filter's figure beside it.
  void ShowOffset(double ms, const std::optional<FilteredOffset>& filtered) {
    gpsclock::Measure measure;
    measure.offset = FromSeconds(ms / 1000.0);
    form_->Measured(measure, filtered);
  }

  // Every text box the window writes: the text fits, or a hover shows it whole; a
  // placeholder, which has no tool tip to fall back on, fits.
  void ExpectShownWhole(QStringList& failures, const char* when) {
    for (QLineEdit* box : form_->findChildren<QLineEdit*>()) {
      if (box->isHidden()) continue;
      if (box->text().isEmpty() && !box->placeholderText().isEmpty()) {
        const Fit fit = MeasureBoxText(*box, box->placeholderText());
        if (!fit.Fits()) {
          failures << QString("%1 %2: placeholder %3")
                          .arg(when, box->objectName(),
                               Shown(box->placeholderText(), fit.needed, fit.room));
        }
      }
      if (box->text().isEmpty()) continue;
      const Fit fit = Measure(*box);
      if (fit.Fits()) continue;
      const QString tip = HoverTip(box);
      if (!tip.contains(box->text())) {
        failures << QString("%1 %2: %3, and its tool tip \"%4\" lacks it")
                        .arg(when, box->objectName(), Shown(box->text(), fit.needed, fit.room),
                             tip);
      }
    }
  }
};

// At start: every caption and every initial text, with nothing to fall back on.
TEST_F(FitTest, EveryCaptionAndInitialTextFits) {
  QStringList failures;
  int measured = 0;
  for (QWidget* w : form_->findChildren<QWidget*>()) {
    const bool has_text = qobject_cast<QAbstractButton*>(w) != nullptr ||
                          qobject_cast<QLabel*>(w) != nullptr ||
                          qobject_cast<QLineEdit*>(w) != nullptr;
    if (!has_text || w->isHidden() || CaptionOf(*w).isEmpty()) continue;
    ++measured;
    const Fit fit = Measure(*w);
    if (!fit.Fits())
      failures << w->objectName() + ": " + Shown(CaptionOf(*w), fit.needed, fit.room);
  }
  // 11 row captions, Toller., 4 check boxes, 2 buttons, 4 boxes with a text.
  EXPECT_EQ(measured, 22);
  EXPECT_TRUE(failures.isEmpty()) << failures.join("\n").toStdString();
}

// Each control has the face its size was drawn for, as the machine renders it.
TEST_F(FitTest, TheFacesAreTheOnesTheSizesWereDrawnFor) {
  for (QWidget* w : form_->findChildren<QWidget*>()) {
    if (CaptionOf(*w).isEmpty() && qobject_cast<QLineEdit*>(w) == nullptr) continue;
    SCOPED_TRACE(w->objectName().toStdString());
    const bool serif = w->objectName() == "lblToller" || w->objectName() == "OcxAlt";
    EXPECT_EQ(QFontInfo(w->font()).family().toStdString(),
              serif ? "Liberation Serif" : "Liberation Sans");
    EXPECT_EQ(QFontInfo(w->font()).pixelSize(), 11);  // 8.25 pt at 96 dpi
  }
}

// What the window writes as it runs: the Stop caption, the no-data placeholder, the widest
// fields receivers send in three locales, the PC time, offsets up to half a day, and an
// update's status line.
TEST_F(FitTest, EveryTextTheWindowWritesFitsOrIsInTheToolTip) {
  QStringList failures;
  form_->NoData(NoDataReport{NoDataReport::Kind::kNoBytes, 3, 0, 9600});
  ASSERT_EQ(Control<QLineEdit>("txtUT")->placeholderText(), "nessun dato");
  ExpectShownWhole(failures, "no data");
  auto* connect = Control<QPushButton>("Command1");
  for (const char* caption : {"&Stop", "&Connetti"}) {
    connect->setText(caption);
    const Fit fit = Measure(*connect);
    if (!fit.Fits()) failures << QString("Command1: ") + Shown(caption, fit.needed, fit.room);
  }
  const std::string sentences[] = {
      Sentence("$GNRMC,235959.999,A,8959.99999,S,17959.99999,W,999.99,359.99,311226,179.9,W,A"),
      Sentence("$GPRMC,120000.00,A,4444.4444,N,00000.0001,E,0.004,0.0,010126,0.05,E"),
      Sentence("$GPRMC,095255.810,V,2712.6404,S,15303.1201,E,0.00,0.00,080407,,,A"),
  };
  for (const char* locale : {"en_US.UTF-8", "it_IT.UTF-8", "de_DE.UTF-8"}) {
    ASSERT_TRUE(PinLocale(locale));
    for (const std::string& sentence : sentences) {
      local_.SetLocal(2026, 12, 31, 23, 59, 59, 999'000'000);
      form_->Pipe().Cycle().ReceiveCycle(sentence);
      ExpectShownWhole(failures, locale);
    }
  }
  for (const double ms : {-3000.0, 99999.0, -3600000.0, -43199999.0}) {
    // Without a filtered offset, whose tip would name the same number.
    ShowOffset(ms, std::nullopt);
    ExpectShownWhole(failures, "offset");
  }
  // The status line an update writes, with a count of five digits.
  ASSERT_TRUE(PinLocale("en_US.UTF-8"));
  form_->Pipe().Cycle().ReceiveCycle(sentences[0]);
  for (int i = 0; i < 10000; ++i) Click("Command2");
  ASSERT_TRUE(Text("Text2").startsWith("10000)AGG. ")) << Text("Text2").toStdString();
  ExpectShownWhole(failures, "status line");
  EXPECT_TRUE(failures.isEmpty()) << failures.join("\n").toStdString();
}

// A text that fits keeps the box's own tip; one that does not is shown above it.
TEST_F(FitTest, ALongTextGoesAboveTheBoxsOwnTip) {
  auto* offset = Control<QLineEdit>("LDIF");
  ShowOffset(-3000, FilteredOffset{-3000, 16});
  const QString own_tip = offset->toolTip();
  ASSERT_FALSE(own_tip.isEmpty());
  EXPECT_EQ(HoverTip(offset).toStdString(), own_tip.toStdString());
  ShowOffset(-43199999, FilteredOffset{-43199999, 16});
  ASSERT_FALSE(Measure(*offset).Fits());
  EXPECT_EQ(HoverTip(offset).toStdString(), "-43199999\n" + offset->toolTip().toStdString());
}

}  // namespace
}  // namespace gpsclock::testing
