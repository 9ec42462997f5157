// One receiver's pipeline, apart from any window: the serial sources, the receive cycle, the
// measuring step, the clock discipline with its setter, chronyd's feed, the delay learning and
// its store, and the data watch. Commands come in (connect a port with a back end, stop, force
// an update, a setting changed); what happened goes out to every listener.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clock/chrony_feed.h"
#include "clock/clock_discipline.h"
#include "clock/delay_learner.h"
#include "clock/local_clock.h"
#include "clock/measure.h"
#include "clock/sync_state.h"
#include "clock/system_clock.h"
#include "common/error.h"
#include "common/handler_traps.h"
#include "nmea/rmc.h"
#include "receive/data_watch.h"
#include "receive/receive_cycle.h"
#include "serial/rearm_timer.h"
#include "serial/source.h"
#include "settings/settings_store.h"

namespace gpsclock {

// What a pipeline tells; a listener overrides what it shows.
class PipelineListener {
 public:
  virtual ~PipelineListener() = default;
  // A fix the cycle accepted, to be shown (only while the data are shown).
  virtual void FixReceived(const RmcFix& /*fix*/) {}
  // A measure checked, with the offset the decisions use when the filter holds any.
  virtual void Measured(const Measure& /*measure*/,
                        const std::optional<FilteredOffset>& /*filtered*/) {}
  // An update's status line, then its outcome.
  virtual void StatusLine(const std::string& /*text*/) {}
  virtual void UpdateOutcomeKnown(const UpdateOutcome& /*outcome*/) {}
  // The PC's zone against the one OraLegale implies, a hint only: a mismatch when it begins,
  // none when it ends.
  virtual void ZoneHint(const std::optional<ZoneMismatch>& /*mismatch*/) {}
  // The receiver's time stuck, going backwards or jumping when that begins or changes,
  // nothing once it is trusted again.
  virtual void GpsTimeIncoherent(const std::optional<Incoherence>& /*incoherence*/) {}
  // Once a second, and when a usable fix comes again: why no usable fix came for a while
  // while a source is connected; nothing when fixes come or nothing is connected.
  virtual void NoData(const std::optional<NoDataReport>& /*report*/) {}
  // A source's line was lost (it is being reopened), or is back.
  virtual void PortLost(std::string_view /*back_end*/) {}
  virtual void PortBack(std::string_view /*back_end*/) {}
  // The receiver delay in use and where it came from: at load and when learnt.
  virtual void ReceiverDelay(const StoredDelay& /*delay*/) {}
  // chronyd's feed after each check and when it is given: nullptr when there is none.
  virtual void ChronydState(const ChronyFeed* /*feed*/, bool /*in_use*/) {}
};

class Pipeline final : public CycleHooks, public ClockControls, public DelayStore {
 public:
  // How often the data watch is asked while it has something to say: the quiet it reports
  // is counted in seconds. While fixes come it is asked only when the next could be missing:
  // its quiet, or the shown offset's age, reaching DataWatch::kQuiet.
  static constexpr int kDataWatchIntervalMs = 1000;

  // `sync_state` is where the delay learning reads whether another service keeps the clock
  // right; the kernel's when none is given.
  Pipeline(SystemClock& system_clock, const LocalClock& local_clock,
           const SyncStateSource* sync_state = nullptr);
  ~Pipeline() override;
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  void AddListener(PipelineListener* listener);
  void RemoveListener(PipelineListener* listener);

  // --- Commands -------------------------------------------------------------------
  // Opens `port_text` with the back end named `back_end` (serial/sources.h) at the line speed
  // set; why not, when it did not open. Each back end is a source of its own.
  std::optional<SourceOpenFailure> Connect(std::string_view back_end, const std::string& port_text);
  void Stop(std::string_view back_end);
  // Every source closed, the data watch stopped: the end of the pipeline's use.
  void StopAll();
  bool Connected(std::string_view back_end) const;
  void ForceUpdate();

