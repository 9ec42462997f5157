#include "receive/data_watch.h"

namespace gpsclock {
namespace {

// "$" + talker + "RMC": the longest thing that may straddle two chunks.
constexpr std::size_t kTagLength = 6;

bool IsRmcTagAt(std::string_view text, std::size_t at) {
  return at + kTagLength <= text.size() && text[at] == '$' && text.substr(at + 3, 3) == "RMC";
}

}  // namespace

void DataWatch::Reset() {
  since_ = clock_.Monotonic();
  bytes_ = 0;
  saw_sentence_ = saw_lone_lf_ = saw_rmc_ = saw_fixless_rmc_ = false;
}

void DataWatch::Start() {
  running_ = true;
  Reset();
  in_sentence_ = false;
  last_ = '\0';
  tail_.clear();
}

void DataWatch::AcceptedFix() {
  if (running_) Reset();
}

void DataWatch::FixlessRmc() {
  if (running_) saw_fixless_rmc_ = true;
}

void DataWatch::Received(std::string_view chunk) {
  if (!running_ || chunk.empty()) return;
  bytes_ += chunk.size();
  for (char c : chunk) {
    if (c == '$') {
      in_sentence_ = true;
    } else if (c == '\n') {
      // last_ outlives the chunk: a CR ending one and the LF opening the next still pair.
      if (last_ != '\r') {
        saw_lone_lf_ = true;
      } else if (in_sentence_) {
        saw_sentence_ = true;
      }
      in_sentence_ = false;
    }
    last_ = c;
  }
  // A tag that ends in this chunk starts in it or at most kTagLength - 1 bytes before.
  std::string text = tail_;
  text.append(chunk);
  for (std::size_t at = saw_rmc_ ? std::string::npos : text.find('$');
       at != std::string::npos && !saw_rmc_; at = text.find('$', at + 1)) {
    saw_rmc_ = IsRmcTagAt(text, at);
  }
  // Five bytes join "$GPRM" to a following "C", yet cannot hold a whole tag, so none is found
  // twice after Reset.
  tail_ = text.substr(text.size() > kTagLength - 1 ? text.size() - (kTagLength - 1) : 0);
}

std::optional<NoDataReport> DataWatch::Report(bool reopening, int baud) const {
  if (!running_) return std::nullopt;
  const Duration quiet = clock_.Monotonic() - since_;
  if (quiet < kQuiet) return std::nullopt;
  using Kind = NoDataReport::Kind;
  NoDataReport report{.quiet_s = std::chrono::duration_cast<std::chrono::seconds>(quiet).count(),
                      .bytes = bytes_,
                      .baud = baud};
  if (reopening) {
    report.kind = Kind::kReopening;
  } else if (bytes_ == 0) {
    report.kind = Kind::kNoBytes;
  } else if (saw_fixless_rmc_) {
    report.kind = Kind::kRmcWithoutFix;
  } else if (saw_sentence_) {
    report.kind = saw_rmc_ ? Kind::kRmcRefused : Kind::kNoRmc;
  } else if (saw_lone_lf_) {
    report.kind = Kind::kLoneLf;
  } else {
    // Bytes at the wrong speed are noise: no "$" ever ends in CR LF.
    report.kind = Kind::kNoise;
  }
  return report;
}

}  // namespace gpsclock
