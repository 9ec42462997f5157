#include "serial/burst_end.h"

#include <algorithm>

namespace gpsclock {

std::size_t BurstEnd::Largest() const { return *std::max_element(sizes_.begin(), sizes_.end()); }

void BurstEnd::Ended() {
  if (bytes_ > 0) {
    if (count_ == kBursts) {
      const std::size_t largest = Largest();
      outcomes_[next_outcome_] = bytes_ == largest ? 1 : bytes_ > largest ? -1 : 0;
      next_outcome_ = (next_outcome_ + 1) % kOutcomes;
    }
    sizes_[next_] = bytes_;
    next_ = (next_ + 1) % kBursts;
    count_ = std::min(count_ + 1, kBursts);
  }
  bytes_ = 0;
  went_on_ = false;
}

bool BurstEnd::Foreseen() const {
  if (went_on_ || count_ < kBursts || bytes_ == 0 || bytes_ < Largest()) return false;
  int right = 0;
  int wrong = 0;
  for (std::int8_t outcome : outcomes_) {
    right += outcome > 0 ? 1 : 0;
    wrong += outcome < 0 ? 1 : 0;
  }
  return right > 2 * wrong;
}

}  // namespace gpsclock
