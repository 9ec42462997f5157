// Clock discipline: the offset of the PC clock from GPS time at each valid fix, the filter
// and the decision to update, the update itself (system clock and time log) and the status
// line. It keeps the clock from being stepped to a stale time or a wrong day, and from being
// stepped or retried at the pace of the sentences. Offsets are in UTC: the PC's zone only
// decides whether the zone hint shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "clock/fix_coherence.h"
#include "clock/fix_time.h"
#include "clock/local_clock.h"
#include "clock/measure.h"
#include "clock/offset_filter.h"
#include "clock/step_detector.h"
#include "clock/system_clock.h"
#include "common/error.h"
#include "common/say.h"
#include "nmea/rmc.h"

namespace gpsclock {

class ChronyFeed;

enum class UpdateTrigger { kAutomatic, kForced };

// What became of one update.
struct UpdateOutcome {
  enum class Kind {
    kSet,      // the clock was set and the log line written
    kRefused,  // the clock was not set (status says why); the log line was written
    kFailed,   // the log line or the count failed (status); clock_set tells about the clock
    kPending,  // the setter has not answered yet: the outcome comes to ShowUpdateOutcome
  };
  Kind kind = Kind::kRefused;
  Status status;  // ok when set; else why not, for the window to decide from its code
  bool clock_set = false;
  std::optional<ClockTarget> target;  // what the setter was given, when it was called
  std::optional<SystemTime> set_to;   // the time that target named at the call
};

// The PC's own UTC offset against the one OraLegale implies: a hint for the user, never a
// reason to hold an update back.
struct ZoneMismatch {
  long pc_offset_seconds = 0;
  long expected_offset_seconds = 0;
};

// The offset the decisions use.
struct FilteredOffset {
  double ms = 0;
  std::size_t fixes = 0;  // how many the filter holds
};

// The controls the clock discipline reads and writes; Form1 implements it with its
// widgets, tests with a plain struct.
class ClockControls {
 public:
  virtual ~ClockControls() = default;
  // Read by the measuring step: the zone the user expects the PC to be in (the hint).
  virtual bool OraLegale() const = 0;
  virtual bool CAggiorna() const = 0;
  // What an update's status line and the time log quote: the offset shown and the time
  // field of the fix last received.
  virtual std::string LDIF() const = 0;
  virtual std::string GpsTime() const = 0;
  // This fix's offset, PC minus GPS in milliseconds net of the receiver delay, for LDIF;
  // and the filtered one the decisions use, when the filter holds any.
  virtual void ShowOffset(double ms, const std::optional<FilteredOffset>& filtered) = 0;
  virtual void SetText2(const std::string& text) = 0;
  // Every update's outcome, after its status line, for the window to show.
  virtual void ShowUpdateOutcome(const UpdateOutcome& outcome) = 0;
  // A zone mismatch when one begins or changes, nothing when it ends.
  virtual void ShowZoneMismatch(const std::optional<ZoneMismatch>& mismatch) = 0;
  // The receiver's time at odds with the steady clock when that begins or changes, nothing
  // when it is trusted again.
  virtual void ShowIncoherence(const std::optional<Incoherence>& incoherence) = 0;
};

// The time log, in the working directory.
inline constexpr const char* kTimeLogName = "ORARIO.txt";

class ClockDiscipline {
 public:
  // A forced update needs a fix sampled this recently: an older one may come from before
  // a Stop, a suspend or a silent receiver.
  static constexpr Duration kRecentFix = std::chrono::milliseconds{1500};
  // The pace of automatic attempts: a flood of sentences never becomes a flood of steps,
  // and a setter that refuses is not asked again at once.
  static constexpr Duration kAutomaticInterval = std::chrono::seconds{10};
  static constexpr Duration kAfterRefusal = std::chrono::seconds{60};

  // Without a step detector of its own it watches the local clock's two readings.
  ClockDiscipline(ClockControls& controls, SystemClock& system_clock, const LocalClock& local_clock,
                  StepDetector* step_detector = nullptr);
  ~ClockDiscipline();
  ClockDiscipline(const ClockDiscipline&) = delete;
  ClockDiscipline& operator=(const ClockDiscipline&) = delete;

  // Takes one measure (clock/measure.h, taken with ReceiverDelayMs()): offers it to chronyd,
  // checks that the receiver's time advances with the steady clock, feeds the filter,
  // updates past the tolerance with CAggiorna ticked once the filter is full and its fixes
  // agree within FixCoherence::kAgree, shows the offset. false when the count would
  // overflow: the cycle is then abandoned.
  bool ClockCheck(const Measure& measure);

  // A receiver was connected: its first fix needs none before it, even for a forced update.
  void ReceiverConnected();
  // The receive cycle took an RMC naming the same time as the one before, sampled at
  // `monotonic`, and measured nothing: a receiver stuck on one second shows this way.
  void TimeRepeated(MonotonicInstant monotonic);

