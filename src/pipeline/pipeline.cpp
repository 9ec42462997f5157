#include "pipeline/pipeline.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "clock/fix_time.h"
#include "clock/receiver_delay.h"
#include "common/say.h"
#include "serial/sources.h"
#include "settings/settings_table.h"

namespace gpsclock {

Pipeline::Pipeline(SystemClock& system_clock, const LocalClock& local_clock,
                   const SyncStateSource* sync_state)
    : local_clock_(local_clock),
      receiver_(fix_, local_clock, *this),
      discipline_(*this, system_clock, local_clock),
      data_watch_(local_clock),
      data_timer_([this] { traps_.Run("the data watch", [this] { WatchData(); }); }),
      learner_(sync_state != nullptr ? *sync_state : kernel_sync_, *this) {
  for (const SourceKind& kind : SourceKinds()) {
    Slot& slot = slots_.emplace_back(Slot{kind.name, kind.make()});
    Source& source = *slot.source;
    const std::string_view name = kind.name;
    source.SetEvents({
        .chunk =
            [this, &source](std::string_view chunk) {
              traps_.Run(source.ReceiveTrap(), [&] { ReceiveChunk(source, chunk); });
            },
        .lost = [this, name] { Tell([name](PipelineListener& l) { l.PortLost(name); }); },
        .reopened =
            [this, name, &source] {
              WatchLineOf(source);
              Tell([name](PipelineListener& l) { l.PortBack(name); });
            },
    });
  }
}

Pipeline::~Pipeline() {
  // Nothing may reach the listeners or the core while the members go.
  listeners_.clear();
  data_timer_.Stop();
  for (Slot& slot : slots_) slot.source->SetEvents({});
}

void Pipeline::AddListener(PipelineListener* listener) { listeners_.push_back(listener); }

void Pipeline::RemoveListener(PipelineListener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

Pipeline::Slot* Pipeline::SlotOf(std::string_view back_end) {
  for (Slot& slot : slots_) {
    if (slot.name == back_end) return &slot;
  }
  return nullptr;
}

const Pipeline::Slot* Pipeline::SlotOf(std::string_view back_end) const {
  return const_cast<Pipeline*>(this)->SlotOf(back_end);
}

Source* Pipeline::SourceOf(std::string_view back_end) {
  Slot* slot = SlotOf(back_end);
  return slot != nullptr ? slot->source.get() : nullptr;
}

// --- Commands ---------------------------------------------------------------------

std::optional<SourceOpenFailure> Pipeline::Connect(std::string_view back_end,
                                                   const std::string& port_text) {
  Slot* slot = SlotOf(back_end);
  if (slot == nullptr) {
    return SourceOpenFailure{
        std::nullopt, port_text,
        Error::Of(Errc::kNoSuchPort, "no back end \"" + std::string(back_end) + "\"")};
  }
  std::optional<SourceOpenFailure> failed =
      slot->source->Open({.port_text = port_text, .line_speed_text = line_speed_text_});
  if (!failed) {
    discipline_.ReceiverConnected();
    WatchLineOf(*slot->source);
    WatchData();
  }
  return failed;
}

void Pipeline::WatchLineOf(const Source& source) {
  const LineRule rule = source.Rule();
  receiver_.WatchLine(rule.reader_slack, rule.max_read_bytes, rule.line_bytes_per_second);
}

void Pipeline::Stop(std::string_view back_end) {
  if (Slot* slot = SlotOf(back_end)) slot->source->Close();
  WatchData();
}

void Pipeline::StopAll() {
  for (Slot& slot : slots_) slot.source->Close();
  WatchData();
}

bool Pipeline::Connected(std::string_view back_end) const {
  const Slot* slot = SlotOf(back_end);
  return slot != nullptr && slot->source->Connected();
}

void Pipeline::ForceUpdate() { discipline_.PerformUpdate(UpdateTrigger::kForced); }

// Read at start only; the key is written by its own feature (the learning, or
// gpsclock --receiver-delay-ms), never here.
void Pipeline::LoadReceiverDelay() {
  const Result<StoredDelay> stored = ReadDelay();
  StoredDelay delay;
  if (stored) {
    delay = *stored;
  } else {
    Say(stored.error().message + "; the receiver delay is " +
        std::to_string(kDefaultReceiverDelayMs) + " ms");
  }
  discipline_.SetReceiverDelayMs(delay.InUseMs());
  Tell([&](PipelineListener& l) { l.ReceiverDelay(delay); });
}

void Pipeline::FeedChronyd(std::unique_ptr<ChronyFeed> feed) {
  discipline_.SetChronyFeed(feed.get());
  chrony_feed_ = std::move(feed);
  TellChronydState();
}

bool Pipeline::ChronyInUse() const { return discipline_.ChronyInUse(local_clock_.Monotonic()); }

void Pipeline::TellChronydState() {
  const bool in_use = ChronyInUse();
  Tell([&](PipelineListener& l) { l.ChronydState(chrony_feed_.get(), in_use); });
}

// --- The receive side -------------------------------------------------------------

void Pipeline::ReceiveChunk(const Source& /*source*/, std::string_view chunk) {
  if (!data_watch_.Running()) data_watch_.Start();
  data_watch_.Received(chunk);
  const CycleReport report = receiver_.ReceiveCycle(chunk);
  if (report.repeated_times > 0) discipline_.TimeRepeated(local_clock_.Monotonic());
  if (!report.took_rmc || !fix_.ChecksumOk) return;
  // A receiver without a fix still sends RMC with a right checksum; only one that may set
  // the clock is data the user can rely on.
  if (!FixUsable(fix_)) {
    data_watch_.FixlessRmc();
    return;
  }
  data_watch_.AcceptedFix();
  Tell([](PipelineListener& l) { l.NoData(std::nullopt); });
  ArmDataWatch(false);
}

void Pipeline::SetLineSpeedText(std::string text) {
  line_speed_baud_ = QString::fromStdString(text).toInt();
  line_speed_text_ = std::move(text);
}

void Pipeline::WatchData() {
  const bool connected = std::any_of(slots_.begin(), slots_.end(),
                                     [](const Slot& slot) { return slot.source->Connected(); });
  if (!connected) {
    data_watch_.Stop();
    measure_shown_.reset();
    data_timer_.Stop();  // until the next Connect
    Tell([](PipelineListener& l) { l.NoData(std::nullopt); });
    return;
  }
  if (!data_watch_.Running()) data_watch_.Start();
  const bool reopening = std::any_of(slots_.begin(), slots_.end(),
                                     [](const Slot& slot) { return slot.source->Reopening(); });
  const std::optional<NoDataReport> report = data_watch_.Report(reopening, line_speed_baud_);
  Tell([&](PipelineListener& l) { l.NoData(report); });
  ArmDataWatch(report.has_value());
}

// Asked again each second while it reports; else once the quiet since the last usable fix,
// or the shown offset's age, reaches kQuiet (the offset greys past it, so a millisecond
// later), and each second from then on while neither moves. A fix that comes sets it again.
void Pipeline::ArmDataWatch(bool reporting) {
  Duration next = FromMs(kDataWatchIntervalMs);
  if (!reporting) {
    MonotonicInstant due = data_watch_.Since() + DataWatch::kQuiet;
    if (measure_shown_) due = std::min(due, *measure_shown_ + DataWatch::kQuiet);
    due += std::chrono::milliseconds{1};
    const MonotonicInstant now = local_clock_.Monotonic();
    if (due > now) next = due - now;
  }
  data_timer_.Start(next);
}

// --- The clock --------------------------------------------------------------------

bool Pipeline::ClockCheck(const ClockSample& sample) {
  const std::optional<Measure> taken = MeasureRmc(
      fix_, sample,
      {.summer_time = summer_time_, .receiver_delay = FromMs(discipline_.ReceiverDelayMs())});
  if (!taken) return false;
  const bool checked = discipline_.ClockCheck(*taken);
  if (discipline_.StepsDetected() != steps_seen_) {
    steps_seen_ = discipline_.StepsDetected();
    learner_.OnClockStep();
  }
  const std::optional<Measure>& measure = discipline_.LastFix();
  if (chrony_feed_) TellChronydState();
  if (!checked || !measure) return checked;
  // While chronyd takes the samples it steers the clock with this very receiver: learning
  // from that clock would be circular.
  const std::optional<LearntDelay> learnt =
      learner_.OnFix({.monotonic = measure->monotonic,
                      .gross_offset = measure->gross_offset,
                      .valid = measure->usable.ok() && measure->fresh},
                     {.auto_update = auto_update_, .chrony_socket_in_use = ChronyInUse()});
  if (learnt) {
    discipline_.SetReceiverDelayMs(learnt->delay_ms);
    const StoredDelay delay{.ms = learnt->delay_ms, .source = DelaySource::kMeasured};
    Tell([&](PipelineListener& l) { l.ReceiverDelay(delay); });
  }
  return checked;
}

void Pipeline::RefreshDisplay() {
  Tell([this](PipelineListener& l) { l.FixReceived(fix_); });
}

// Whole milliseconds, halves away from zero (llround), as plain digits: to_string never
// groups, whatever the locale. A view that shows it sets it again as shown.
void Pipeline::ShowOffset(double ms, const std::optional<FilteredOffset>& filtered) {
  shown_offset_ = std::to_string(std::llround(ms));
  const Measure& measure = *discipline_.LastFix();
  measure_shown_ = measure.monotonic;
  Tell([&](PipelineListener& l) { l.Measured(measure, filtered); });
}

void Pipeline::SetText2(const std::string& text) {
  Tell([&](PipelineListener& l) { l.StatusLine(text); });
}

void Pipeline::ShowUpdateOutcome(const UpdateOutcome& outcome) {
  // The tool's own set is a step the learner must not measure across.
  if (outcome.clock_set) learner_.OnClockStep();
  Tell([&](PipelineListener& l) { l.UpdateOutcomeKnown(outcome); });
}

void Pipeline::ShowZoneMismatch(const std::optional<ZoneMismatch>& mismatch) {
  Tell([&](PipelineListener& l) { l.ZoneHint(mismatch); });
}

void Pipeline::ShowIncoherence(const std::optional<Incoherence>& incoherence) {
  Tell([&](PipelineListener& l) { l.GpsTimeIncoherent(incoherence); });
}

// --- The delay store --------------------------------------------------------------

Result<StoredDelay> Pipeline::ReadDelay() {
  const QString text = store_.Read(SettingsStore::KeyText(kReceiverDelaySetting), QString());
  const bool present = !text.isNull();
  const Result<int> ms =
      ReadReceiverDelayMs(present ? text.toStdString() : std::to_string(kDefaultReceiverDelayMs));
  if (!ms) return ms.error();
  StoredDelay stored{
      .ms = *ms, .source = ReadDelaySource(store_.Read(kReceiverDelaySourceSetting).toStdString())};
  const bool new_meaning =
      store_.Read(kReceiverDelayReferenceSetting) == QLatin1String(kReceiverDelayReferenceText);
  if (!present) {
    // Never a delay: only "not yet learnt" (gpsclock --receiver-delay-ms auto) means anything.
    if (stored.source != DelaySource::kUnlearnt) stored.source.reset();
    return stored;
  }
  if (!new_meaning && (stored.source || stored.ms != kDefaultReceiverDelayMs)) {
    // Stored when it ran to the RMC's end: the learning is to measure it again.
    stored.old_meaning = true;
    stored.source = DelaySource::kUnlearnt;
    return stored;
  }
  // A value without its source was typed into the file by hand.
  if (!stored.source && stored.ms != kDefaultReceiverDelayMs) stored.source = DelaySource::kSet;
  return stored;
}

Status Pipeline::WriteDelay(int ms, DelaySource source) {
  if (Status written = store_.Write(kReceiverDelaySetting, QString::number(ms)); !written) {
    return written;
  }
  if (Status written = store_.Write(kReceiverDelayReferenceSetting,
                                    QString::fromLatin1(kReceiverDelayReferenceText));
      !written) {
    return written;
  }
  const std::string_view text = DelaySourceText(source);
  return store_.Write(kReceiverDelaySourceSetting,
                      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

}  // namespace gpsclock
