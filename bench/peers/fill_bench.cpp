// Cost of one receive cycle as RxBuffer fills with text that never completes a sentence,
// from empty to its bound and beyond. A cycle that rescans what it has already passed
// grows with the fill; one that reads only the new text stays flat.
//
// Usage: gpsclock_bench_fill [--repeats N]
// Prints the median ns per 32-byte cycle at each fill level, then the figure lines.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "bench_options.h"
#include "clock/fake_clock.h"
#include "receive/receive_cycle.h"
#include "support/noise.h"

namespace gpsclock::bench {
namespace {

constexpr std::size_t kChunk = 32;  // what one 33 ms tick brings at 9600 baud
constexpr int kTimedCycles = 256;

constexpr char kUsage[] =
    "usage: %s [--repeats N]\n"
    "Times one receive cycle as the buffer fills with text that never completes a sentence;\n"
    "prints the median of N (31) fresh receivers at each fill level.\n";

// Two kinds of text the cycle never takes: lower-case tags (no tag ever matches), and
// upper-case sentences ended by LF alone (every tag matches, no end is ever found).
const std::string kLowerCase =
    "$gprmc,094512,a,4548.200,n,00911.700,e,012.5,271.3,150608,002.4,e*71\r\n"
    "$gpgga,094512,4548.200,n,00911.700,e,1,08,0.9,120.0,m,47.0,m,,*5b\r\n";
const std::string kLfOnly =
    "$GPRMC,094512,A,4548.200,N,00911.700,E,012.5,271.3,150608,002.4,E*71\n"
    "$GPGGA,094512,4548.200,N,00911.700,E,1,08,0.9,120.0,M,47.0,M,,*5B\n"
    "$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39\n"
    "$GPGSV,2,1,08,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45*75\n";

// Median over `repeats` fresh receivers of the mean ns per cycle once `fill` bytes wait.
double CycleNsAt(const std::string& pattern, std::size_t fill, int repeats) {
  std::vector<double> means;
  for (int r = 0; r < repeats; ++r) {
    RmcFix fix;
    FakeLocalClock clock;
    clock.SetEpoch(1766400000.0);
    NoHooks hooks;
    Receiver receiver(fix, clock, hooks);
    testing::RepeatingText stream(pattern);
    for (std::size_t fed = 0; fed < fill; fed += kChunk) receiver.ReceiveCycle(stream.Next(kChunk));
    std::vector<std::string> chunks;
    for (int i = 0; i < kTimedCycles; ++i) chunks.push_back(stream.Next(kChunk));
    auto t0 = std::chrono::steady_clock::now();
    for (const std::string& c : chunks) receiver.ReceiveCycle(c);
    auto t1 = std::chrono::steady_clock::now();
    means.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kTimedCycles);
  }
  std::sort(means.begin(), means.end());
  return means[means.size() / 2];
}

int Main(int argc, char** argv) {
  int repeats = 31;
  auto take = [&](std::string_view, const char* value) {
    return ReadNumber(value, repeats) && repeats >= 1;
  };
  if (const auto end = ReadOptions(argc, argv, kUsage, {"repeats"}, take)) return *end;
  const std::size_t bound = RxBuffer::kMaxSize;
  const std::vector<std::size_t> levels = {
      0, bound / 16, bound / 4, bound / 2, 3 * bound / 4, bound - kChunk * kTimedCycles, bound};
  struct Kind {
    const char* name;
    const std::string& pattern;
  };
  const Kind kinds[] = {{"lower_case", kLowerCase}, {"lf_only", kLfOnly}};
  double worst_ratio = 0, worst_at_bound = 0, empty_worst = 0;
  for (const Kind& k : kinds) {
    double at_empty = 0, at_bound = 0;
    for (std::size_t level : levels) {
      double ns = CycleNsAt(k.pattern, level, repeats);
      std::fprintf(stderr, "fill %-10s %6zu bytes: %8.1f ns per cycle\n", k.name, level, ns);
      if (level == 0) at_empty = ns;
      if (level == bound) at_bound = ns;
    }
    double ratio = at_empty > 0 ? at_bound / at_empty : 0;
    if (ratio > worst_ratio) {
      worst_ratio = ratio;
      worst_at_bound = at_bound;
      empty_worst = at_empty;
    }
  }
  std::printf("cycle_ns_fill_empty: %.0f ns\n", empty_worst);
  std::printf("cycle_ns_fill_bound: %.0f ns\n", worst_at_bound);
  std::printf("cycle_fill_growth: %.2f x\n", worst_ratio);
  return 0;
}

}  // namespace
}  // namespace gpsclock::bench

int main(int argc, char** argv) { return gpsclock::bench::Main(argc, argv); }
