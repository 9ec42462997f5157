// gpsclock-sim's command line: the options read into SimOptions, or the one line that says
// why they are refused (the program prints it after "gpsclock-sim: " and ends with status 2).
// Plain C++.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "common/error.h"
#include "tools/line_pacing.h"

namespace gpsclock {

// A second's sentences take about 420 ms of the line at 9600 baud; a further delay past half
// a second would push them into the next second's RMC. The room left between one fix's
// sentences and the next fix bounds it further (at more fixes a second, or a slower line).
inline constexpr double kMaxJitterMs = 500;

struct SimOptions {
  int port = 5;
  double offset_ms = 0;
  double latency_ms = 100;
  double jitter_ms = 0;
  std::uint64_t seed = 1;
  char status = 'A';
  std::string talker = "GP";
  std::string replay{};
  std::optional<double> seconds{};
  bool verbose = false;
  std::string burst_from{};
  double start_ms = 0;
  int baud = 9600;
  std::optional<int> rate_hz{};  // set: given on the command line
  Pacing pacing = Pacing::kBytes8;
  std::set<std::string> only{};  // empty: every kind
  bool help = false;             // --help: what follows it is neither read nor checked
  bool version = false;          // --version: the same

  // Fixes a second.
  int RateHz() const { return rate_hz.value_or(1); }
  bool operator==(const SimOptions&) const = default;
};

// The options of `argv` (argv[0] the program), read with getopt_long, so that long options
// may be abbreviated and written "--port=7". Errc::kBadValue with the reason: a bad value, an
// unknown option (getopt also prints its own line on standard error), a stray argument,
// --rate-hz with a log, or fixes that do not fit between each other on the line.
Result<SimOptions> ReadSimOptions(int argc, char** argv);

}  // namespace gpsclock
