// The start of each burst of sentences a receiver sends, worked out from the arrival of the
// chunks that carry it: a burst starts with the first bytes after the line was quiet, and its
// first byte came the bytes of that first chunk earlier at the line's delivery rate, which is
// measured here, burst by burst, while the line is watched. Plain C++; the receive cycle
// feeds it every chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "common/time.h"

namespace gpsclock {

class BurstClock {
 public:
  // How long the line must have been idle, beyond the time its bytes took, for the next bytes
  // to start a burst. A receiver sends a burst back to back, pausing a few milliseconds at
  // most between sentences; a 20 Hz receiver (a burst every 50 ms) needs a line fast enough
  // for its burst to leave half of its 50 ms quiet, which 20 ms still sees.
  static constexpr Duration kQuiet = std::chrono::milliseconds{20};
  // While the rate is unknown the time a chunk's own bytes took is unknown too: only a gap no
  // line of a running burst leaves starts one. A sentence of at most 82 characters and its
  // CR LF take 175 ms at 4800 baud, the slowest speed receivers send at.
  static constexpr Duration kUnknownRateQuiet = std::chrono::milliseconds{250};
  // A burst tells the rate when the chunks after its first span at least this long: a span
  // of a few milliseconds holds too few bytes for the count to mean anything.
  static constexpr Duration kMinRateSpan = std::chrono::milliseconds{30};
  // The rate is the median over the last this many bursts.
  static constexpr std::size_t kRateBursts = 15;

  struct Burst {
    std::uint64_t first_byte = 0;      // where it begins in the whole received stream
    RealtimeInstant start_realtime{};  // the PC's instant of its first byte
    MonotonicInstant start_monotonic{};
    // Its start followed a quiet line this connection watched: no byte of it is left from an
    // earlier burst or connection, and its start is measured.
    bool seen = false;
    // Whether the rate was known at its start, i.e. its first chunk's bytes were back-dated.
    bool rate_known = false;
  };

  // The line watched from `monotonic` on, as a connection opens: no earlier burst, rate or
  // quiet counts. `reader_slack`: how long the reader may leave the bytes of a
  // running burst unread beyond their own time on the line (a poll's interval; 0 for a
  // reader the bytes wake). `max_read_bytes`: the most one read takes (0: no limit); a read
  // that full left bytes waiting, so its burst tells no rate. `line_bytes_per_second`: what
  // the line carries at the speed it was opened at (0: unknown). Until a burst tells the
  // delivery rate, a chunk's bytes took at least their time at that: a serial line delivers
  // no faster, and a link that does (a pseudo-terminal, USB) only makes the quiet look
  // shorter than it was. So a receiver that sends one line a fix, whose bursts never tell a
  // rate, still has its bursts told apart at 5 or 10 fixes a second, where kUnknownRateQuiet
  // would run them together.
  void Reset(MonotonicInstant monotonic, Duration reader_slack, std::size_t max_read_bytes,
             double line_bytes_per_second);

  // A chunk of `bytes` taken at these readings, ending at `stream_end` in the whole stream.
  void Arrived(RealtimeInstant realtime, MonotonicInstant monotonic, std::size_t bytes,
               std::uint64_t stream_end);

  // The burst the last chunk belongs to; nothing before the first chunk.
  const std::optional<Burst>& Current() const { return current_; }
  // The measured delivery rate, bytes a second: the median of the last bursts' and the
  // running one's; nothing until a burst told it.
  std::optional<double> BytesPerSecond() const;

 private:
  // Ends the running burst: its rate joins those of the last bursts.
  void CloseBurstRate();

  Duration reader_slack_{};
  std::size_t max_read_ = 0;
  double line_bytes_per_second_ = 0;               // 0: unknown
  std::optional<MonotonicInstant> watched_since_;  // the reset, until the first chunk
  std::optional<MonotonicInstant> last_arrival_;
  std::optional<Burst> current_;
  // The running burst's rate is taken over its chunks after the first, up to the last chunk
  // that more bytes followed: the line was busy all that span, which a read's idle tail
  // (the last chunk of a polled burst) would spoil.
  MonotonicInstant burst_first_at_{};
  std::uint64_t rate_bytes_ = 0;      // bytes of chunks 2..k, k the last followed one
  std::uint64_t pending_bytes_ = 0;   // rate_bytes_ and the last chunk's
  std::optional<double> burst_rate_;  // rate_bytes_ over the span, when long enough
  bool burst_spoiled_ = false;        // a full read: bytes had waited, the span tells nothing
  std::deque<double> rates_;          // of the last bursts
};

}  // namespace gpsclock
