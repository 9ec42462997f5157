#include "serial/burst_end.h"

#include <algorithm>

namespace gpsclock {

void BurstEnd::Ended() {
  if (bytes_ > 0) {
    sizes_[next_] = bytes_;
    next_ = (next_ + 1) % kBursts;
    count_ = std::min(count_ + 1, kBursts);
  }
  bytes_ = 0;
  went_on_ = false;
}

bool BurstEnd::Foreseen() const {
  if (went_on_ || count_ < kBursts || bytes_ == 0) return false;
  return bytes_ >= *std::max_element(sizes_.begin(), sizes_.end());
}

}  // namespace gpsclock
