#include "clock/clock_discipline.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "clock/chrony_feed.h"
#include "clock/time_log.h"
#include "common/locale_format.h"

namespace gpsclock {
namespace {

constexpr long kSecondsPerHour = 3600;

}  // namespace

std::string ZoneText(long offset_seconds) {
  const long minutes = std::labs(offset_seconds) / 60;
  char buf[32];
  std::snprintf(buf, sizeof buf, "UTC%c%02ld:%02ld", offset_seconds < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return buf;
}

ClockDiscipline::ClockDiscipline(ClockControls& controls, SystemClock& system_clock,
                                 const LocalClock& local_clock, StepDetector* step_detector)
    : controls_(controls),
      system_clock_(system_clock),
      local_clock_(local_clock),
      own_step_detector_(step_detector != nullptr ? nullptr : std::make_unique<JumpStepDetector>()),
      step_detector_(step_detector != nullptr ? *step_detector : *own_step_detector_) {}

ClockDiscipline::~ClockDiscipline() { EndRefusalRun(); }

void ClockDiscipline::SetReceiverDelayMs(int ms) {
  // The filter's offsets are net of the delay they were measured with.
  if (ms != receiver_delay_ms_) filter_.Clear();
  receiver_delay_ms_ = ms;
}

void ClockDiscipline::WatchForStep(RealtimeInstant realtime, MonotonicInstant monotonic) {
  if (step_detector_.Stepped(realtime, monotonic)) {
    // Offsets from both sides of a step are not comparable, nor (after a suspend) steady
    // times.
    filter_.Clear();
    coherence_.ForgetLast();
    ++steps_detected_;
  }
}

void ClockDiscipline::ReceiverConnected() {
  const bool was_shown = coherence_.Shown().has_value();
  coherence_.Reset();
  last_course_.reset();
  if (was_shown) controls_.ShowIncoherence(std::nullopt);
}

void ClockDiscipline::TimeRepeated(MonotonicInstant monotonic) {
  if (!last_fix_ || !last_fix_->usable || !last_fix_->fresh) return;
  Measure repeat = *last_fix_;
  repeat.monotonic = monotonic;
  last_course_ = CheckCourse(repeat);
}

FixCourse ClockDiscipline::CheckCourse(const Measure& measure) {
  const std::optional<Incoherence> before = coherence_.Shown();
  const FixCourse course = coherence_.Check(measure.utc, measure.monotonic);
  // The fixes before a jump or a turn back disagree with every one after it.
  if (course == FixCourse::kBackwards || course == FixCourse::kJumped) filter_.Clear();
  const std::optional<Incoherence>& now = coherence_.Shown();
  if (now != before) {
    if (now) {
      Say("the receiver's time is " + std::string(IncoherenceText(*now)) +
          ": the clock does not follow it");
    } else {
      Say("the receiver's time advances with the PC's again");
    }
    controls_.ShowIncoherence(now);
  }
  return course;
}

bool ClockDiscipline::FilterAgrees() {
  if (!filter_.Full()) return false;
  const Duration spread = filter_.Spread();
  if (spread <= FixCoherence::kAgree) {
    disagreement_said_ = false;
    return true;
  }
  if (!disagreement_said_) {
    disagreement_said_ = true;
    Say("no automatic update: the last " + std::to_string(filter_.Size()) + " fixes disagree by " +
        std::to_string(std::llround(ToMs(spread))) + " ms, more than " +
        std::to_string(std::llround(ToMs(FixCoherence::kAgree))));
  }
  return false;
}

void ClockDiscipline::CheckZone(long pc_offset_seconds, int zone_hours) {
  const long expected = zone_hours * kSecondsPerHour;
  std::optional<ZoneMismatch> mismatch;
  if (pc_offset_seconds != expected) mismatch = ZoneMismatch{pc_offset_seconds, expected};
  const auto same = [](const std::optional<ZoneMismatch>& a, const std::optional<ZoneMismatch>& b) {
    return a.has_value() == b.has_value() &&
           (!a || (a->pc_offset_seconds == b->pc_offset_seconds &&
                   a->expected_offset_seconds == b->expected_offset_seconds));
  };
  if (same(mismatch, zone_mismatch_)) return;
  zone_mismatch_ = mismatch;
  if (mismatch) {
    // The offsets are in UTC: the clock is kept right whatever the zone, and only what the
    // user takes the window to say is at odds.
    Say("the PC's time zone is " + ZoneText(pc_offset_seconds) + " but OraLegale implies " +
        ZoneText(expected) +
        ": the clock is kept right all the same; tick or untick OraLegale, or set the PC's "
        "zone with timedatectl set-timezone");
  }
  controls_.ShowZoneMismatch(mismatch);
}

bool ClockDiscipline::ChronyInUse(MonotonicInstant monotonic_now) const {
  return chrony_feed_ != nullptr && chrony_feed_->InUse(monotonic_now);
}

bool ClockDiscipline::AutomaticAllowed(MonotonicInstant monotonic_now) const {
  // Two disciplines would fight: while chronyd takes the samples, it steers the clock.
  if (ChronyInUse(monotonic_now)) return false;
  return !next_automatic_ || monotonic_now >= *next_automatic_;
}

bool ClockDiscipline::ClockCheck(const Measure& measure) {
  // chronyd gets every fix it may rely on, before any decision of the tool's own.
  if (chrony_feed_ != nullptr) {
    chrony_feed_->Offer(measure, FromMs(receiver_delay_ms_), measure.arrival_monotonic);
  }

  WatchForStep(measure.realtime, measure.monotonic);
  CheckZone(measure.pc_utc_offset_seconds, measure.zone_hours);
  filter_.DropOld(measure.monotonic);
  // A sentence that waited in the buffer was sampled late; one without its own date,
  // status or time says nothing to rely on; one that does not advance with the steady clock
  // is no time to follow.
  const bool timed = measure.usable && measure.fresh;
  if (timed) {
    last_course_ = CheckCourse(measure);
    if (*last_course_ == FixCourse::kFirst || *last_course_ == FixCourse::kAgrees) {
      filter_.Add({measure.offset, measure.utc, measure.monotonic});
    }
  }
  last_fix_ = measure;

  const std::optional<FilteredFix> best = filter_.Best();
  if (controls_.CAggiorna() && timed && !coherence_.Shown() && !update_under_way_ &&
      filter_.Full() && std::chrono::abs(best->offset) > FromMs(tolerance_ms_) &&
      AutomaticAllowed(measure.monotonic) && FilterAgrees()) {
    const UpdateOutcome outcome = PerformUpdate(UpdateTrigger::kAutomatic);
    if (outcome.kind == UpdateOutcome::Kind::kFailed && !outcome.status &&
        outcome.status.error().Is(Errc::kOverflow)) {
      return false;
    }
  }
  std::optional<FilteredOffset> filtered;
  if (const std::optional<FilteredFix> now_best = filter_.Best()) {
    filtered = FilteredOffset{ToMs(now_best->offset), filter_.Size()};
  }
  controls_.ShowOffset(ToMs(measure.offset), filtered);
  return true;
}

UpdateOutcome ClockDiscipline::PerformUpdate(UpdateTrigger trigger) {
  if (update_count_ == std::numeric_limits<std::int32_t>::max()) {
    UpdateOutcome outcome;
    outcome.kind = UpdateOutcome::Kind::kFailed;
    outcome.status = Error::Of(Errc::kOverflow, "UpdateCount would overflow");
    controls_.ShowUpdateOutcome(outcome);
    return outcome;
  }
  if (update_under_way_) {
    // One setter at a time: a second one could apply an older target after a newer one.
    UpdateOutcome outcome;
    outcome.kind = UpdateOutcome::Kind::kRefused;
    outcome.status = Error::Of(Errc::kRateLimited,
                               "the last update is still under way (the setter has not answered)");
    Say("clock not set: " + outcome.status.error().message);
    controls_.ShowUpdateOutcome(outcome);
    return outcome;
  }
  ++update_count_;
  // The line names the fix and the offset shown when the update was asked for, not those of
  // the sentences that came while the setter ran.
  const std::string line =
      std::to_string(update_count_) + ")AGG. " + controls_.GpsTime() + " Diff " + controls_.LDIF();
  auto answered = std::make_shared<std::optional<UpdateOutcome>>();
  AggiornaOrario(trigger, [this, line, answered](const UpdateOutcome& outcome) {
    controls_.SetText2(line);
    controls_.ShowUpdateOutcome(outcome);
    *answered = outcome;
  });
  if (*answered) return **answered;
  UpdateOutcome pending;
  pending.kind = UpdateOutcome::Kind::kPending;
  return pending;
}

Result<FilteredFix> ClockDiscipline::TargetFix(UpdateTrigger trigger,
                                               MonotonicInstant monotonic_now) {
  const Error no_recent_fix = Error::Of(Errc::kNoRecentFix, "no recent fix");
  if (trigger == UpdateTrigger::kForced) {
    WatchForStep(local_clock_.Now(), monotonic_now);
    if (!last_fix_ || monotonic_now - last_fix_->monotonic >= kRecentFix) {
      return no_recent_fix;
    }
    if (!last_fix_->usable) return last_fix_->usable.error();
    if (const std::optional<Incoherence>& shown = coherence_.Shown()) {
      return Error::Of(Errc::kIncoherentTime, "the receiver's time is " +
                                                  std::string(IncoherenceText(*shown)) +
                                                  ": the clock does not follow it");
    }
    if (last_course_ && !coherence_.LastAgrees()) {
      return Error::Of(Errc::kFixesDisagree,
                       "the last fix disagrees with the one before it by " +
                           std::to_string(std::llround(ToMs(*coherence_.LastDisagreement()))) +
                           " ms, more than " +
                           std::to_string(std::llround(ToMs(FixCoherence::kAgree))));
    }
    filter_.DropOld(monotonic_now);
    // Fixes that disagree among themselves name no best one: the last fix, which agrees
    // with the one before it, does.
    if (filter_.Spread() > FixCoherence::kAgree && last_fix_->fresh) {
      return FilteredFix{last_fix_->offset, last_fix_->utc, last_fix_->monotonic};
    }
  }
  if (std::optional<FilteredFix> best = filter_.Best()) return *best;
  // Right after a set the filter is empty, yet the last fix still names its instant: its
  // target does not depend on the clock that was set.
  if (trigger == UpdateTrigger::kForced && last_fix_->fresh) {
    return FilteredFix{last_fix_->offset, last_fix_->utc, last_fix_->monotonic};
  }
  return no_recent_fix;
}

void ClockDiscipline::AggiornaOrario(UpdateTrigger trigger, UpdateDone done) {
  const MonotonicInstant monotonic_now = local_clock_.Monotonic();
  const std::string gps_time = controls_.GpsTime();
  UpdateOutcome outcome;
  const Result<FilteredFix> chosen = TargetFix(trigger, monotonic_now);
  if (!chosen) {
    // The tool's own refusal: nothing reached the setter, so the log gains no line.
    FinishUpdate(trigger, monotonic_now, std::nullopt, std::move(outcome), chosen.error(), done);
    return;
  }
  // The best fix's instant, plus the delay to its CR LF, plus the time since its sample:
  // worked out now, with the monotonic reading of now, so the setter can carry it on.
  const FilteredFix& best = *chosen;
  const Duration since = monotonic_now - best.monotonic;
  const ClockTarget target{best.utc + FromMs(receiver_delay_ms_) + since, monotonic_now};
  outcome.target = target;
  outcome.set_to = ToSystemTime(target.utc);
  update_under_way_ = true;
  system_clock_.SetClock(
      target, [this, alive = std::weak_ptr<char>(alive_), trigger, monotonic_now, gps_time,
               outcome = std::move(outcome), done = std::move(done)](const Status& set) {
        if (alive.expired()) return;
        update_under_way_ = false;
        FinishUpdate(trigger, monotonic_now, gps_time, outcome, set, done);
      });
}

void ClockDiscipline::FinishUpdate(UpdateTrigger trigger, MonotonicInstant monotonic_at_request,
                                   const std::optional<std::string>& gps_time,
                                   UpdateOutcome outcome, const Status& set,
                                   const UpdateDone& done) {
  if (trigger == UpdateTrigger::kAutomatic) {
    next_automatic_ = monotonic_at_request + (set ? kAutomaticInterval : kAfterRefusal);
  }
  if (set) {
    // The clock now differs from what every kept offset was measured against; the step
    // just made is the tool's own, not one to report.
    filter_.Clear();
    step_detector_.Rebase(local_clock_.Now(), local_clock_.Monotonic());
  }
  outcome.clock_set = set.ok();
  outcome.kind = set ? UpdateOutcome::Kind::kSet : UpdateOutcome::Kind::kRefused;
  outcome.status = set;
  ReportRefusal(trigger, outcome);

  // A line for every request that reached the setter, whatever it answered, and only with
  // a whole time: the log's lines are read as updates. Read after the change, so the line
  // carries the date the new clock shows here.
  if (gps_time && !gps_time->empty()) {
    const std::string local_date = ShortDateText(ReadLocal(local_clock_));
    if (Status logged = AppendTimeLog(kTimeLogName, local_date, *gps_time); !logged) {
      outcome.kind = UpdateOutcome::Kind::kFailed;
      outcome.status = logged;
    }
  }
  if (done) done(outcome);
}

void ClockDiscipline::ReportRefusal(UpdateTrigger trigger, const UpdateOutcome& outcome) {
  if (outcome.clock_set) {
    if (trigger == UpdateTrigger::kAutomatic) EndRefusalRun();
    return;
  }
  const Error& error = outcome.status.error();
  const std::string line =
      outcome.set_to ? "clock not set to " + SystemTimeText(*outcome.set_to) + ": " + error.message
                     : "clock not set: " + error.message;
  if (trigger == UpdateTrigger::kForced) {
    Say(line);
    return;
  }
  // Automatic refusals come in runs (no right, a dry run): one line when a run starts.
  const std::string kind = error.code.category().name() + std::to_string(error.code.value());
  const FailureRun::Step step = refusals_.Failed(kind);
  if (step.previous > 0) SayRefusalRun(step.previous);
  if (!step.first) return;
  Say(line);
  refusal_run_error_ = error;
}

void ClockDiscipline::EndRefusalRun() { SayRefusalRun(refusals_.End()); }

void ClockDiscipline::SayRefusalRun(std::uint64_t refusals) {
  if (refusals > 1 && refusal_run_error_) {
    Say("clock not set at " + std::to_string(refusals) +
        " automatic updates in a row: " + refusal_run_error_->message);
  }
}

}  // namespace gpsclock
