// Form1, the tool's one window: the port row, the decoded fix, the PC time, the offset and
// the tolerance, the status line and the option boxes. It owns the fix, the receiver, the
// clock discipline and both serial back ends, and wires its controls to them.
#pragma once

#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "clock/clock_discipline.h"
#include "clock/delay_learner.h"
#include "clock/local_clock.h"
#include "clock/sync_state.h"
#include "clock/system_clock.h"
#include "common/error.h"
#include "nmea/rmc.h"
#include "receive/data_watch.h"
#include "receive/receive_cycle.h"
#include "serial/direct_port.h"
#include "serial/mscomm.h"
#include "window/display_pace.h"
#include "window/handler_traps.h"
#include "window/settings_store.h"

class QCheckBox;
class QCloseEvent;
class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace gpsclock {

class ChronyFeed;

class Form1 : public QWidget, public CycleHooks, public ClockControls, public DelayStore {
  Q_OBJECT
 public:
  static constexpr int kClientWidth = 203;
  static constexpr int kClientHeight = 352;

  // Builds the controls and runs the window's Load (the settings) before it is shown.
  // `sync_state` is where the delay learning reads whether another service keeps the clock
  // right; the kernel's when none is given.
  Form1(SystemClock& system_clock, const LocalClock& local_clock, QWidget* parent = nullptr,
        const SyncStateSource* sync_state = nullptr);
  ~Form1() override;

  // Feeds chronyd's SOCK reference clock with every fix that may set the clock, from now on;
  // nullptr feeds nothing.
  void FeedChronyd(std::unique_ptr<ChronyFeed> feed);
  // chronyd takes the samples: the window then neither steps the clock by itself nor learns
  // the receiver's delay from a clock that chronyd steers with this very receiver.
  bool ChronyInUse() const;
  const ChronyFeed* Chronyd() const { return chrony_feed_.get(); }

  // CycleHooks.
  bool ClockCheck(const ClockSample& sample) override;
  bool CVisualizza() const override;
  void RefreshDisplay() override;

  // ClockControls.
  bool OraLegale() const override;
  bool CAggiorna() const override;
  std::string LDIF() const override;
  void ShowOffset(double ms, const std::optional<FilteredOffset>& filtered) override;
  void SetText2(const std::string& text) override;
  void ShowUpdateOutcome(const UpdateOutcome& outcome) override;
  void ShowZoneMismatch(const std::optional<ZoneMismatch>& mismatch) override;

  // DelayStore: RitardoMs and RitardoFonte, read afresh at each call.
  Result<StoredDelay> ReadDelay() override;
  Status WriteDelay(int ms, DelaySource source) override;

  // For tests and tools: the state the window owns.
  std::int16_t ToleranceMs() const { return discipline_.ToleranceMs(); }
  const RmcFix& Fix() const { return fix_; }
  Receiver& Cycle() { return receiver_; }
  ClockDiscipline& Discipline() { return discipline_; }
  DirectPort& DirectLink() { return direct_port_; }
  MSComm& MSComm1() { return mscomm_; }
  DataWatch& NoDataWatch() { return data_watch_; }

 protected:
  void closeEvent(QCloseEvent* event) override;  // Unload
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildControls();
  void ConnectHandlers();
  void Load();

  void Command1Click();
  void Command2Click();
  void MSComm1OnComm();
  void RunCycle(std::string_view chunk);
  // Every chunk from either back end: the data watch sees it, then the receive cycle.
  void ReceiveChunk(std::string_view chunk);
  // Once a second while connected: txtUT turns red, with the reason as its tool tip, when
  // no accepted RMC came for a while; an accepted one clears it at once.
  void WatchData();
  void ShowDataProblem(const std::string& problem);
  // The port-open error box, with the reason `error` beside its fixed text.
  void ShowPortOpenError(std::optional<int> com_number, const std::string& port_text,
                         const Error& error);
  // The port box's tool tip names the device its text resolves to now.
  void UpdatePortToolTip();

  void txtComPortChange();
  void TPrecisioneChange();
  void CheckBoxClick(QCheckBox* box);
  void ReportFailedWrite(const Setting& setting) const;
  void LoadReceiverDelay();
  void ShowReceiverDelay(const StoredDelay& delay);
  void ShowText2State();
  void ShowChronydState();
  // The data boxes and TOraPc show `fix`.
  void ShowFix(const RmcFix& fix);
  // The refresh timer's end: the fix held back, if any, is shown.
  void ShowHeldFix();

  HandlerTraps traps_;
  RmcFix fix_;
  const LocalClock& local_clock_;
  Receiver receiver_;
  ClockDiscipline discipline_;
  std::unique_ptr<ChronyFeed> chrony_feed_;
  DirectPort direct_port_;
  MSComm mscomm_;
  SettingsStore store_;
  DataWatch data_watch_;
  QTimer data_timer_;
  bool showing_data_problem_ = false;
  // The pace of the data boxes' refreshes, the fix held back for the next and its timer.
  DisplayPace display_pace_;
  std::optional<RmcFix> held_fix_;
  QTimer refresh_timer_;
  KernelSyncState kernel_sync_;
  DelayLearner learner_;
  std::uint64_t steps_seen_ = 0;  // the discipline's step count the learner last heard of
  // What Text2's colour and tool tip describe: the last outcome, unless a zone mismatch
  // stands over it.
  std::optional<UpdateOutcome> shown_outcome_;
  std::optional<ZoneMismatch> zone_mismatch_;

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
