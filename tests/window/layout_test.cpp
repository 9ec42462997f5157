// The window at start: every control's class, frame, place, initial text and state, the
// captions' look, fonts, the fixed size and the title.
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPalette>

#include "window_harness.h"

namespace gpsclock::testing {
namespace {

// Selects the widget class a row is cast to in EveryControlAtStart, and with it the checks that
// apply to the row.
enum class Kind { kBox, kCheck, kButton, kLabel };
// Each value is its own bit, so a row combines them with |. The enum is unscoped so that the
// result fits the unsigned field of a row. An absent bit is checked too: a box without kReadOnly
// must be editable. Some bits count only for some kinds: kReadOnly and kGrey are read for boxes,
// kTicked for check boxes, kCentred for boxes and labels.
enum State : unsigned {
  kPlain = 0,
  kReadOnly = 1,
  kHidden = 2,
  kDisabled = 4,
  kTicked = 8,
  kGrey = 16,
  kCentred = 32,
};

// One expected control. The name and frame are Qt object names, and the place is relative to the
// parent frame, not to the window.
struct ControlRow {
  const char* name;
  Kind kind;
  const char* frame;
  QRect place;
  const char* text;
  unsigned state;
};

// The look of a box that only displays: 1 | 16 = 17. LDIF and Text2 take kGrey alone, so they must
// be grey and still accept typing.
constexpr unsigned kData = kReadOnly | kGrey;

// The test walks this table, not the window, so a control without a row here goes unnoticed.
// Button texts are compared raw, with the ampersand of the access key and the trailing space of
// "&Connetti ".
const ControlRow kControls[] = {
    {"txtComPort", Kind::kBox, "Frame2", {64, 8, 29, 19}, "5", kPlain},
    {"Command1", Kind::kButton, "Frame2", {112, 8, 83, 19}, "&Connetti ", kPlain},
    {"OraLegale", Kind::kCheck, "Frame1", {8, 7, 73, 17}, "OraLegale", kTicked},
    {"TSpeed", Kind::kBox, "Frame1", {40, 8, 41, 13}, "9600", kHidden},
    {"CVisualizza",
     Kind::kCheck,
     "Frame1",
     {96, 8, 97, 13},
     "Visualizza Dati",
     kTicked | kDisabled},
    {"txtUT", Kind::kBox, "Frame1", {80, 24, 113, 19}, "", kData},
    {"txtRW", Kind::kBox, "Frame1", {80, 48, 113, 19}, "", kData},
    {"txtLA", Kind::kBox, "Frame1", {80, 72, 89, 19}, "", kData},
    {"txtLAD", Kind::kBox, "Frame1", {168, 72, 25, 19}, "", kData},
    {"txtLO", Kind::kBox, "Frame1", {80, 96, 89, 19}, "", kData},
    {"txtLOD", Kind::kBox, "Frame1", {168, 96, 25, 19}, "", kData},
    {"txtSK", Kind::kBox, "Frame1", {80, 120, 113, 19}, "", kData},
    {"txtCO", Kind::kBox, "Frame1", {80, 144, 113, 19}, "", kData},
    {"txtDS", Kind::kBox, "Frame1", {80, 168, 113, 19}, "", kData},
    {"txtMD", Kind::kBox, "Frame1", {80, 192, 113, 19}, "", kData},
    {"TOraPc", Kind::kBox, "Frame1", {80, 224, 113, 19}, "", kData},
    {"LDIF", Kind::kBox, "Frame1", {80, 248, 41, 19}, "0", kGrey},
    {"TPrecisione", Kind::kBox, "Frame1", {160, 248, 33, 19}, "100", kCentred},
    {"CAggiorna", Kind::kCheck, "Frame1", {8, 272, 65, 13}, "Agg.Auto", kTicked},
    {"Text2", Kind::kBox, "Frame1", {80, 272, 113, 19}, "Aggiornamenti Orari", kGrey},
    {"OcxAlt", Kind::kCheck, "Frame1", {8, 296, 65, 13}, "Ocx Alt.", kPlain},
    {"Command2", Kind::kButton, "Frame1", {80, 296, 113, 17}, "Forza Aggiornamento", kPlain},
    // Row captions: single border, centred, light blue.
    {"lblPorta", Kind::kLabel, "Frame2", {8, 8, 47, 19}, "Porta", kCentred},
    {"lblGpsTime", Kind::kLabel, "Frame1", {8, 24, 65, 19}, "GpsTime:", kCentred},
    {"lblRecWarn", Kind::kLabel, "Frame1", {8, 48, 65, 19}, "RecWarn:", kCentred},
    {"lblLatitude", Kind::kLabel, "Frame1", {8, 72, 65, 19}, "Latitude:", kCentred},
    {"lblLongitude", Kind::kLabel, "Frame1", {8, 96, 65, 19}, "Longitude:", kCentred},
    {"lblSpeed", Kind::kLabel, "Frame1", {8, 120, 65, 19}, "Speed:", kCentred},
    {"lblCourse", Kind::kLabel, "Frame1", {8, 144, 65, 19}, "Course:", kCentred},
    {"lblDate", Kind::kLabel, "Frame1", {8, 168, 65, 19}, "Date:", kCentred},
    {"lblMagDec", Kind::kLabel, "Frame1", {8, 192, 65, 19}, "MagDec:", kCentred},
    {"lblOraPc", Kind::kLabel, "Frame1", {8, 224, 65, 19}, "OraPc:", kCentred},
    {"lblDiffMs", Kind::kLabel, "Frame1", {8, 248, 65, 19}, "Diff ms:", kCentred},
    // The plain caption of the tolerance.
    {"lblToller", Kind::kLabel, "Frame1", {128, 248, 41, 17}, "Toller.", kPlain},
};

class LayoutTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // Stored values equal to the initial ones, so the load leaves every control as built.
    Store("txtComPort", "5");
    Store("CAggiorna", "1");
    Store("OraLegale", "1");
    // The form comes after the Store calls because it loads the settings at start. It is shown
    // before any check because Qt can report a child as hidden until its parent is first shown.
    MakeForm().show();
  }
};

