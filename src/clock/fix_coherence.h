// Whether a receiver's fixes advance with the PC's steady clock. A receiver that is stuck on
// one second, goes backwards or jumps names no time to follow, however well its sentences
// are formed: the discipline shows it and sets nothing from it. Plain C++: the caller hands
// in each fresh fix that may set the clock, with its CLOCK_MONOTONIC sample.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "common/time.h"

namespace gpsclock {

// How a receiver's time is at odds with the steady clock.
enum class Incoherence {
  kStuck,      // the same second over kStuckBursts bursts and kStuck
  kBackwards,  // a fix names an earlier instant than the one before it
  kJumping,    // from one fix to the next its time moved by more or less than the PC's
};

// "stuck on one second", "going backwards", "jumping": for standard-error lines.
std::string_view IncoherenceText(Incoherence incoherence);

// How one fix stands to the one before it.
enum class FixCourse {
  kFirst,      // none before it since the receiver was connected or the PC clock stepped
  kAgrees,     // it advanced as the steady clock did, within kJump (or is the same
               // instant again within that time: a second talker in the same burst)
  kRepeated,   // the same instant again while the steady clock moved on
  kBackwards,  // an earlier instant
  kJumped,     // it advanced by more or less than the steady clock, beyond kJump
};

class FixCoherence {
 public:
  // How far two fixes may disagree on the offset (and so how far one fix's advance may
  // differ from the steady clock's) and still count as agreeing: for the filter of an
  // automatic update and for the fix of a forced one. A fix is timed from the start of its
  // burst, so what scatters it is the receiver's own start from second to second and the
  // reader's: up to a poll interval (33 ms) on the direct back end, a FIFO block or a USB
  // frame on the event back end, whatever the sentence order or the line speed. 300 ms is
  // ten times the poll interval and leaves a receiver that wanders by a few hundredths of
  // a second in agreement; a whole second (a stale or repeated second, a wrong leap-second
  // count) disagrees, and a turn back is caught whatever the bound.
  static constexpr Duration kAgree = std::chrono::milliseconds{300};
  // Beyond this a fix's advance is a jump of the receiver's time, not the scatter of its
  // start: above the scatter that still agrees, well below a whole second.
  static constexpr Duration kJump = std::chrono::milliseconds{400};
  // CLOCK_MONOTONIC runs at the oscillator's rate as the kernel disciplines it, within
  // 500 ppm of the truth: across a long gap between two fixes the bound grows by that much.
  static constexpr double kDriftRate = 500e-6;
  // Stuck: the second did not advance over this many bursts after its first, while the
  // steady clock advanced kStuck (less kJump of the bursts' own scatter).
  static constexpr int kStuckBursts = 3;
  static constexpr Duration kStuck = std::chrono::seconds{3};
  // An incoherent receiver is trusted again after this many fixes in a row that agree: a
  // full filter's worth, so no update follows it before its filter holds only those.
  static constexpr std::size_t kTrustAfterFixes = 16;

  // The course of the fix naming `utc`, sampled at `monotonic`; updates the state.
  FixCourse Check(RealtimeInstant utc, MonotonicInstant monotonic);
  // A new receiver (Connect): nothing before counts, the state included.
  void Reset();
  // The steady clock no longer compares with the one before (a suspend stops it): the next
  // fix is a first one; the state stays.
  void ForgetLast() { last_.reset(); }

  // How far the last fix's advance differed from the steady clock's (its offset from the one
  // before it, steps of the PC clock aside); nothing for a first fix.
  const std::optional<Duration>& LastDisagreement() const { return last_disagreement_; }
  // The last fix is a first one or agrees with the one before it within kAgree (and the
  // steady clock's drift across them).
  bool LastAgrees() const {
    return !last_disagreement_ || *last_disagreement_ <= kAgree + last_drift_;
  }

  // What the receiver is shown as; nothing while it is coherent.
  const std::optional<Incoherence>& Shown() const { return shown_; }

 private:
  struct Seen {
    RealtimeInstant utc{};
    MonotonicInstant monotonic{};
  };
  std::optional<Seen> last_;
  MonotonicInstant repeat_since_{};  // CLOCK_MONOTONIC of the first fix of the repeated second
  int repeats_ = 0;                  // fixes since that first one that named it again
  std::size_t agreeing_ = 0;         // fixes in a row that agreed
  std::optional<Incoherence> shown_;
  std::optional<Duration> last_disagreement_;
  Duration last_drift_{};
};

}  // namespace gpsclock
