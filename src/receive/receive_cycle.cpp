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

}  // namespace

Receiver::Receiver(RmcFix& fix, const LocalClock& local_clock, CycleHooks& hooks)
    : fix_(fix), local_clock_(local_clock), hooks_(hooks) {}

std::optional<Receiver::Span> Receiver::FindSentence(std::string_view tag, TagScan& scan) {
  const std::string_view text = rx_.View();
  const std::uint64_t base = rx_.FrontOffset();

  if (scan.tag_at && *scan.tag_at < base) scan.tag_at.reset();  // removed with its front
  if (!scan.tag_at) {
    const std::size_t from = static_cast<std::size_t>(std::max(scan.tag_from, base) - base);
    const std::size_t at = text.find(tag, from);
    if (at == std::string_view::npos) {
      scan.tag_from = base + ResumeAfterMiss(from, text.size(), tag.size());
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
  ClockSample sample = TakeSample(local_clock_);
  // Where this chunk begins in the whole received stream (the bound may have dropped part).
  const std::uint64_t stream_end = rx_.FrontOffset() + rx_.size();
  const std::uint64_t chunk_start = stream_end - std::min<std::uint64_t>(chunk.size(), rx_.size());

  if (const std::optional<Span> rmc = FindSentence(kRmcTag, rmc_scan_)) {
    report.took_rmc = true;
    fix_.Sentence = std::string(rx_.View().substr(rmc->start, rmc->cr - rmc->start));
    DecodeRmc(fix_.Sentence, fix_);
    // The sample belongs to this sentence only when its line end came with this chunk.
    const std::uint64_t lf_at = rx_.FrontOffset() + rmc->cr + 1;
    sample.rmc_fresh = lf_at >= chunk_start;
    sample.bytes_after_rmc =
        sample.rmc_fresh ? static_cast<std::size_t>(stream_end - lf_at - 1) : 0;
    bool check_ok = true;
    if (fix_.ChecksumOk) {
      check_ok = hooks_.ClockCheck(sample);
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

  for (std::size_t i = 0; i < kOtherTags.size(); ++i) {
    if (const std::optional<Span> other = FindSentence(kOtherTags[i], other_scans_[i])) {
      rx_.RemoveFront(other->cr + 1);
      ++report.removed_others;
    }
  }
  return report;
}

}  // namespace gpsclock
