#include "receive/receive_cycle.h"

#include <algorithm>
#include <string>

#include "clock/fix_time.h"

namespace gpsclock {

namespace {

// Where a failed find may resume: a match could still start in the last (length - 1)
// characters once more text arrives.
std::size_t ResumeAfterMiss(std::size_t from, std::size_t size, std::size_t needle) {
  return size >= needle ? std::max(from, size - needle + 1) : from;
}

// The first tag of `kind` at or after `from`. A "$" too near the end to hold a whole tag is
// no match yet; ResumeAfterMiss keeps it for the next search.
std::size_t FindTag(std::string_view text, std::size_t from, std::string_view kind) {
  for (std::size_t at = text.find('$', from); at != std::string_view::npos;
       at = text.find('$', at + 1)) {
    if (Receiver::IsTag(text.substr(at), kind)) return at;
  }
  return std::string_view::npos;
}

// The sentence's first field (the fix's UTC time, decimals and all), as sent.
std::string_view TimeField(std::string_view sentence) {
  const std::size_t comma = sentence.find(',');
  if (comma == std::string_view::npos) return {};
  const std::string_view rest = sentence.substr(comma + 1);
  return rest.substr(0, rest.find_first_of(",*"));
}

}  // namespace

bool Receiver::IsTag(std::string_view text, std::string_view kind) {
  if (text.size() < kTagSize || text[0] != '$' || text.substr(3, 3) != kind) return false;
  const std::string_view talker = text.substr(1, 2);
  return std::find(kTalkers.begin(), kTalkers.end(), talker) != kTalkers.end();
}

Receiver::Receiver(RmcFix& fix, const LocalClock& local_clock, CycleHooks& hooks)
    : fix_(fix), local_clock_(local_clock), hooks_(hooks) {
  bursts_.Reset(local_clock_.Monotonic(), Duration::zero(), 0, 0);
}

void Receiver::WatchLine(Duration reader_slack, std::size_t max_read_bytes,
                         double line_bytes_per_second) {
  bursts_.Reset(local_clock_.Monotonic(), reader_slack, max_read_bytes, line_bytes_per_second);
  // The receiver on the line may be another: its rate is read afresh.
  last_fix_ms_.reset();
  rate_known_ = several_a_second_ = false;
  epoch_burst_.reset();
}

std::optional<Receiver::Span> Receiver::FindSentence(std::string_view kind, TagScan& scan) {
  const std::string_view text = rx_.View();
  const std::uint64_t base = rx_.FrontOffset();

  if (scan.tag_at && *scan.tag_at < base) scan.tag_at.reset();  // removed with its front
  if (!scan.tag_at) {
    const std::size_t from = static_cast<std::size_t>(std::max(scan.tag_from, base) - base);
    const std::size_t at = FindTag(text, from, kind);
    if (at == std::string_view::npos) {
      scan.tag_from = base + ResumeAfterMiss(from, text.size(), kTagSize);
      return std::nullopt;
    }
    // end_from is kept: "no CR LF in [old tag, end_from)" still holds from the new tag on,
    // which spares a rescan when a tag that never ended is dropped at the bound.
    scan.tag_at = base + at;
    scan.tag_from = base + at;
  }

  const std::size_t start = static_cast<std::size_t>(*scan.tag_at - base);
  const std::size_t from = static_cast<std::size_t>(std::max(scan.end_from, *scan.tag_at) - base);
  const std::size_t cr = text.find(kSentenceEnd, from);
  if (cr == std::string_view::npos) {
    scan.end_from = base + ResumeAfterMiss(from, text.size(), kSentenceEnd.size());
    return std::nullopt;
  }
  return Span{start, cr};
}

bool Receiver::TakeRmc(const Span& rmc, const ClockSample& arrival, std::uint64_t chunk_start,
                       CycleReport& report) {
  report.took_rmc = true;
  ++report.rmcs;
  const std::uint64_t rmc_at = rx_.FrontOffset() + rmc.start;
  report.rmc_at = rmc_at;
  fix_.Sentence = std::string(rx_.View().substr(rmc.start, rmc.cr - rmc.start));
  DecodeRmc(fix_.Sentence, fix_);
  // Timed from its burst's start only when that start was seen, the whole sentence came in
  // that burst, and its line end came with this chunk (it waited for no later one).
  const std::uint64_t lf_at = rx_.FrontOffset() + rmc.cr + 1;
  const std::optional<BurstClock::Burst>& burst = bursts_.Current();
  bool fresh = lf_at >= chunk_start && burst && burst->seen && rmc_at >= burst->first_byte;
  const std::optional<std::int64_t> fix_ms =
      fix_.ChecksumOk ? FixTimeOfDayMs(fix_) : std::optional<std::int64_t>();
  TrackFixRate(fix_ms);
  // Several fixes a second: each burst starts at its first fix's epoch, not at the top of
  // the second; an RMC later in the same burst is paired with that same epoch.
  std::optional<double> epoch_back_s;
  if (fresh && fix_ms) {
    if (epoch_burst_ != burst->first_byte) {
      epoch_burst_ = burst->first_byte;
      epoch_ms_ = *fix_ms;
    }
    if (several_a_second_)
      epoch_back_s = static_cast<double>(TimeOfDayMsAfter(epoch_ms_, *fix_ms)) / 1000.0;
  }
  // Until two fixes told the rate, a time with decimals may be a fix's epoch or the
  // receiver's own reckoning within the second: its burst pairs with neither yet. Bursts
  // that ran into each other for a second or more (a line too busy, or read too seldom, for
  // the quiet between them to show) hold no start of this fix's own: it is timed from its
  // arrival, as a sentence that waited is.
  if (!rate_known_ && fix_ms && *fix_ms % 1000 != 0) fresh = false;
  if (epoch_back_s && *epoch_back_s >= 1.0) fresh = false;
  ClockSample sample = arrival;
  sample.rmc_fresh = fresh;
  if (fresh) {
    sample.realtime = burst->start_realtime;
    sample.monotonic = burst->start_monotonic;
    sample.burst_timed = true;
    sample.epoch_back_s = epoch_back_s;
  }
  bool check_ok = true;
  if (fix_.ChecksumOk) {
    const std::string_view time = TimeField(fix_.Sentence);
    // An empty field names no time, so it repeats none: the check refuses such a sentence
    // instead of the display showing it as the fix of the time before.
    const bool repeated = !time.empty() && last_rmc_time_ && *last_rmc_time_ == time;
    if (repeated) {
      ++report.repeated_times;
    } else {
      last_rmc_time_ = time;
      AddLocalTime(local_clock_, sample);
      check_ok = hooks_.ClockCheck(sample);
    }
    if (check_ok && hooks_.CVisualizza()) hooks_.RefreshDisplay();
  }
  hooks_.RmcTaken(fix_, rmc_at);
  // The sentence goes even when its check failed, so one bad fix never blocks the
  // sentences behind it. Its LF stays at the front.
  rx_.RemoveFront(rmc.cr + 1);
  return check_ok;
}

void Receiver::TrackFixRate(std::optional<std::int64_t> fix_ms) {
  if (!fix_ms || fix_ms == last_fix_ms_) return;
  if (last_fix_ms_) {
    const std::int64_t apart = TimeOfDayMsAfter(*last_fix_ms_, *fix_ms);
    several_a_second_ = apart < kSeveralASecondMs;
    rate_known_ = true;
  }
  last_fix_ms_ = fix_ms;
}

CycleReport Receiver::ReceiveCycle(std::string_view chunk) {
  CycleReport report;
  rx_.Append(chunk);
  // Both readings now, as the chunk arrives; their local time only for a fix measured.
  const ClockSample arrival = ReadClocks(local_clock_);
  // Where this chunk begins in the whole received stream (the bound may have dropped part).
  const std::uint64_t stream_end = rx_.FrontOffset() + rx_.size();
  const std::uint64_t kept = std::min<std::uint64_t>(chunk.size(), rx_.size());
  const std::uint64_t chunk_start = stream_end - kept;
  bursts_.Arrived(arrival.realtime, arrival.monotonic, static_cast<std::size_t>(kept), stream_end);

  // Every complete RMC now, in order: one left for a later cycle would be measured late and
  // shown late, and a receiver that sends two a second would fall ever further behind.
  while (const std::optional<Span> rmc = FindSentence(kRmcKind, rmc_scan_)) {
    if (!TakeRmc(*rmc, arrival, chunk_start, report)) report.abandoned = true;
  }
  if (report.abandoned) return report;

  for (std::size_t i = 0; i < kOtherKinds.size(); ++i) {
    if (const std::optional<Span> other = FindSentence(kOtherKinds[i], other_scans_[i])) {
      rx_.RemoveFront(other->cr + 1);
      ++report.removed_others;
    }
  }
  return report;
}

}  // namespace gpsclock
