#include "tools/line_pacing.h"

#include <algorithm>

namespace gpsclock {
namespace {

constexpr std::size_t kBurstBytes = 8;
constexpr std::size_t kFifoTrigger = 14;
// The 16550 hands over a partial FIFO after this many character times without a byte.
constexpr int kTimeoutChars = 4;
constexpr Duration kFrame = std::chrono::milliseconds{1};
constexpr std::size_t kFrameBytes = 64;

}  // namespace

std::optional<Pacing> PacingFromName(std::string_view name) {
  if (name == "bytes8") return Pacing::kBytes8;
  if (name == "uart14") return Pacing::kUart14;
  if (name == "usb") return Pacing::kUsb;
  return std::nullopt;
}

LinePacer::LinePacer(Pacing pacing, Duration byte_time) : pacing_(pacing), byte_time_(byte_time) {}

RealtimeInstant LinePacer::Add(std::string_view bytes, RealtimeInstant first_at,
                               std::vector<Handover>& out) {
  if (bytes.empty()) return line_free_;
  first_at = std::max(first_at, line_free_);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const RealtimeInstant at = first_at + static_cast<Duration::rep>(i) * byte_time_;
    switch (pacing_) {
      case Pacing::kBytes8:
        if ((i + 1) % kBurstBytes == 0 || i + 1 == bytes.size()) {
          const std::size_t from = i - i % kBurstBytes;
          out.push_back({at, std::string(bytes.substr(from, i + 1 - from))});
        }
        break;
      case Pacing::kUart14:
        AddUart(bytes[i], at, out);
        break;
      case Pacing::kUsb:
        AddUsb(bytes[i], at, out);
        break;
    }
  }
  line_free_ = first_at + static_cast<Duration::rep>(bytes.size()) * byte_time_;
  return line_free_;
}

void LinePacer::Flush(RealtimeInstant until, std::vector<Handover>& out) {
  if (pacing_ == Pacing::kUart14) {
    const RealtimeInstant timeout = last_at_ + kTimeoutChars * byte_time_;
    if (!waiting_.empty() && timeout <= until) {
      out.push_back({timeout, std::move(waiting_)});
      waiting_.clear();
    }
  } else if (pacing_ == Pacing::kUsb) {
    UsbFramesUntil(until, out);
  }
}

void LinePacer::AddUart(char c, RealtimeInstant at, std::vector<Handover>& out) {
  // A quiet line before this byte let the character timeout fire first.
  if (at > last_at_ + kTimeoutChars * byte_time_) Flush(at, out);
  waiting_ += c;
  last_at_ = at;
  if (waiting_.size() == kFifoTrigger) {
    out.push_back({at, std::move(waiting_)});
    waiting_.clear();
  }
}

void LinePacer::AddUsb(char c, RealtimeInstant at, std::vector<Handover>& out) {
  UsbFramesUntil(at, out);
  // Nothing waits: the byte opens the frame it arrives in.
  if (waiting_.empty())
    frame_end_ = RealtimeInstant{at.time_since_epoch() / kFrame * kFrame + kFrame};
  waiting_ += c;
}

void LinePacer::UsbFramesUntil(RealtimeInstant until, std::vector<Handover>& out) {
  while (!waiting_.empty() && frame_end_ <= until) {
    const std::size_t n = std::min(kFrameBytes, waiting_.size());
    out.push_back({frame_end_, waiting_.substr(0, n)});
    waiting_.erase(0, n);
    frame_end_ += kFrame;
  }
}

}  // namespace gpsclock
