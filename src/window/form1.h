// Form1, the tool's one window: the port row, the decoded fix, the PC time, the offset and
// the tolerance, the status line and the option boxes. A view of one pipeline: it shows what
// the pipeline tells and turns clicks and edits into the pipeline's commands.
#pragma once

#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "clock/chrony_feed.h"
#include "clock/clock_discipline.h"
#include "clock/local_clock.h"
#include "clock/measure.h"
#include "clock/sync_state.h"
#include "clock/system_clock.h"
#include "common/error.h"
#include "common/handler_traps.h"
#include "nmea/rmc.h"
#include "pipeline/history_listener.h"
#include "pipeline/pipeline.h"
#include "serial/source.h"
#include "settings/settings_table.h"
#include "window/display_pace.h"
#include "window/history_window.h"

class QCheckBox;
class QCloseEvent;
class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace gpsclock {

class Form1 : public QWidget, public PipelineListener {
  Q_OBJECT
 public:
  static constexpr int kClientWidth = 203;
  static constexpr int kClientHeight = 352;

  // Builds the controls and runs the window's Load (the settings) before it is shown, as a
  // view of a pipeline of its own. `sync_state` is where the delay learning reads whether
  // another service keeps the clock right; the kernel's when none is given.
  Form1(SystemClock& system_clock, const LocalClock& local_clock, QWidget* parent = nullptr,
        const SyncStateSource* sync_state = nullptr);
  // The same, as a view of `pipeline`, which outlives the window.
  Form1(Pipeline& pipeline, const LocalClock& local_clock, QWidget* parent = nullptr);
  ~Form1() override;

  // Feeds chronyd's SOCK reference clock with every fix that may set the clock, from now on;
  // nullptr feeds nothing.
  void FeedChronyd(std::unique_ptr<ChronyFeed> feed) { pipeline_.FeedChronyd(std::move(feed)); }
  bool ChronyInUse() const { return pipeline_.ChronyInUse(); }
  const ChronyFeed* Chronyd() const { return pipeline_.Chronyd(); }
  std::int16_t ToleranceMs() const { return pipeline_.ToleranceMs(); }

  // The pipeline this window shows, for tests and tools.
  Pipeline& Pipe() { return pipeline_; }
  ClockDiscipline& Discipline() { return pipeline_.Discipline(); }
  // The clock's history, filled from the pipeline; the window Storico shows it.
  const History& ClockHistory() const { return history_; }
  void OpenHistory();

  // PipelineListener.
  void FixReceived(const RmcFix& fix) override;
  void Measured(const Measure& measure, const std::optional<FilteredOffset>& filtered) override;
  void StatusLine(const std::string& text) override;
  void UpdateOutcomeKnown(const UpdateOutcome& outcome) override;
  void ZoneHint(const std::optional<ZoneMismatch>& mismatch) override;
  void GpsTimeIncoherent(const std::optional<Incoherence>& incoherence) override;
  void NoData(const std::optional<NoDataReport>& report) override;
  void ReceiverDelay(const StoredDelay& delay) override;
  void ChronydState(const ChronyFeed* feed, bool in_use) override;

 protected:
  void closeEvent(QCloseEvent* event) override;  // Unload
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Start();
  void BuildControls();
  void ConnectHandlers();
  // The settings the controls hold as the pipeline's, before Load changes any.
  void TellSettings();
  void Load();

  // The back end the Ocx Alt. box picks.
  std::string_view ChosenBackEnd() const;
  void Command1Click();
  void Command2Click();
  // txtUT turns red, with the reason as its tool tip, when no usable fix came for a while;
  // a usable one clears it at once.
  void ShowDataProblem(const std::optional<NoDataReport>& report);
  // LDIF shows that its measure is old, greyed, with the measure's time as its tool tip; at
  // each tick of the data watch.
  void ShowOffsetAge();
  // The port-open error box, with the reason `error` beside its fixed text.
  void ShowPortOpenError(std::optional<int> com_number, const std::string& port_text,
                         const Error& error);
  // The port box's tool tip names the device its text resolves to now.
  void UpdatePortToolTip();

  void txtComPortChange();
  void TPrecisioneChange();
  void CheckBoxClick(QCheckBox* box);
  // One standard-error line for a write that failed, with its reason.
  void ReportFailedWrite(const Setting& setting, const Status& written) const;
  void ShowText2State();
  // The data boxes and TOraPc show `fix`.
  void ShowFix(const RmcFix& fix);
  // The refresh timer's end: the fix held back, if any, is shown.
  void ShowHeldFix();

  std::unique_ptr<Pipeline> own_pipeline_;
  Pipeline& pipeline_;
  const LocalClock& local_clock_;
  HandlerTraps traps_;
  History history_;
  HistoryListener history_listener_{history_, local_clock_};
  HistoryWindow* history_window_ = nullptr;  // made when first opened
  bool showing_data_problem_ = false;
  // LDIF's measure: when it was taken (monotonic), its own tool tip, and whether it is old.
  std::optional<MonotonicInstant> measured_at_;
  QString offset_tip_;
  bool offset_stale_ = false;
  // The pace of the data boxes' refreshes, the fix held back for the next and its timer.
  DisplayPace display_pace_;
  std::optional<RmcFix> held_fix_;
  QTimer refresh_timer_;
  // What Text2's colour and tool tip describe: the last outcome, a receiver whose time is
  // not followed over it, and the zone hint below.
  std::optional<UpdateOutcome> shown_outcome_;
  std::optional<ZoneMismatch> zone_mismatch_;
  std::optional<Incoherence> incoherence_;

  // Controls, named as the window's object names.
  QFrame* Frame2_ = nullptr;
  QFrame* Frame1_ = nullptr;
  QLineEdit* txtComPort_ = nullptr;
  QPushButton* Command1_ = nullptr;
  QCheckBox* OraLegale_ = nullptr;
  QLineEdit* TSpeed_ = nullptr;
  QCheckBox* CVisualizza_ = nullptr;
  QLineEdit* txtUT_ = nullptr;
  QLineEdit* txtRW_ = nullptr;
  QLineEdit* txtLA_ = nullptr;
  QLineEdit* txtLAD_ = nullptr;
  QLineEdit* txtLO_ = nullptr;
  QLineEdit* txtLOD_ = nullptr;
  QLineEdit* txtSK_ = nullptr;
  QLineEdit* txtCO_ = nullptr;
  QLineEdit* txtDS_ = nullptr;
  QLineEdit* txtMD_ = nullptr;
  QLineEdit* TOraPc_ = nullptr;
  QLabel* lblDiffMs_ = nullptr;
  QLineEdit* LDIF_ = nullptr;
  QLineEdit* TPrecisione_ = nullptr;
  QCheckBox* CAggiorna_ = nullptr;
  QLineEdit* Text2_ = nullptr;
  QCheckBox* OcxAlt_ = nullptr;
  QPushButton* Command2_ = nullptr;
};

}  // namespace gpsclock