  // Counts the update and runs AggiornaOrario; once the setter answers, writes the status
  // line into Text2 and shows the outcome. Returns that outcome when the setter answered
  // within the call (the dry run, the fakes), else one of Kind::kPending. While an update
  // waits for its answer no other starts: a forced one is refused (Errc::kRateLimited,
  // neither counted nor logged), an automatic one is not tried.
  UpdateOutcome PerformUpdate(UpdateTrigger trigger);

  // Sets the clock from the filter's best fix and, once the setter answered, appends to the
  // log and calls `done`. A forced update first checks that the last fix is recent, may set
  // the clock, comes from a receiver whose time is coherent and agrees with the fix before
  // it (or is the first since Connect); else it is refused before the setter, unlogged.
  using UpdateDone = std::function<void(const UpdateOutcome&)>;
  void AggiornaOrario(UpdateTrigger trigger, UpdateDone done);

  // An update waits for the setter's answer.
  bool UpdateUnderWay() const { return update_under_way_; }

  std::int32_t UpdateCount() const { return update_count_; }
  // Starts the count elsewhere than 0, so the overflow rule can be reached in tests.
  void SetUpdateCount(std::int32_t count) { update_count_ = count; }
  std::int16_t ToleranceMs() const { return tolerance_ms_; }
  void SetToleranceMs(std::int16_t ms) { tolerance_ms_ = ms; }
  int ReceiverDelayMs() const { return receiver_delay_ms_; }
  void SetReceiverDelayMs(int ms);

  // chronyd's SOCK reference clock, fed with every fix that may set the clock; while it takes
  // the samples the discipline makes no automatic step of its own. nullptr: none.
  void SetChronyFeed(ChronyFeed* feed) { chrony_feed_ = feed; }
  bool ChronyInUse(MonotonicInstant monotonic_now) const;

  const OffsetFilter& Filter() const { return filter_; }
  const FixCoherence& Coherence() const { return coherence_; }
  const std::optional<Measure>& LastFix() const { return last_fix_; }
  std::uint64_t StepsDetected() const { return steps_detected_; }

 private:
  void WatchForStep(RealtimeInstant realtime, MonotonicInstant monotonic);
  void CheckZone(long pc_offset_seconds, int zone_hours);
  // The course of a fresh fix that may set the clock; shows a change of the receiver's state.
  FixCourse CheckCourse(const Measure& measure);
  // The filter is full and its fixes agree; says once a run when they do not.
  bool FilterAgrees();
  bool AutomaticAllowed(MonotonicInstant monotonic_now) const;
  // The fix the clock is set from: the filter's best, or for a forced update right after
  // a set the last fix; else why there is none.
  Result<FilteredFix> TargetFix(UpdateTrigger trigger, MonotonicInstant monotonic_now);
  // The rest of an update once the setter answered `set` (or there was nothing to set);
  // `gps_time`, the fix's time for the log, only when the request reached the setter.
  void FinishUpdate(UpdateTrigger trigger, MonotonicInstant monotonic_at_request,
                    const std::optional<std::string>& gps_time, UpdateOutcome outcome,
                    const Status& set, const UpdateDone& done);
  void ReportRefusal(UpdateTrigger trigger, const UpdateOutcome& outcome);
  void EndRefusalRun();
  void SayRefusalRun(std::uint64_t refusals);

  ClockControls& controls_;
  SystemClock& system_clock_;
  const LocalClock& local_clock_;
  std::unique_ptr<StepDetector> own_step_detector_;
  StepDetector& step_detector_;
  std::int32_t update_count_ = 0;
  std::int16_t tolerance_ms_ = 0;  // until the settings load it
  int receiver_delay_ms_ = 0;
  ChronyFeed* chrony_feed_ = nullptr;

  OffsetFilter filter_;
  FixCoherence coherence_;
  std::optional<FixCourse> last_course_;  // of the last fresh fix that may set the clock
  bool disagreement_said_ = false;        // the standard-error line of a run of disagreement
  std::optional<Measure> last_fix_;
  std::uint64_t steps_detected_ = 0;
  std::optional<ZoneMismatch> zone_mismatch_;       // the one shown
  std::optional<MonotonicInstant> next_automatic_;  // none before the first attempt
  // The run of refused automatic updates: one standard-error line at its start, one with
  // the count at its end.
  FailureRun refusals_;                     // automatic refusals in a row, of one kind
  std::optional<Error> refusal_run_error_;  // the first of them
  bool update_under_way_ = false;
  // A setter's late answer finds this expired once the discipline is gone.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

// A UTC offset as "UTC+01:00".
std::string ZoneText(long offset_seconds);

}  // namespace gpsclock
