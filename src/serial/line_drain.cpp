#include "serial/line_drain.h"

#include <poll.h>

#include <algorithm>

namespace gpsclock {

int RawWatchIntervalMs(int baud, int bits_per_character) {
  if (baud <= 0 || bits_per_character <= 0) return kMinWatchIntervalMs;
  const long long ms = (1000LL * kWatchBytes * bits_per_character + baud - 1) / baud;
  return static_cast<int>(std::max<long long>(ms, kMinWatchIntervalMs));
}

LineDrain::LineDrain(int fd, const termios& canonical) : fd_(fd), line_(canonical) {}

bool LineDrain::Release() {
  if (!canonical_) return true;
  if (!Turn(false)) return false;
  ++releases_;
  return true;
}

bool LineDrain::Settle() {
  if (canonical_) return true;
  if (!Turn(true)) return false;
  if (!Readable()) return true;
  (void)Turn(false);
  return false;
}

bool LineDrain::Turn(bool canonical) {
  if (canonical) {
    line_.c_lflag |= ICANON;
  } else {
    line_.c_lflag &= ~ICANON;
  }
  if (::tcsetattr(fd_, TCSANOW, &line_) != 0) return false;
  canonical_ = canonical;
  return true;
}

bool LineDrain::Readable() const {
  pollfd p{fd_, POLLIN, 0};
  // A hang-up or a failed poll counts as readable too.
  return ::poll(&p, 1, 0) != 0;
}

}  // namespace gpsclock
