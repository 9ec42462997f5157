#include "burst_replay.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>

#include "clock/fake_clock.h"
#include "pipeline/pipeline.h"
#include "serial/direct_port.h"
#include "serial/line_drain.h"
#include "serial/line_speed.h"
#include "serial/sources.h"
#include "tools/log_burst.h"
#include "virtual_clock.h"

namespace gpsclock::testing {
namespace {

using Nanos = std::int64_t;
constexpr Nanos kNanosPerSecond = 1'000'000'000;
constexpr Nanos kNanosPerMs = 1'000'000;
// 21 December 2026, 09:00:00 UTC: the first burst's second.
constexpr std::time_t kFirstSecond = 1797843600;
// CLOCK_MONOTONIC reads this much less than the truth.
constexpr Nanos kMonotonicBehindNs = kFirstSecond * kNanosPerSecond - 1000 * kNanosPerSecond;
constexpr std::array kLineSpeeds = {9600, 19200, 38400, 57600, 115200};
constexpr int kUsbBaud = 921600;

struct Chunk {
  Nanos at;
  std::string bytes;
};

// The log's bursts on the line, each second's from `start` on and line after line as the
// simulator sends them, as the port hands them over.
std::vector<Handover> Schedule(const std::vector<LogBurst>& bursts, const BurstReplayRow& row,
                               int baud) {
  LinePacer pacer(row.pacing, Duration{kBitsPerByte * kNanosPerSecond / baud});
  std::vector<Handover> out;
  for (int k = 0; k < row.bursts; ++k) {
    const std::time_t second = kFirstSecond + k;
    const Nanos first = second * kNanosPerSecond + row.start_ms * kNanosPerMs;
    pacer.Flush(FromNanos(first - 20 * kNanosPerMs), out);
    const std::string text = BurstText(bursts[static_cast<std::size_t>(k) % bursts.size()], second);
    RealtimeInstant after = FromNanos(first);
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at) + 1;
      after = pacer.Add(std::string_view(text).substr(at, end - at), after, out);
      at = end;
    }
  }
  pacer.Flush(FromNanos(std::numeric_limits<Nanos>::max() / 2), out);
  return out;
}

// The serial control's reads: the line canonical (a chunk per line, as its LF is handed over)
// and, once no line came for the watch interval, raw, so that the next bytes wake it at once;
// whatever waits then is read, and the line goes canonical again.
std::vector<Chunk> EventReads(const std::vector<Handover>& handovers, Nanos opened, int baud) {
  const Nanos watch = static_cast<Nanos>(RawWatchIntervalMs(baud, kBitsPerByte)) * kNanosPerMs;
  std::vector<Chunk> chunks;
  std::string waiting;
  bool raw = false;
  Nanos last_read = opened;
  for (const Handover& handover : handovers) {
    const Chunk h{ToNanos(handover.at), handover.bytes};
    while (!raw && last_read + watch <= h.at) {
      const Nanos turned = last_read + watch;
      if (waiting.empty()) {
        raw = true;
        break;
      }
      chunks.push_back({turned, waiting});
      waiting.clear();
      last_read = turned;
    }
    waiting += h.bytes;
    if (raw) {
      chunks.push_back({h.at, waiting});
      waiting.clear();
      raw = false;
      last_read = h.at;
      continue;
    }
    for (std::size_t lf = waiting.find('\n'); lf != std::string::npos; lf = waiting.find('\n')) {
      chunks.push_back({h.at, waiting.substr(0, lf + 1)});
      waiting.erase(0, lf + 1);
      last_read = h.at;
    }
  }
  return chunks;
}

// The direct back end's reads: a tick every poll interval from `opened` on, each taking what
// has been handed over, at most a block.
std::vector<Chunk> DirectReads(const std::vector<Handover>& handovers, Nanos opened) {
  const Nanos interval = DirectPort::kPollIntervalMs * kNanosPerMs;
  std::vector<Chunk> chunks;
  std::string waiting;
  std::size_t next = 0;
  for (Nanos tick = opened + interval; next < handovers.size() || !waiting.empty();
       tick += interval) {
    while (next < handovers.size() && ToNanos(handovers[next].at) <= tick)
      waiting += handovers[next++].bytes;
    if (waiting.empty()) continue;
    const std::size_t n = std::min<std::size_t>(waiting.size(), DirectPort::kMaxReadBytes);
    chunks.push_back({tick, waiting.substr(0, n)});
    waiting.erase(0, n);
  }
  return chunks;
}

