// The receive cycle: the one operation both serial back ends run for each chunk of newly
// received text. It appends the chunk to RxBuffer, takes the PC clock sample, tells the burst
// clock of the chunk, cuts out every complete RMC sentence in order and has each decoded,
// hands each valid fix to the clock check and the display, then removes at most one GGA, one
// GSA and one GSV sentence. Each kind is taken from any of the satellite systems' talkers
// ("$GPRMC", "$GNRMC", "$GLGSV"...). A fix is timed from the start of the burst that
// carries it (receive/burst_clock.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "clock/local_clock.h"
#include "nmea/rmc.h"
#include "receive/burst_clock.h"
#include "receive/rx_buffer.h"

namespace gpsclock {

// What the cycle calls beyond decoding: the window (or a test's plain struct) implements it.
class CycleHooks {
 public:
  virtual ~CycleHooks() = default;
  // false: the check failed (an unreadable GpsTime, a failed clock update); the rest of
  // the cycle is abandoned.
  virtual bool ClockCheck(const ClockSample& sample) = 0;
  // Read at the moment the cycle needs it.
  virtual bool CVisualizza() const = 0;
  virtual void RefreshDisplay() = 0;
  // Each RMC sentence the cycle cut out (accepted or rejected), in order, with the fix as
  // the cycle left it and where its "$" stands in the whole received stream. Tools that
  // print every sentence use it: one cycle may take several.
  virtual void RmcTaken(const RmcFix& /*fix*/, std::uint64_t /*rmc_at*/) {}
};

// Hooks that do nothing, for tools that only decode.
class NoHooks : public CycleHooks {
 public:
  bool ClockCheck(const ClockSample&) override { return true; }
  bool CVisualizza() const override { return false; }
  void RefreshDisplay() override {}
};

// What one cycle did, for tools and tests; the window ignores it.
struct CycleReport {
  bool took_rmc = false;     // an RMC sentence was cut out (accepted or rejected)
  int rmcs = 0;              // how many were
  std::uint64_t rmc_at = 0;  // where the last one's "$" stands in the whole received stream
  int repeated_times = 0;    // accepted, with the time field of the accepted RMC before it:
                             // decoded and shown, but not handed to ClockCheck
  bool abandoned = false;    // a ClockCheck failed; the GGA/GSA/GSV step did not run
  int removed_others = 0;    // GGA, GSA and GSV sentences removed (0 to 3)

  bool TookAnything() const { return took_rmc || removed_others > 0; }
};

class Receiver {
 public:
  // A tag is "$", a talker and a sentence kind, matched exactly (upper case as written). The
  // talkers: GPS, any mix of systems, GLONASS, Galileo, BeiDou (both spellings), QZSS, NavIC.
  static constexpr std::array<std::string_view, 8> kTalkers = {"GP", "GN", "GL", "GA",
                                                               "GB", "BD", "GQ", "GI"};
  static constexpr std::string_view kRmcKind = "RMC";
  static constexpr std::array<std::string_view, 3> kOtherKinds = {"GGA", "GSA", "GSV"};
  static constexpr std::size_t kTagSize = 6;  // "$", two talker letters, three kind letters
  static constexpr std::string_view kSentenceEnd = "\r\n";
  // Fixes whose times lie closer than this come several a second (2 Hz and up); a receiver of
  // one a second, whatever decimals it reports, keeps its fixes about a second apart.
  static constexpr std::int64_t kSeveralASecondMs = 750;

  // Whether a tag of `kind` from one of kTalkers begins `text`.
  static bool IsTag(std::string_view text, std::string_view kind);

  // The line counts as watched from the receiver's making, by a reader the bytes wake, on a
  // line of unknown speed.
  Receiver(RmcFix& fix, const LocalClock& local_clock, CycleHooks& hooks);

  CycleReport ReceiveCycle(std::string_view chunk);

  // A connection opened (or reopened) now: bursts, quiet and rate are watched afresh, for a
  // reader of this kind on a line of this speed (BurstClock::Reset).
  void WatchLine(Duration reader_slack, std::size_t max_read_bytes, double line_bytes_per_second);

  const RxBuffer& Buffer() const { return rx_; }
  const BurstClock& Bursts() const { return bursts_; }
  const RmcFix& Fix() const { return fix_; }

 private:
  // How far the searches for one tag have already looked, in positions of the whole
  // received stream (RxBuffer::FrontOffset), so that a cycle only reads text that arrived
  // since the last one instead of the whole buffer again. Text never changes once
  // received, so what was learnt stays true across appends and removals.
  struct TagScan {
    std::uint64_t tag_from = 0;           // no tag starts before this
    std::optional<std::uint64_t> tag_at;  // the first tag, when found and still held
    std::uint64_t end_from = 0;  // no CR LF starts in [tag_at, end_from), for any later tag too
  };
  struct Span {
    std::size_t start;  // of the tag, in RxBuffer
    std::size_t cr;     // of the CR of the first CR LF at or after the tag
  };

  std::optional<Span> FindSentence(std::string_view kind, TagScan& scan);

  // Cuts out, decodes and checks the RMC `rmc`; false when its check failed.
  bool TakeRmc(const Span& rmc, const ClockSample& arrival, std::uint64_t chunk_start,
               CycleReport& report);

  RxBuffer rx_;
  BurstClock bursts_;
  RmcFix& fix_;
  const LocalClock& local_clock_;
  CycleHooks& hooks_;
  TagScan rmc_scan_;
  std::array<TagScan, 3> other_scans_;
  // The time field of the last accepted RMC: a receiver that sends "$GPRMC" and "$GNRMC" for
  // one fix, or repeats a sentence, must not have that fix measured twice.
  std::optional<std::string> last_rmc_time_;
  // The receiver's fix rate, read from its fixes' own times: several a second while the last
  // two distinct times lay less than kSeveralASecondMs apart. The burst whose first RMC
  // named epoch_ms_ (by its first byte in the stream): the epoch its start pairs with.
  void TrackFixRate(std::optional<std::int64_t> fix_ms);
  std::optional<std::int64_t> last_fix_ms_;
  bool rate_known_ = false;  // two distinct times were seen
  bool several_a_second_ = false;
  std::optional<std::uint64_t> epoch_burst_;
  std::int64_t epoch_ms_ = 0;
};

}  // namespace gpsclock
