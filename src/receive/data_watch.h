// Watches the receiver's data for the window: how long since the last usable fix, and what
// came instead (nothing, bytes that never make a line, lines without "RMC", RMC that were all
// refused, RMC without a fix), so that a link that looks connected but shows nothing says
// why. Time is the local clock's monotonic reading, which a clock update cannot move.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "clock/local_clock.h"

namespace gpsclock {

// Why no usable fix came for a while; the window words it.
struct NoDataReport {
  enum class Kind {
    kReopening,      // the port was lost and is being reopened
    kNoBytes,        // nothing came at all
    kNoRmc,          // sentences, none of them RMC
    kRmcRefused,     // RMC sentences, none that the cycle accepted
    kRmcWithoutFix,  // RMC accepted, none with its own time, date and status A
    kLoneLf,         // lines ended by LF alone
    kNoise,          // bytes that never made a sentence: another line speed, likely
  };
  Kind kind = Kind::kNoBytes;
  std::int64_t quiet_s = 0;  // whole seconds since the last usable fix, or the start
  std::uint64_t bytes = 0;   // received since then
  int baud = 0;              // the line speed the port was opened at
};

class DataWatch {
 public:
  // A receiver sends a fix each second; three missed in a row is no jitter.
  static constexpr Duration kQuiet = std::chrono::seconds{3};

  explicit DataWatch(const LocalClock& clock) : clock_(clock) {}

  // Connected: the wait for a fix starts now, with nothing seen yet.
  void Start();
  // Disconnected: nothing to say until the next Start.
  void Stop() { running_ = false; }
  bool Running() const { return running_; }

  // Every chunk handed to the receive cycle, before the cycle runs.
  void Received(std::string_view chunk);
  // The bytes received since the last usable fix, or since Start.
  std::uint64_t Bytes() const { return bytes_; }
  // The last usable fix, or Start: a report can come kQuiet after it, not before.
  MonotonicInstant Since() const { return since_; }
  // The cycle took an RMC, the decoder accepted it and it has its own time, date and status
  // A: the wait starts again.
  void AcceptedFix();
  // The cycle took an RMC the decoder accepted, without a fix to show or measure (a
  // receiver still searching sends "$GPRMC,,V,,,,,,,,,,N*53"): the wait goes on.
  void FixlessRmc();

  // Nothing while fixes come (or while stopped); else, once no usable fix came for
  // kQuiet, for how long and what was seen instead. `reopening`: the port was lost and is
  // being reopened. `baud`: the line speed, for the report.
  std::optional<NoDataReport> Report(bool reopening, int baud) const;

 private:
  void Reset();

  const LocalClock& clock_;
  bool running_ = false;
  MonotonicInstant since_{};      // the last usable fix, or the start
  std::uint64_t bytes_ = 0;       // since then
  bool saw_sentence_ = false;     // a "$" ended by CR LF
  bool saw_lone_lf_ = false;      // an LF without its CR
  bool saw_rmc_ = false;          // an RMC tag ("$", any two characters, "RMC")
  bool saw_fixless_rmc_ = false;  // an accepted RMC without a fix
  // Where the stream stands, so that a line end or a tag split across chunks is seen.
  bool in_sentence_ = false;  // a "$" since the last LF
  char last_ = '\0';
  std::string tail_;  // the last kTagLength - 1 bytes
};

}  // namespace gpsclock