class FixErrors final : public PipelineListener {
 public:
  explicit FixErrors(const Nanos& pc_error, const bool& updated, std::vector<double>& errors)
      : pc_error_(pc_error), updated_(updated), errors_(errors) {}
  void Measured(const Measure& measure, const std::optional<FilteredOffset>&) override {
    if (updated_ || !measure.fresh || !measure.usable.ok()) return;
    // A set from this fix alone moves the PC by minus its offset.
    errors_.push_back(static_cast<double>(pc_error_) / 1e6 - ToMs(measure.offset));
  }

 private:
  const Nanos& pc_error_;
  const bool& updated_;
  std::vector<double>& errors_;
};

// The line speed set in the window: a USB receiver's link outruns it.
int TSpeed(const BurstReplayRow& row, int baud) { return row.pacing == Pacing::kUsb ? 9600 : baud; }

}  // namespace

int LineSpeedForLog(const std::string& log_text, Pacing pacing) {
  if (pacing == Pacing::kUsb) return kUsbBaud;
  std::size_t largest = 0;
  for (const LogBurst& burst : SplitIntoBursts(log_text)) {
    std::size_t bytes = 0;
    for (const std::string& sentence : burst) bytes += sentence.size() + 2;
    largest = std::max(largest, bytes);
  }
  for (const int baud : kLineSpeeds) {
    if (static_cast<double>(largest) * kBitsPerByte / baud <= 0.6) return baud;
  }
  return kLineSpeeds.back();
}

double SingleFixMarginMs(const BurstReplayRow& row, int baud) {
  if (row.reader == ReaderModel::kDirect) return DirectPort::kPollIntervalMs;
  const double byte_ms = 1000.0 * kBitsPerByte / baud;
  switch (row.pacing) {
    case Pacing::kUart14:
      return 14 * byte_ms;
    case Pacing::kUsb:
      return 1.0 + 64 * byte_ms;  // a frame, and its bytes
    case Pacing::kBytes8:
      break;
  }
  return 8 * byte_ms;
}

Result<BurstReplayResult> RunBurstReplay(const BurstReplayRow& row) {
  std::ifstream in(row.log, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  const std::vector<LogBurst> bursts = SplitIntoBursts(text);
  if (bursts.empty()) return Error::Of(Errc::kBadValue, row.log + ": no bursts");
  BurstReplayResult result;
  result.baud = LineSpeedForLog(text, row.pacing);
  const std::vector<Handover> handovers = Schedule(bursts, row, result.baud);
  // The port opened half a second before the first burst's second, 7 ms into a millisecond.
  const Nanos opened = kFirstSecond * kNanosPerSecond - 500 * kNanosPerMs + 7'300'000;
  const std::vector<Chunk> chunks = row.reader == ReaderModel::kDirect
                                        ? DirectReads(handovers, opened)
                                        : EventReads(handovers, opened, TSpeed(row, result.baud));

  FakeLocalClock local;
  FakeSystemClock system(&local);
  Nanos pc_error = static_cast<Nanos>(std::llround(row.pc_ahead_ms * 1e6));
  const auto set_clocks = [&](Nanos truth) {
    local.Set(FromNanos(truth + pc_error));
    local.SetMonotonic(FromNanos<MonotonicClock>(truth - kMonotonicBehindNs));
  };
  set_clocks(opened);
  Pipeline pipeline(system, local, row.sync_state);
  bool updated = false;
  FixErrors listener(pc_error, updated, result.fix_errors_ms);
  pipeline.AddListener(&listener);
  pipeline.SetAutoUpdate(row.auto_update);
  pipeline.SetToleranceMs(100);
  // As Connect does for the back end's own line rule, opened at the row's TSpeed.
  const Source* source =
      pipeline.SourceOf(row.reader == ReaderModel::kDirect ? kDirectSource : kControlSource);
  const LineRule rule = source->Rule();
  pipeline.Cycle().WatchLine(rule.reader_slack, rule.max_read_bytes,
                             LineBytesPerSecond(TSpeed(row, result.baud)));

  for (const Chunk& chunk : chunks) {
    set_clocks(chunk.at);
    const std::size_t sets = system.targets.size();
    pipeline.Cycle().ReceiveCycle(chunk.bytes);
    if (!updated && system.targets.size() > sets) {
      updated = true;
      pc_error = ToNanos(local.Now()) - chunk.at;
      result.updated = true;
      result.filtered_error_ms = static_cast<double>(pc_error) / 1e6;
    }
  }
  pipeline.RemoveListener(&listener);
  result.delay_ms = pipeline.Discipline().ReceiverDelayMs();
  return result;
}

}  // namespace gpsclock::testing