TEST_F(LayoutTest, EveryControlAtStart) {
  for (const ControlRow& row : kControls) {
    SCOPED_TRACE(row.name);
    // The search goes through all descendants by object name, so a control sitting in the wrong
    // frame is still found; the parent check below catches that.
    QWidget* w = form_->findChild<QWidget*>(row.name);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->parentWidget(), nullptr);
    EXPECT_EQ(w->parentWidget()->objectName(), row.frame);
    EXPECT_EQ(w->geometry(), row.place);
    // Tests the control's own hidden flag. Comparing two bools fails both ways: TSpeed must be
    // hidden and every other row must not be.
    EXPECT_EQ(w->isHidden(), (row.state & kHidden) != 0);
    EXPECT_EQ(w->isEnabled(), (row.state & kDisabled) == 0);
    switch (row.kind) {
      case Kind::kBox: {
        auto* box = qobject_cast<QLineEdit*>(w);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), row.text);
        EXPECT_EQ(box->isReadOnly(), (row.state & kReadOnly) != 0);
        // Only the horizontal flag is tested, since a line edit also carries a vertical alignment.
        EXPECT_EQ(box->alignment().testFlag(Qt::AlignHCenter), (row.state & kCentred) != 0);
        const QColor grey(224, 224, 224);
        // A box without kGrey fails if its base colour is this grey, so the check guards the
        // ordinary boxes as well.
        EXPECT_EQ(box->palette().color(QPalette::Base) == grey, (row.state & kGrey) != 0);
        break;
      }
      case Kind::kCheck: {
        auto* box = qobject_cast<QCheckBox*>(w);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), row.text);
        EXPECT_EQ(box->isChecked(), (row.state & kTicked) != 0);
        break;
      }
      case Kind::kButton: {
        auto* button = qobject_cast<QPushButton*>(w);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), row.text);
        break;
      }
      case Kind::kLabel: {
        auto* label = qobject_cast<QLabel*>(w);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), row.text);
        // For labels kCentred stands for the whole caption style: centring, a one-pixel border and
        // a filled background go together. lblToller is the one label without the bit, so it must
        // have none of the three.
        const bool row_caption = (row.state & kCentred) != 0;
        EXPECT_EQ(label->alignment() == Qt::AlignCenter, row_caption);
        EXPECT_EQ(label->frameShape() == QFrame::Box && label->lineWidth() == 1, row_caption);
        EXPECT_EQ(label->autoFillBackground(), row_caption);
        if (row_caption) {
          EXPECT_EQ(label->palette().color(QPalette::Window), QColor(192, 192, 255));
        }
        break;
      }
    }
  }
}

