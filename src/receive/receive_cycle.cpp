#include "receive/receive_cycle.h"

#include <algorithm>
#include <string>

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
    : fix_(fix), local_clock_(local_clock), hooks_(hooks) {}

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

CycleReport Receiver::ReceiveCycle(std::string_view chunk) {
  CycleReport report;
  rx_.Append(chunk);
  // Both readings now, as the chunk arrives; their local time only for a fix measured.
  ClockSample sample = ReadClocks(local_clock_);
  // Where this chunk begins in the whole received stream (the bound may have dropped part).
  const std::uint64_t stream_end = rx_.FrontOffset() + rx_.size();
  const std::uint64_t chunk_start = stream_end - std::min<std::uint64_t>(chunk.size(), rx_.size());

  if (const std::optional<Span> rmc = FindSentence(kRmcKind, rmc_scan_)) {
    report.took_rmc = true;
    report.rmc_at = rx_.FrontOffset() + rmc->start;
    fix_.Sentence = std::string(rx_.View().substr(rmc->start, rmc->cr - rmc->start));
    DecodeRmc(fix_.Sentence, fix_);
    // The sample belongs to this sentence only when its line end came with this chunk.
    const std::uint64_t lf_at = rx_.FrontOffset() + rmc->cr + 1;
    sample.rmc_fresh = lf_at >= chunk_start;
    sample.bytes_after_rmc =
        sample.rmc_fresh ? static_cast<std::size_t>(stream_end - lf_at - 1) : 0;
    bool check_ok = true;
    if (fix_.ChecksumOk) {
      const std::string_view time = TimeField(fix_.Sentence);
      // An empty field names no time, so it repeats none: the check refuses such a sentence
      // instead of the display showing it as the fix of the time before.
      report.repeated_time = !time.empty() && last_rmc_time_ && *last_rmc_time_ == time;
      if (!report.repeated_time) {
        last_rmc_time_ = time;
        AddLocalTime(local_clock_, sample);
        check_ok = hooks_.ClockCheck(sample);
      }
      if (check_ok && hooks_.CVisualizza()) hooks_.RefreshDisplay();
    }
    // The sentence goes even when its check failed, so one bad fix never blocks the
    // sentences behind it. Its LF stays at the front.
    rx_.RemoveFront(rmc->cr + 1);
    if (!check_ok) {
      report.abandoned = true;
      return report;
    }
  }

  for (std::size_t i = 0; i < kOtherKinds.size(); ++i) {
    if (const std::optional<Span> other = FindSentence(kOtherKinds[i], other_scans_[i])) {
      rx_.RemoveFront(other->cr + 1);
      ++report.removed_others;
    }
  }
  return report;
}

}  // namespace gpsclock
