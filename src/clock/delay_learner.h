// Learning the receiver's delay RitardoMs (the time from the top of the second a fix names
// to the first byte of the burst that carries it) from the gross offset of its fixes, while
// another time service keeps the PC clock right. Plain C++: the caller hands in each fix
// with its CLOCK_MONOTONIC sample, so the ten-minute and sixty-fix waits cost tests nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

#include "clock/receiver_delay.h"
#include "clock/sync_state.h"
#include "common/error.h"
#include "common/time.h"

namespace gpsclock {

// Where the stored delay came from: learnt here, set by hand (which learning never
// overwrites), or not yet learnt: a value kept as the starting point that the learning is to
// measure again (gpsclock --receiver-delay-ms auto, or a value of the old meaning).
enum class DelaySource { kMeasured, kSet, kUnlearnt };

// "misurato", "impostato", "da misurare": the texts of the store's RitardoFonte key.
std::string_view DelaySourceText(DelaySource source);
std::optional<DelaySource> ReadDelaySource(std::string_view text);

// The stored delay and its source; no source when none was ever stored.
struct StoredDelay {
  int ms = 0;
  std::optional<DelaySource> source;
  // Stored before RitardoMs counted from the top of the second to the burst's first byte
  // (it then ran to the RMC's end): kept for the user to see, used by nothing until learnt.
  bool old_meaning = false;
  friend bool operator==(const StoredDelay&, const StoredDelay&) = default;

  // The delay the offsets are net of and the targets carry.
  int InUseMs() const { return old_meaning ? kDefaultReceiverDelayMs : ms; }
  // Set by hand or learnt: what the receiver's own delay is, as far as the tool knows.
  bool Known() const { return source == DelaySource::kMeasured || source == DelaySource::kSet; }
};

// The settings as the learner needs them; the window implements it with its store.
class DelayStore {
 public:
  virtual ~DelayStore() = default;
  virtual Result<StoredDelay> ReadDelay() = 0;
  // Writes the delay in its present meaning (the burst's first byte).
  virtual Status WriteDelay(int ms, DelaySource source) = 0;
};

// One fix as the learner sees it.
struct LearnerFix {
  MonotonicInstant monotonic{};  // the fix's PC sample on CLOCK_MONOTONIC
  Duration gross_offset{};       // PC minus the fix's UTC time, before any receiver delay
  bool valid = false;            // the receiver marks it valid and it carries its own date
};

// What else must hold for a fix to count.
struct LearnerConditions {
  bool auto_update = false;           // Agg.Auto ticked: the tool steers the clock itself
  bool chrony_socket_in_use = false;  // chronyd steers by these very fixes: circular
};

// A delay the learner stored.
struct LearntDelay {
  int delay_ms = 0;
  int fixes = 0;  // the fixes it was measured over
};

class DelayLearner {
 public:
  // The kernel must have reported the clock synchronised, with no step, this long before
  // a fix counts: a service that has just synchronised may still be slewing off an error.
  static constexpr Duration kSyncedFor = std::chrono::minutes{10};
  // A late sentence only adds delay: the smallest gross offset of this many fixes is the
  // delay plus the least of the line's and the PC's own delays.
  static constexpr std::size_t kFilterLength = 16;
  // Fixes a measurement takes at least, and the minima that must agree within kStable
  // (every full filter of those fixes).
  static constexpr int kMinFixes = 60;
  static constexpr std::size_t kStableMinima = kMinFixes - kFilterLength + 1;
  static constexpr Duration kStable = std::chrono::milliseconds{2};
  // A stored value this close is kept: rewriting it would only churn the store.
  static constexpr int kRewriteAboveMs = 1;
  // Fixes further apart than this leave the kernel's state between them unseen.
  static constexpr Duration kMaxFixGap = std::chrono::seconds{10};

  DelayLearner(const SyncStateSource& sync, DelayStore& store) : sync_(sync), store_(store) {}

  // A step of the system clock, by anyone (the tool's own set included): the ten minutes
  // start again.
  void OnClockStep();

  // Counts one fix. When it completes a stable measurement, and the stored value was not set
  // by hand (read again here, just before writing), stores it as measured, writes one line
  // to standard error and returns it: a value learnt before is rewritten only when it
  // differs by more than kRewriteAboveMs, one not yet learnt always.
  std::optional<LearntDelay> OnFix(const LearnerFix& fix, const LearnerConditions& conditions);

  // Fixes counted towards the present measurement.
  int FixesCounted() const { return fixes_; }

 private:
  void StartOver();
  std::optional<LearntDelay> Conclude(Duration delay);

  const SyncStateSource& sync_;
  DelayStore& store_;
  std::optional<MonotonicInstant> synced_since_;
  std::optional<MonotonicInstant> last_fix_;
  std::deque<Duration> offsets_;  // the last kFilterLength gross offsets
  std::deque<Duration> minima_;   // the last kStableMinima full-filter minima
  int fixes_ = 0;
};

}  // namespace gpsclock
