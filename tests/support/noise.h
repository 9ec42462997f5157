// Test and bench support: noise from a fixed seed, so a test and a bench that feed it see
// the same bytes: the noise a faulty receiver or a wrong baud rate gives, for the receive
// cycle; every byte value with NUL runs, for a line that must pass bytes unchanged; and a
// pattern repeated without end. Plain C++.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace gpsclock::testing {

// Random bytes strewn with "$", tag fragments of several talkers, CRs, LFs and NULs, handed
// out in pieces of any size; the stream is the same however it is cut.
class NoiseSource {
 public:
  static constexpr std::uint32_t kSeed = 20261222;

  explicit NoiseSource(std::uint32_t seed = kSeed) : rng_(seed) {}

  // The next `size` bytes of the stream.
  std::string Next(std::size_t size) {
    while (pending_.size() < size) {
      if (rng_() % 4 == 0) {
        pending_ += Tokens()[rng_() % Tokens().size()];
      } else {
        const std::size_t run = 1 + rng_() % 200;
        for (std::size_t i = 0; i < run; ++i) pending_.push_back(static_cast<char>(rng_()));
      }
    }
    std::string piece = pending_.substr(0, size);
    pending_.erase(0, size);
    return piece;
  }

 private:
  static const std::vector<std::string>& Tokens() {
    static const std::vector<std::string> tokens = {"$",
                                                    "$GP",
                                                    "$GPRMC",
                                                    "$GPRMC,",
                                                    "$GPRMC,094512,A,",
                                                    "$GPGGA,",
                                                    "$GPGSA",
                                                    "$GPGSV,",
                                                    "$gprmc,",
                                                    "\r",
                                                    "\n",
                                                    "\r\n",
                                                    std::string(1, '\0'),
                                                    "*6F",
                                                    "*",
                                                    ",,,",
                                                    "$GNRMC,",
                                                    "$GLGSV,",
                                                    "$gnRMC,"};
    return tokens;
  }

  std::mt19937 rng_;
  std::string pending_;
};

// `pattern` over and over, handed out in pieces of any size: a steady stream of text the
// cycle never takes, for a bench that fills the buffer or a port.
class RepeatingText {
 public:
  explicit RepeatingText(std::string pattern) : pattern_(std::move(pattern)) {}

  // The next `size` bytes of the stream.
  std::string Next(std::size_t size) {
    std::string out;
    out.reserve(size);
    while (out.size() < size) {
      const std::size_t n = std::min(size - out.size(), pattern_.size() - at_);
      out.append(pattern_, at_, n);
      at_ = (at_ + n) % pattern_.size();
    }
    return out;
  }

 private:
  std::string pattern_;
  std::size_t at_ = 0;
};

// Every byte value once, 0 to 255: NUL, XON 0x11, XOFF 0x13 and 0x80-0xFF among them.
inline std::string EveryByte() {
  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<char>(i);
  return all;
}

// `size` bytes of noise for a serial line: every byte value, NUL runs and stray CR LF and
// "$GPRMC" among them.
inline std::string Noise(std::size_t size, std::uint32_t seed = 7) {
  std::mt19937 random(seed);
  std::string noise = EveryByte();
  noise.reserve(size);
  while (noise.size() < size) {
    switch (random() % 16) {
      case 0:
        noise.append(random() % 64, '\0');
        break;
      case 1:
        noise += "$GPRMC,";
        break;
      case 2:
        noise += "\r\n";
        break;
      default:
        for (int i = 0; i < 32; ++i) noise += static_cast<char>(random() & 0xFF);
    }
  }
  noise.resize(size);
  return noise;
}

}  // namespace gpsclock::testing
