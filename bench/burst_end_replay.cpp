// How often the serial control would foresee the end of a receiver's bursts: each log cut
// into its seconds' bursts as gpsclock-sim --burst-from sends them (again from the start
// after the last, for --seconds bursts), fed to BurstEnd line by line as the control reads
// them. A burst whose end is foreseen at its last line saves a wake-up; one foreseen before
// its last line costs one.
//
// Usage: gpsclock_bench_burst_end [--seconds N] --log LOG [--log LOG ...]
// Prints a line per log: its bursts, those foreseen at their last line, those foreseen too soon.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench_options.h"
#include "serial/burst_end.h"
#include "tools/log_burst.h"

namespace gpsclock::bench {
namespace {

constexpr char kUsage[] =
    "usage: %s [--seconds N] --log LOG [--log LOG ...]\n"
    "Replays each log's bursts (N of them, default 600) through the foreseen end of a burst.\n";

struct Outcome {
  int bursts = 0;
  int right = 0;
  int too_soon = 0;
};

Outcome Replay(const std::vector<LogBurst>& log, int seconds) {
  Outcome outcome;
  BurstEnd end;
  for (int i = 0; i < seconds; ++i) {
    const LogBurst& burst = log[static_cast<std::size_t>(i) % log.size()];
    ++outcome.bursts;
    for (std::size_t s = 0; s < burst.size(); ++s) {
      end.Read(burst[s].size() + 2);  // and its CR LF
      if (!end.Foreseen()) continue;
      if (s + 1 == burst.size()) {
        ++outcome.right;
      } else {
        ++outcome.too_soon;
        end.WentOn();
      }
    }
    end.Ended();
  }
  return outcome;
}

int Main(int argc, char** argv) {
  int seconds = 600;
  std::vector<std::string> logs;
  auto take = [&](std::string_view name, const char* value) {
    if (name == "log") {
      logs.emplace_back(value);
      return true;
    }
    return ReadNumber(std::string_view(value), seconds) && seconds > 0;
  };
  if (const auto end = ReadOptions(argc, argv, kUsage, {"seconds", "log"}, take)) return *end;
  if (logs.empty()) return BadUsage(argv[0], kUsage);
  for (const std::string& path : logs) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    const std::vector<LogBurst> log = SplitIntoBursts(text.str());
    if (!file || log.empty()) {
      std::fprintf(stderr, "%s: no bursts\n", path.c_str());
      return 1;
    }
    const Outcome o = Replay(log, seconds);
    std::printf("%-60s bursts %5d  foreseen at the last line %5d  too soon %4d\n", path.c_str(),
                o.bursts, o.right, o.too_soon);
  }
  return 0;
}

}  // namespace
}  // namespace gpsclock::bench

int main(int argc, char** argv) { return gpsclock::bench::Main(argc, argv); }
