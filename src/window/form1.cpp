#include "window/form1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <cmath>
#include <utility>

#include "common/install_kind.h"
#include "common/locale_format.h"
#include "common/say.h"
#include "serial/line_speed.h"
#include "serial/port_finder.h"
#include "serial/sources.h"
#include "settings/settings_table.h"
#include "window/control_writes.h"
#include "window/fixed_frame.h"
#include "window/full_text_tip.h"
#include "window/history_entries.h"
#include "window/opaque_box.h"
#include "window/texts.h"

namespace gpsclock {
namespace {

const QColor kCaptionBackground(192, 192, 255);
const QColor kDataBackground(224, 224, 224);
const QColor kProblemText(Qt::red);
// GpsTime while no usable fix comes: a red box, whatever it holds, and a red word when empty.
const QColor kNoDataBackground(255, 176, 176);
const QColor kNoDataPlaceholderText(176, 0, 0);
// LDIF once its measure is old.
const QColor kStaleText(128, 128, 128);

// The point size the window's named fonts are given in.
constexpr double kFontPoints = 8.25;
// The window names Times New Roman and MS Sans Serif; Debian has metric-compatible stand-ins,
// so every text keeps its width in its fixed box.
constexpr const char* kSerifFamily = "Liberation Serif";  // for Times New Roman
constexpr const char* kSansFamily = "Liberation Sans";    // for MS Sans Serif

constexpr const char* kConnectCaption = "&Connetti";
constexpr const char* kStopCaption = "&Stop";

QString FromBytes(const std::string& text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}
QString FromLocaleText(const std::string& text) { return QString::fromLocal8Bit(text); }

struct FontWeight {
  bool bold = false;
};

QFont NamedFont(const char* family, FontWeight weight = {}) {
  QFont font(family);
  font.setPointSizeF(kFontPoints);
  font.setBold(weight.bold);
  return font;
}

// Every control has its object name and its fixed place in its frame.
template <typename Widget>
Widget* Placed(Widget* widget, const char* name, QRect place) {
  widget->setObjectName(name);
  widget->setGeometry(place);
  return widget;
}

QFrame* MakeFrame(QWidget* parent, const char* name, QRect place) {
  auto* frame = Placed(new QFrame(parent), name, place);
  frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
  return frame;
}

QLabel* MakeRowCaption(QWidget* frame, const char* name, const char* text, QRect place) {
  auto* label = Placed(new QLabel(QString::fromLatin1(text), frame), name, place);
  label->setFrameStyle(QFrame::Box | QFrame::Plain);
  label->setLineWidth(1);
  label->setAlignment(Qt::AlignCenter);
  label->setAutoFillBackground(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::Window, kCaptionBackground);
  label->setPalette(palette);
  return label;
}

// How a text box looks: the user may type in it or not, on white or on the data boxes' grey.
// The grey boxes are the ones the program writes, up to every fix: each repaints alone,
// unless it lies over the edge of the box beside it, which then shows through its corners.
struct BoxStyle {
  bool read_only = false;
  bool grey = false;
  bool over_neighbour = false;
};

QLineEdit* MakeBox(QWidget* frame, const char* name, const char* text, QRect place,
                   BoxStyle style = {}) {
  const QString start = QString::fromLatin1(text);
  const bool alone = style.grey && !style.over_neighbour;
  auto* box =
      Placed(alone ? new OpaqueBox(start, frame) : new QLineEdit(start, frame), name, place);
  box->setReadOnly(style.read_only);
  if (style.grey) {
    QPalette palette = box->palette();
    palette.setColor(QPalette::Base, kDataBackground);
    box->setPalette(palette);
  }
  return box;
}

struct DataBoxPlace {
  bool over_neighbour = false;
};

QLineEdit* MakeDataBox(QWidget* frame, const char* name, QRect place, DataBoxPlace where = {}) {
  return MakeBox(frame, name, "", place,
                 {.read_only = true, .grey = true, .over_neighbour = where.over_neighbour});
}

struct CheckBoxStart {
  bool ticked = false;
};

// The check boxes' places leave their captions the room a Windows check box gives: its gap
// between box and caption is narrower than the style's own, which cuts "Agg.Auto" off.
class CheckBoxStyle final : public QProxyStyle {
 public:
  static constexpr int kLabelSpacing = 4;
  using QProxyStyle::QProxyStyle;
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    if (metric == PM_CheckBoxLabelSpacing) return kLabelSpacing;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

QCheckBox* MakeCheckBox(QWidget* frame, const char* name, const char* text, QRect place,
                        CheckBoxStart start = {}) {
  auto* box = Placed(new QCheckBox(QString::fromLatin1(text), frame), name, place);
  // The box owns its style, which goes before the box does.
  auto* style = new CheckBoxStyle();
  style->setParent(box);
  box->setStyle(style);
  box->setChecked(start.ticked);
  return box;
}

QPushButton* MakeButton(QWidget* frame, const char* name, const char* text, QRect place) {
  return Placed(new QPushButton(QString::fromLatin1(text), frame), name, place);
}

}  // namespace

constexpr Qt::WindowFlags kWindowFlags =
    Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
    Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;

Form1::Form1(SystemClock& system_clock, const LocalClock& local_clock, QWidget* parent,
             const SyncStateSource* sync_state)
    : QWidget(parent, kWindowFlags),
      own_pipeline_(std::make_unique<Pipeline>(system_clock, local_clock, sync_state)),
      pipeline_(*own_pipeline_),
      local_clock_(local_clock) {
  Start();
}

Form1::Form1(Pipeline& pipeline, const LocalClock& local_clock, QWidget* parent)
    : QWidget(parent, kWindowFlags), pipeline_(pipeline), local_clock_(local_clock) {
  Start();
}

void Form1::Start() {
  setObjectName("Form1");
  setWindowTitle("GPS - Zoret V3.2");
  setFixedSize(kClientWidth, kClientHeight);
  TellFixedFrame(this);
  // The places were drawn for MS Sans Serif at this size: the system's own face (DejaVu Sans
  // on Debian) is wider and cuts captions off, its metric stand-in fits them.
  setFont(NamedFont(kSansFamily));
  BuildControls();
  TellSettings();
  pipeline_.AddListener(this);
  pipeline_.AddListener(&history_listener_);
  OfferHistory(this, lblDiffMs_, LDIF_, [this] { OpenHistory(); });
  ConnectHandlers();
  refresh_timer_.setTimerType(Qt::PreciseTimer);
  refresh_timer_.setSingleShot(true);
  connect(&refresh_timer_, &QTimer::timeout, this,
          [this] { traps_.Run("the display refresh", [this] { ShowHeldFix(); }); });
  Load();
  UpdatePortToolTip();
  // The window opens with the focus on Connect, the first thing a user does; a text cursor
  // blinks, and repaints, only once the user goes into a box.
  Command1_->setFocus(Qt::OtherFocusReason);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    setGeometry(
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
  }
}

Form1::~Form1() {
  // The controls outlive the members; nothing may reach the window while they go.
  pipeline_.RemoveListener(this);
  pipeline_.RemoveListener(&history_listener_);
  for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
}

void Form1::BuildControls() {
  Frame2_ = MakeFrame(this, "Frame2", QRect(0, 0, 201, 33));
  Frame1_ = MakeFrame(this, "Frame1", QRect(0, 32, 201, 321));

  // The port frame.
  MakeRowCaption(Frame2_, "lblPorta", "Porta", QRect(8, 8, 47, 19));
  txtComPort_ = MakeBox(Frame2_, "txtComPort", "5", QRect(64, 8, 29, 19));
  Command1_ = MakeButton(Frame2_, "Command1", "&Connetti ", QRect(112, 8, 83, 19));

  // The data frame, top to bottom.
  OraLegale_ =
      MakeCheckBox(Frame1_, "OraLegale", "OraLegale", QRect(8, 7, 73, 17), {.ticked = true});
  TSpeed_ = MakeBox(Frame1_, "TSpeed", "9600", QRect(40, 8, 41, 13));
  TSpeed_->setVisible(false);
  CVisualizza_ = MakeCheckBox(Frame1_, "CVisualizza", "Visualizza Dati", QRect(96, 8, 97, 13),
                              {.ticked = true});
  CVisualizza_->setEnabled(false);

  MakeRowCaption(Frame1_, "lblGpsTime", "GpsTime:", QRect(8, 24, 65, 19));
  txtUT_ = MakeDataBox(Frame1_, "txtUT", QRect(80, 24, 113, 19));
  {
    // Shown only while the no-data state sets the placeholder.
    QPalette palette = txtUT_->palette();
    palette.setColor(QPalette::PlaceholderText, kNoDataPlaceholderText);
    txtUT_->setPalette(palette);
  }
  MakeRowCaption(Frame1_, "lblRecWarn", "RecWarn:", QRect(8, 48, 65, 19));
  txtRW_ = MakeDataBox(Frame1_, "txtRW", QRect(80, 48, 113, 19));
  MakeRowCaption(Frame1_, "lblLatitude", "Latitude:", QRect(8, 72, 65, 19));
  txtLA_ = MakeDataBox(Frame1_, "txtLA", QRect(80, 72, 89, 19));
  txtLAD_ = MakeDataBox(Frame1_, "txtLAD", QRect(168, 72, 25, 19), {.over_neighbour = true});
  MakeRowCaption(Frame1_, "lblLongitude", "Longitude:", QRect(8, 96, 65, 19));
  txtLO_ = MakeDataBox(Frame1_, "txtLO", QRect(80, 96, 89, 19));
  txtLOD_ = MakeDataBox(Frame1_, "txtLOD", QRect(168, 96, 25, 19), {.over_neighbour = true});
  MakeRowCaption(Frame1_, "lblSpeed", "Speed:", QRect(8, 120, 65, 19));
  txtSK_ = MakeDataBox(Frame1_, "txtSK", QRect(80, 120, 113, 19));
  MakeRowCaption(Frame1_, "lblCourse", "Course:", QRect(8, 144, 65, 19));
  txtCO_ = MakeDataBox(Frame1_, "txtCO", QRect(80, 144, 113, 19));
  MakeRowCaption(Frame1_, "lblDate", "Date:", QRect(8, 168, 65, 19));
  txtDS_ = MakeDataBox(Frame1_, "txtDS", QRect(80, 168, 113, 19));
  QLabel* mag_dec = MakeRowCaption(Frame1_, "lblMagDec", "MagDec:", QRect(8, 192, 65, 19));
  mag_dec->setToolTip("Magnetic Declination");
  txtMD_ = MakeDataBox(Frame1_, "txtMD", QRect(80, 192, 113, 19));

  // A one-pixel line from (8, 213) to (192, 213).
  auto* line = Placed(new QFrame(Frame1_), "Line1", QRect(8, 213, 185, 1));
  line->setFrameStyle(QFrame::HLine | QFrame::Plain);
  line->setLineWidth(1);

  MakeRowCaption(Frame1_, "lblOraPc", "OraPc:", QRect(8, 224, 65, 19));
  TOraPc_ = MakeDataBox(Frame1_, "TOraPc", QRect(80, 224, 113, 19));
  TOraPc_->setFont(NamedFont(kSansFamily, {.bold = true}));
  lblDiffMs_ = MakeRowCaption(Frame1_, "lblDiffMs", "Diff ms:", QRect(8, 248, 65, 19));
  LDIF_ = MakeBox(Frame1_, "LDIF", "0", QRect(80, 248, 41, 19), {.grey = true});
  auto* toller = Placed(new QLabel("Toller.", Frame1_), "lblToller", QRect(128, 248, 41, 17));
  toller->setFont(NamedFont(kSerifFamily));
  TPrecisione_ = MakeBox(Frame1_, "TPrecisione", "100", QRect(160, 248, 33, 19));
  TPrecisione_->setAlignment(Qt::AlignCenter);

  CAggiorna_ =
      MakeCheckBox(Frame1_, "CAggiorna", "Agg.Auto", QRect(8, 272, 65, 13), {.ticked = true});
  Text2_ =
      MakeBox(Frame1_, "Text2", "Aggiornamenti Orari", QRect(80, 272, 113, 19), {.grey = true});
  OcxAlt_ = MakeCheckBox(Frame1_, "OcxAlt", "Ocx Alt.", QRect(8, 296, 65, 13));
  OcxAlt_->setFont(NamedFont(kSerifFamily));
  Command2_ = MakeButton(Frame1_, "Command2", "Forza Aggiornamento", QRect(80, 296, 113, 17));
  ShowFullTextsOnHover(this);
}

void Form1::ConnectHandlers() {
  connect(Command1_, &QPushButton::clicked, this,
          [this] { traps_.Run("Connetti", [this] { Command1Click(); }); });
  connect(Command2_, &QPushButton::clicked, this,
          [this] { traps_.Run("Forza Aggiornamento", [this] { Command2Click(); }); });
  connect(txtComPort_, &QLineEdit::textChanged, this,
          [this] { traps_.Run("the port box", [this] { txtComPortChange(); }); });
  connect(txtComPort_, &QLineEdit::textChanged, this,
          [this] { traps_.Run("the port box's tool tip", [this] { UpdatePortToolTip(); }); });
  connect(TPrecisione_, &QLineEdit::textChanged, this,
          [this] { traps_.Run("the tolerance box", [this] { TPrecisioneChange(); }); });
  // toggled, unlike clicked, also fires when the program changes the state (at load).
  for (QCheckBox* box : {CAggiorna_, OraLegale_, OcxAlt_}) {
    connect(box, &QCheckBox::toggled, this,
            [this, box] { traps_.Run("a check box", [this, box] { CheckBoxClick(box); }); });
  }
  // What the pipeline reads of the controls, as each changes.
  connect(OraLegale_, &QCheckBox::toggled, this, [this](bool on) { pipeline_.SetSummerTime(on); });
  connect(CAggiorna_, &QCheckBox::toggled, this, [this](bool on) { pipeline_.SetAutoUpdate(on); });
  connect(CVisualizza_, &QCheckBox::toggled, this, [this](bool on) { pipeline_.SetShowData(on); });
  connect(TSpeed_, &QLineEdit::textChanged, this,
          [this](const QString& text) { pipeline_.SetLineSpeedText(text.toStdString()); });
  connect(LDIF_, &QLineEdit::textChanged, this,
          [this](const QString& text) { pipeline_.SetShownOffset(text.toStdString()); });
}

void Form1::TellSettings() {
  pipeline_.SetSummerTime(OraLegale_->isChecked());
  pipeline_.SetAutoUpdate(CAggiorna_->isChecked());
  pipeline_.SetShowData(CVisualizza_->isChecked());
  pipeline_.SetLineSpeedText(TSpeed_->text().toStdString());
  pipeline_.SetShownOffset(LDIF_->text().toStdString());
}

// Each step that changes a control runs that control's handler at once, so a loaded value
// that differs from the control's initial one goes straight back to the store.
void Form1::Load() {
  for (const Setting* setting : kSettings) {
    if (setting->writer != SettingWriter::kItsControl) continue;
    const QString stored = pipeline_.Settings().Read(*setting);
    const QString control =
        QString::fromUtf8(setting->control.data(), static_cast<qsizetype>(setting->control.size()));
    if (auto* box = findChild<QCheckBox*>(control)) {
      // Only "0" and "1" are check states; anything else reads as unticked.
      const auto state = IntegerReading16(stored.toStdString());
      box->setChecked(state.has_value() && *state == 1);
    } else if (auto* text = findChild<QLineEdit*>(control)) {
      WriteText(text, stored);
    }
  }
  if (auto ms = IntegerReading16(TPrecisione_->text().toStdString())) {
    pipeline_.SetToleranceMs(*ms);
  }
  pipeline_.LoadReceiverDelay();
  // The line speed is read at start only, and never written back: a bad stored value says
  // so once and the box keeps 9600.
  WriteText(TSpeed_, QString::number(LineSpeedOrDefault(
                         pipeline_.Settings().Read(kLineSpeedSetting).toStdString())));
}

// The Diff ms caption's tool tip: the delay in use and where it came from; until one has
// been set or learnt, what that means for a new user's clock and how to learn or set it.
void Form1::ReceiverDelay(const StoredDelay& delay) {
  QString tip = QString("Ritardo ricevitore: %1 ms").arg(delay.InUseMs());
  if (delay.source) {
    const std::string_view source = DelaySourceText(*delay.source);
    tip += QString(" (%1)").arg(
        QString::fromUtf8(source.data(), static_cast<qsizetype>(source.size())));
  }
  if (!delay.Known()) {
    if (delay.old_meaning) {
      tip += QString(
                 "\nI %1 ms memorizzati contavano fino alla fine della frase RMC, non fino "
                 "all'inizio della raffica: nessun aggiornamento li usa finch\u00e9 il ritardo non "
                 "\u00e8 misurato di nuovo.")
                 .arg(delay.ms);
    }
    tip += QString(
        "\nIl ritardo proprio del ricevitore (dall'inizio del secondo al primo byte che invia) "
        "non \u00e8 ancora noto: l'orologio pu\u00f2 restare indietro di altrettanto, di solito "
        "qualche decina di ms.\n"
        "Per misurarlo: lascia che un altro servizio (chrony, systemd-timesyncd) tenga giusto "
        "l'orologio, togli Agg.Auto e tieni il ricevitore collegato per almeno 11 minuti. "
        "Per impostarlo: gpsclock --receiver-delay-ms <ms>.");
  }
  WriteToolTip(lblDiffMs_, tip);
}

void Form1::OpenHistory() {
  if (history_window_ == nullptr) {
    history_window_ = new HistoryWindow(
        history_, local_clock_, [this] { return pipeline_.ToleranceMs(); }, this);
  }
  history_window_->show();
  history_window_->raise();
  history_window_->activateWindow();
}

// --- The serial link ------------------------------------------------------------------

std::string_view Form1::ChosenBackEnd() const {
  return OcxAlt_->isChecked() ? kDirectSource : kControlSource;
}

void Form1::Command1Click() {
  UpdatePortToolTip();  // the link may have changed since the text did
  const std::string_view back_end = ChosenBackEnd();
  if (pipeline_.Connected(back_end)) {
    pipeline_.Stop(back_end);
    WriteText(Command1_, kConnectCaption);
    return;
  }
  if (std::optional<SourceOpenFailure> failed =
          pipeline_.Connect(back_end, txtComPort_->text().toStdString())) {
    ShowPortOpenError(failed->com_number, failed->port_text, failed->error);
    return;
  }
  WriteText(Command1_, kStopCaption);
}

// The fixed text and title stay as they are; the reason goes beside them, in Italian with the
// next step in the box's informative text, and in English as one line on standard error.
void Form1::ShowPortOpenError(std::optional<int> com_number, const std::string& port_text,
                              const Error& error) {
  const PortOpenReport report = DescribeOpenFailure(com_number, port_text, error);
  Say("cannot open " + report.summary);
  QMessageBox box(QMessageBox::Critical, "ERRORE", "ERRORE APERTURA PORTA SERIALE", QMessageBox::Ok,
                  this);
  box.setInformativeText(QString::fromStdString(InformativeText(report)));
  box.exec();
}

void Form1::UpdatePortToolTip() {
  WriteToolTip(txtComPort_, PortText(txtComPort_->text().toStdString()));
}

void Form1::NoData(const std::optional<NoDataReport>& report) {
  ShowDataProblem(report);
  ShowOffsetAge();
}

// No control moves or resizes: GpsTime keeps its text on a red background, shows "nessun
// dato" while empty, and tells why in its tool tip.
void Form1::ShowDataProblem(const std::optional<NoDataReport>& report) {
  const bool show = report.has_value();
  if (!show && !showing_data_problem_) return;
  WriteBackground(txtUT_, show ? kNoDataBackground : kDataBackground);
  WritePlaceholder(txtUT_, show ? QString(kNoDataPlaceholder) : QString());
  WriteToolTip(txtUT_, show ? NoDataText(*report, SettingsStore::FilePath()) : QString());
  showing_data_problem_ = show;
}

// Judged on the monotonic clock, which an update of the clock cannot move; the local time
// named is now less the measure's age, as the clock reads now.
void Form1::ShowOffsetAge() {
  // Before any measure the "0" is stale once the no-data state says no fix comes.
  Duration age{};
  bool stale = showing_data_problem_;
  if (measured_at_) {
    age = local_clock_.Monotonic() - *measured_at_;
    stale = age > DataWatch::kQuiet;
  }
  if (stale == offset_stale_) return;
  offset_stale_ = stale;
  WriteTextColour(LDIF_, stale ? kStaleText : txtRW_->palette().color(QPalette::Text));
  if (!stale) {
    WriteToolTip(LDIF_, offset_tip_);
    return;
  }
  std::optional<LocalReading> measured_local;
  if (measured_at_) measured_local = local_clock_.Local(local_clock_.Now() - age);
  WriteToolTip(LDIF_, StaleOffsetText(measured_local));
}

void Form1::closeEvent(QCloseEvent* event) {
  traps_.Run("closing the window", [this] {
    pipeline_.StopAll();
    refresh_timer_.stop();
  });
  event->accept();
}

// A plain window has no default button: Enter presses Command1, or the button that has the
// focus.
void Form1::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    auto* focused = qobject_cast<QPushButton*>(focusWidget());
    (focused != nullptr ? focused : Command1_)->click();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

// --- The clock ----------------------------------------------------------------------

void Form1::Command2Click() { pipeline_.ForceUpdate(); }

// Agg.Auto's tool tip: how many samples went to chronyd, the last error, and whether chronyd
// holds the automatic updates.
void Form1::ChronydState(const ChronyFeed* feed, bool in_use) {
  if (feed == nullptr) {
    WriteToolTip(CAggiorna_, {});
    return;
  }
  WriteToolTip(CAggiorna_, ChronydText(*feed, in_use));
}

// At up to 10 fixes a second every fix is shown as it comes; above that a fix that comes
// too soon after the last refresh waits for the refresh timer, as a copy, so that a later
// sentence whose check fails is never shown in its place.
void Form1::FixReceived(const RmcFix& fix) {
  const std::optional<std::int64_t> fix_ms = FixTimeOfDayMs(fix);
  const MonotonicInstant now = local_clock_.Monotonic();
  if (const std::int64_t hold = display_pace_.HoldMs(fix_ms, now); hold > 0) {
    held_fix_ = fix;
    if (!refresh_timer_.isActive()) refresh_timer_.start(static_cast<int>(hold));
    return;
  }
  refresh_timer_.stop();
  held_fix_.reset();
  ShowFix(fix);
  display_pace_.Shown(fix_ms, now);
}

void Form1::ShowHeldFix() {
  if (!held_fix_) return;
  ShowFix(*held_fix_);
  display_pace_.Shown(FixTimeOfDayMs(*held_fix_), local_clock_.Monotonic());
  held_fix_.reset();
}

void Form1::ShowFix(const RmcFix& fix) {
  WriteText(txtUT_, FromBytes(fix.GpsTime));
  WriteText(txtRW_, fix.RecWarn ? "True" : "False");
  WriteText(txtLA_, FromLocaleText(NumberText(fix.Latitude)));
  WriteText(txtLAD_, FromBytes(fix.LatHemisphere));
  WriteText(txtLO_, FromLocaleText(NumberText(fix.Longitude)));
  WriteText(txtLOD_, FromBytes(fix.LonHemisphere));
  WriteText(txtSK_, FromLocaleText(NumberText(fix.Speed)));
  WriteText(txtCO_, FromLocaleText(NumberText(fix.Course)));
  WriteText(txtDS_, FromBytes(fix.DateText));
  WriteText(txtMD_, FromLocaleText(NumberText(fix.MagDec)));
  WriteText(TOraPc_, FromLocaleText(TimeOfDayText(ReadLocal(local_clock_))));
}

// Whole milliseconds, halves away from zero (llround), as plain digits: to_string never
// groups, whatever the locale. Within half a day the offset fits.
void Form1::Measured(const Measure& measure, const std::optional<FilteredOffset>& filtered) {
  WriteText(LDIF_, QString::fromStdString(std::to_string(std::llround(ToMs(measure.offset)))));
  ShowStart(LDIF_);
  offset_tip_ = filtered ? FilteredOffsetText(*filtered) : QString();
  measured_at_ = measure.monotonic;
  offset_stale_ = false;
  WriteTextColour(LDIF_, txtRW_->palette().color(QPalette::Text));
  WriteToolTip(LDIF_, offset_tip_);
}

// The start of the line (the count and "AGG.") stays in view.
void Form1::StatusLine(const std::string& text) {
  WriteText(Text2_, QString::fromStdString(text));
  ShowStart(Text2_);
}

void Form1::UpdateOutcomeKnown(const UpdateOutcome& outcome) {
  shown_outcome_ = outcome;
  ShowText2State();
}

void Form1::ZoneHint(const std::optional<ZoneMismatch>& mismatch) {
  zone_mismatch_ = mismatch;
  ShowText2State();
}

void Form1::GpsTimeIncoherent(const std::optional<Incoherence>& incoherence) {
  incoherence_ = incoherence;
  ShowText2State();
}

namespace {

// How the window names a receiver whose time it does not follow.
QString IncoherenceHint(Incoherence incoherence) {
  const char* what = "";
  switch (incoherence) {
    case Incoherence::kStuck:
      what = "il ricevitore ripete lo stesso secondo mentre l'orologio del PC avanza";
      break;
    case Incoherence::kBackwards:
      what = "l'ora del ricevitore torna indietro";
      break;
    case Incoherence::kJumping:
      what = "l'ora del ricevitore salta";
      break;
  }
  return QString("ora GPS incoerente: %1; l'orologio non la segue").arg(what);
}

}  // namespace

// Text2's colour and tool tip say what the line shown means: the clock set, not set and
// why; above it, in red, a receiver whose time is not followed. A PC in another zone than
// OraLegale names adds a hint in the normal colour: the clock is kept right in UTC all the
// same, only the box or the PC's zone is at odds.
void Form1::ShowText2State() {
  QString tip;
  bool problem = true;
  if (!shown_outcome_) {
    problem = false;
  } else {
    problem = shown_outcome_->kind != UpdateOutcome::Kind::kSet;
    tip = OutcomeText(*shown_outcome_, ThisInstall());
  }
  if (incoherence_) {
    problem = true;
    const QString hint = IncoherenceHint(*incoherence_);
    tip = tip.isEmpty() ? hint : hint + "\n" + tip;
  }
  if (zone_mismatch_) {
    const QString hint =
        QString(
            "fuso del PC %1, OraLegale indica %2: spunta o togli OraLegale, o imposta il fuso "
            "del PC con timedatectl set-timezone")
            .arg(QString::fromStdString(ZoneText(zone_mismatch_->pc_offset_seconds)),
                 QString::fromStdString(ZoneText(zone_mismatch_->expected_offset_seconds)));
    tip = tip.isEmpty() ? hint : tip + "\n" + hint;
  }
  WriteTextColour(Text2_, problem ? kProblemText : LDIF_->palette().color(QPalette::Text));
  WriteToolTip(Text2_, tip);
}

// --- The settings -------------------------------------------------------------------

void Form1::ReportFailedWrite(const Setting& setting, const Status& written) const {
  if (written) return;
  Say("the setting " + std::string(setting.key) +
      " could not be saved: " + written.error().message);
}

void Form1::txtComPortChange() {
  ReportFailedWrite(kComPortSetting,
                    pipeline_.Settings().Write(kComPortSetting, txtComPort_->text()));
}

void Form1::CheckBoxClick(QCheckBox* box) {
  const Setting* setting = SettingOfControl(box->objectName().toStdString());
  if (setting == nullptr) return;
  ReportFailedWrite(*setting, pipeline_.Settings().Write(
                                  *setting, box->isChecked() ? kTickedText : kUntickedText));
}

// A text that is no usable tolerance, or that could not be stored, snaps back to the
// default; that change runs this handler once more, nested, which stores the default. It
// cannot nest further: the text is then the default already. Either way the tolerance is the
// reading of what the box holds once this returns.
void Form1::TPrecisioneChange() {
  const bool stored = pipeline_.Settings().Write(kToleranceSetting, TPrecisione_->text()).ok();
  if (!stored || !IntegerReading16(TPrecisione_->text().toStdString())) {
    WriteText(TPrecisione_, SettingsStore::DefaultText(kToleranceSetting));
  }
  if (auto ms = IntegerReading16(TPrecisione_->text().toStdString())) {
    pipeline_.SetToleranceMs(*ms);
  }
}

}  // namespace gpsclock