TEST_F(LayoutTest, WindowFramesLineAndLook) {
  EXPECT_EQ(form_->windowTitle(), "GPS - Zoret V3.2");
  EXPECT_EQ(form_->size(), QSize(203, 352));
  EXPECT_EQ(form_->minimumSize(), QSize(203, 352));
  EXPECT_EQ(form_->maximumSize(), QSize(203, 352));
  EXPECT_FALSE(form_->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(form_->windowFlags().testFlag(Qt::WindowCloseButtonHint));

  auto* frame2 = Control<QFrame>("Frame2");
  auto* frame1 = Control<QFrame>("Frame1");
  EXPECT_EQ(frame2->geometry(), QRect(0, 0, 201, 33));
  EXPECT_EQ(frame1->geometry(), QRect(0, 32, 201, 321));
  EXPECT_EQ(frame2->parentWidget(), form_.get());
  EXPECT_EQ(frame1->parentWidget(), form_.get());

  auto* line = Control<QFrame>("Line1");
  EXPECT_EQ(line->frameShape(), QFrame::HLine);
  EXPECT_EQ(line->geometry().left(), 8);
  EXPECT_EQ(line->geometry().right(), 192);
  EXPECT_EQ(line->geometry().top(), 213);

  EXPECT_EQ(Control<QLabel>("lblMagDec")->toolTip(), "Magnetic Declination");

  const QFont bold = Control<QLineEdit>("TOraPc")->font();
  EXPECT_EQ(bold.family(), "Liberation Sans");
  EXPECT_DOUBLE_EQ(bold.pointSizeF(), 8.25);
  EXPECT_TRUE(bold.bold());
  for (const char* serif : {"lblToller", "OcxAlt"}) {
    SCOPED_TRACE(serif);
    const QFont font = Control<QWidget>(serif)->font();
    EXPECT_EQ(font.family(), "Liberation Serif");
    EXPECT_DOUBLE_EQ(font.pointSizeF(), 8.25);
    EXPECT_FALSE(font.bold());
  }
  // Everything else takes the window's own font: the sans face the places were drawn for.
  EXPECT_EQ(form_->font().family(), "Liberation Sans");
  EXPECT_DOUBLE_EQ(form_->font().pointSizeF(), 8.25);
  EXPECT_FALSE(form_->font().bold());
  EXPECT_EQ(Control<QLineEdit>("txtUT")->font(), form_->font());
  EXPECT_EQ(Control<QPushButton>("Command2")->font(), form_->font());
}

TEST_F(LayoutTest, AccessKeysOfTheButtons) {
  // Alt+C presses "&Connetti "; with OcxAlt ticked and no such port the error box shows.
  Control<QLineEdit>("txtComPort")->setText("0");
  Control<QCheckBox>("OcxAlt")->setChecked(true);
  // The spy and the catcher exist before the key is pressed, so neither can miss the click or the
  // box that follows.
  QSignalSpy pressed(Control<QPushButton>("Command1"), &QPushButton::clicked);
  MessageBoxCatcher catcher;
  QApplication::setActiveWindow(form_.get());
  // Shortcuts fire only in the active window; without this wait the key press could be lost.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  // Qt derives the shortcut from the ampersand in the text. "Forza Aggiornamento" has none, hence
  // the empty sequence for Command2.
  EXPECT_EQ(Control<QPushButton>("Command1")->shortcut(), QKeySequence(Qt::ALT | Qt::Key_C));
  EXPECT_EQ(Control<QPushButton>("Command2")->shortcut(), QKeySequence());
  auto* port_box = Control<QLineEdit>("txtComPort");
  // The key goes to a text box on purpose: the access key must work while another control has the
  // focus.
  port_box->setFocus();
  QTest::keyClick(port_box, Qt::Key_C, Qt::AltModifier);
  // A shortcut presses the button visibly: the click comes a moment later.
  EXPECT_TRUE(QTest::qWaitFor([&] { return catcher.count() == 1; }, 30000));
  EXPECT_EQ(pressed.count(), 1);
}

TEST_F(LayoutTest, OpensWithTheFocusOnConnect) {
  QApplication::setActiveWindow(form_.get());
  // focusWidget() is null while no window of the application is active, so activation has to be
  // complete before the focus is read.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  EXPECT_EQ(QApplication::focusWidget(), Control<QPushButton>("Command1"));
}

}  // namespace
}  // namespace gpsclock::testing