  // The settings, as their controls change.
  void SetSummerTime(bool on) { summer_time_ = on; }
  void SetAutoUpdate(bool on) { auto_update_ = on; }
  void SetShowData(bool on) { show_data_ = on; }
  void SetToleranceMs(std::int16_t ms) { discipline_.SetToleranceMs(ms); }
  // The text of the line speed (TSpeed), read at each Connect and by the data watch.
  void SetLineSpeedText(std::string text);
  // The offset as shown (LDIF), which an update's status line quotes; each measure's own
  // until a view shows another.
  void SetShownOffset(std::string text) { shown_offset_ = std::move(text); }
  // Reads RitardoMs and RitardoFonte once, at start: the delay the offsets are net of.
  void LoadReceiverDelay();
  // Feeds chronyd's SOCK reference clock with every measure that may set the clock, from now
  // on; nullptr feeds nothing.
  void FeedChronyd(std::unique_ptr<ChronyFeed> feed);

  // --- State, for views, tests and tools ------------------------------------------
  // chronyd takes the samples: the discipline then neither steps the clock by itself nor
  // learns the receiver's delay from a clock that chronyd steers with this very receiver.
  bool ChronyInUse() const;
  const ChronyFeed* Chronyd() const { return chrony_feed_.get(); }
  SettingsStore& Settings() { return store_; }
  std::int16_t ToleranceMs() const { return discipline_.ToleranceMs(); }
  const RmcFix& Fix() const { return fix_; }
  Receiver& Cycle() { return receiver_; }
  ClockDiscipline& Discipline() { return discipline_; }
  DataWatch& NoDataWatch() { return data_watch_; }
  // The source of `back_end`; nullptr for a name no back end has.
  Source* SourceOf(std::string_view back_end);

  // CycleHooks.
  bool ClockCheck(const ClockSample& sample) override;
  bool CVisualizza() const override { return show_data_; }
  void RefreshDisplay() override;

  // ClockControls.
  bool OraLegale() const override { return summer_time_; }
  bool CAggiorna() const override { return auto_update_; }
  std::string LDIF() const override { return shown_offset_; }
  std::string GpsTime() const override { return fix_.GpsTime; }
  void ShowOffset(double ms, const std::optional<FilteredOffset>& filtered) override;
  void SetText2(const std::string& text) override;
  void ShowUpdateOutcome(const UpdateOutcome& outcome) override;
  void ShowZoneMismatch(const std::optional<ZoneMismatch>& mismatch) override;
  void ShowIncoherence(const std::optional<Incoherence>& incoherence) override;

  // DelayStore: RitardoMs and RitardoFonte, read afresh at each call.
  Result<StoredDelay> ReadDelay() override;
  Status WriteDelay(int ms, DelaySource source) override;

 private:
  struct Slot {
    std::string_view name;
    std::unique_ptr<Source> source;
  };
  Slot* SlotOf(std::string_view back_end);
  const Slot* SlotOf(std::string_view back_end) const;
  // Every chunk from any source: the data watch sees it, then the receive cycle.
  void ReceiveChunk(const Source& source, std::string_view chunk);
  // A source opened or reopened: its bursts are timed afresh, by its rule.
  void WatchLineOf(const Source& source);
  void WatchData();
  void ArmDataWatch(bool reporting);
  void TellChronydState();
  template <typename Event>
  void Tell(Event&& event) {
    for (PipelineListener* listener : listeners_) event(*listener);
  }

  HandlerTraps traps_;
  RmcFix fix_;
  const LocalClock& local_clock_;
  Receiver receiver_;
  ClockDiscipline discipline_;
  std::unique_ptr<ChronyFeed> chrony_feed_;
  SettingsStore store_{SettingsStore::WhenHeld::kPutOff};
  DataWatch data_watch_;
  RearmTimer data_timer_;
  std::optional<MonotonicInstant> measure_shown_;  // the shown offset's measure, while connected
  KernelSyncState kernel_sync_;
  DelayLearner learner_;
  std::vector<Slot> slots_;
  std::vector<PipelineListener*> listeners_;
  std::uint64_t steps_seen_ = 0;  // the discipline's step count the learner last heard of
  bool summer_time_ = false;
  bool auto_update_ = false;
  bool show_data_ = false;
  std::string line_speed_text_ = "9600";
  int line_speed_baud_ = 9600;  // the text read as a number, as the no-data report names it
  std::string shown_offset_ = "0";
};

}  // namespace gpsclock
