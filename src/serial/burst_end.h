// When a receiver's burst of sentences is over, as the serial control can tell it from the
// bytes it read: once no line came for its watch interval (the burst's end seen), or, for a
// receiver whose bursts repeat their sizes, as soon as this burst holds as many bytes as the
// largest of the last kBursts (the burst's end foreseen). Foreseen, the line turns raw for
// the next burst at once, instead of a wake-up a watch interval later. A burst that goes on
// past that costs a wake-up more than it saves, so the end is foreseen only while that rule
// would have been right at least twice as often as wrong over the last kOutcomes bursts; a
// receiver whose bursts vary freely keeps waiting for the watch. Plain C++.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace gpsclock {

class BurstEnd {
 public:
  // The bursts whose sizes foresee the next one's end, and those the rule is judged on.
  static constexpr std::size_t kBursts = 8;
  static constexpr std::size_t kOutcomes = 16;

  // Bytes read in the current burst, its first ones included.
  void Read(std::size_t bytes) { bytes_ += bytes; }
  // The burst is over (the line was quiet after it): its size counts for the next ones.
  void Ended();
  // The line turned raw at a foreseen end, and bytes came at once: the burst goes on, and
  // its end is not foreseen again.
  void WentOn() { went_on_ = true; }
  // Whether this burst now holds as many bytes as each of the last kBursts did, and the
  // rule has been right often enough to follow.
  bool Foreseen() const;
  // Back to nothing learnt (a new opening of the line).
  void Reset() { *this = BurstEnd(); }

 private:
  std::size_t Largest() const;

  std::array<std::size_t, kBursts> sizes_{};
  std::size_t count_ = 0;  // bursts ended so far, at most kBursts counted
  std::size_t next_ = 0;   // where the next size goes
  // For each of the last kOutcomes bursts: +1 when it ended at the largest of the bursts
  // before it (foreseen right), -1 when it went past it (foreseen too soon), 0 otherwise.
  std::array<std::int8_t, kOutcomes> outcomes_{};
  std::size_t next_outcome_ = 0;
  std::size_t bytes_ = 0;  // in the current burst
  bool went_on_ = false;
};

}  // namespace gpsclock
