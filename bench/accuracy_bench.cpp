// The accuracy figures: how far from UTC the window leaves a (virtual) clock 30 s after
// its first update, with gpsclock-sim 3 s ahead at latencies 0, 100 and 400 ms and
// RitardoMs set to each, through both back ends. Without jitter the figure is the worst
// row; with --jitter-ms 20 it is the worst latency's mean over the seeds. Every row runs
// in a process of its own (gpsclock_accuracy_row), many side by side.
#include <getopt.h>

#include <QCoreApplication>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accuracy_row.h"
#include "support/clock_right.h"

namespace gpsclock::testing {
namespace {

constexpr const char* kUsage =
    "usage: gpsclock_bench_accuracy [--seeds N] [--parallel N] [--row-program PATH]\n"
    "  --seeds N        seeds per jitter row (default 20)\n"
    "  --parallel N     rows run at once (default 40)\n"
    "  --row-program P  the row program (default: gpsclock_accuracy_row beside this one)\n";

constexpr int kLatencies[] = {0, 100, 400};
constexpr int kJitterMs = 20;

// Accepts only a whole decimal number of at least 1. "12x" stops from_chars short of the end, ""
// and a number too large for int give an error code, and "0" or "-3" fails the last test; each
// yields nullopt, so the caller's default is never silently replaced.
std::optional<int> ReadCount(std::string_view text) {
  int n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 1) return std::nullopt;
  return n;
}

int Run(int argc, char** argv) {
  // Comes before the options are read, so while the right is held even --help ends here. Status 3
  // keeps this refusal apart from 2, a bad command line.
  if (const std::string held = SetsHoldingClockRight(); !held.empty()) {
    std::fprintf(stderr, "gpsclock_bench_accuracy: CAP_SYS_TIME held in %s: refusing to run\n",
                 held.c_str());
    return 3;
  }
  int seeds = 20;
  int parallel = 40;
  std::string program = (std::filesystem::absolute(argv[0]).parent_path() / kRowProgram).string();
  static const option kLong[] = {{"seeds", required_argument, nullptr, 's'},
                                 {"parallel", required_argument, nullptr, 'p'},
                                 {"row-program", required_argument, nullptr, 'r'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {nullptr, 0, nullptr, 0}};
  for (int c; (c = ::getopt_long(argc, argv, "", kLong, nullptr)) != -1;) {
    std::optional<int> n;
    switch (c) {
      case 's':
        if (!(n = ReadCount(optarg))) return std::fputs(kUsage, stderr), 2;
        seeds = *n;
        break;
      case 'p':
        if (!(n = ReadCount(optarg))) return std::fputs(kUsage, stderr), 2;
        parallel = *n;
        break;
      case 'r':
        program = optarg;
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        return 0;
      default:
        std::fputs(kUsage, stderr);
        return 2;
    }
  }
  if (optind < argc) return std::fputs(kUsage, stderr), 2;

  QCoreApplication app(argc, argv);
  std::vector<AccuracyRow> rows;
  // Rows run side by side, so each gets a port number no other row has. With the default 20 seeds
  // there are 2 * 3 * (1 + 20) = 126 rows, on ports 10 to 135.
  int port = 10;
  for (bool direct : {false, true}) {
    for (int latency : kLatencies) {
      // The row without jitter leaves jitter_ms at its default; the sorting of results below
      // counts on that being 0.
      rows.push_back({.latency_ms = latency, .direct = direct, .port = port++});
      // Seeds 1 to N are reused for each latency and back end, so the groups differ in those two
      // settings and not in their seeds.
      for (int seed = 1; seed <= seeds; ++seed) {
        rows.push_back({.latency_ms = latency,
                        .direct = direct,
                        .jitter_ms = kJitterMs,
                        .seed = static_cast<unsigned>(seed),
                        .port = port++});
      }
    }
  }
  const std::vector<RowRun> runs = RunRowsInChildren(program, rows, parallel);

  // Per back end: the worst row without jitter; per latency, the seeds' errors with it.
  std::map<bool, double> worst;
  std::map<bool, std::map<int, std::vector<double>>> jittered;
  std::map<bool, bool> failed;
  // Each run carries its own row, so results are grouped by run.row and not by their place in the
  // list.
  for (const RowRun& run : runs) {
    // One failed row marks its whole back end as failed, but the loop goes on so that the other
    // rows still get their trace lines.
    if (!run.errors) {
      std::fprintf(stderr, "gpsclock_bench_accuracy: %s\n", run.errors.error().message.c_str());
      failed[run.row.direct] = true;
      continue;
    }
    // The sign is dropped before averaging, or early and late clocks would cancel: -2 ms and +2 ms
    // average to 2 here, not 0.
    const double e = std::abs(run.errors->settled_ms);
    std::fprintf(stderr, "# %s: first update %.3f ms, 30 s later %.3f ms, %d updates\n",
                 RowName(run.row).c_str(), run.errors->first_update_ms, run.errors->settled_ms,
                 run.errors->updates);
    if (run.row.jitter_ms == 0) {
      worst[run.row.direct] = std::max(worst[run.row.direct], e);
    } else {
      jittered[run.row.direct][run.row.latency_ms].push_back(e);
    }
  }
  for (bool direct : {false, true}) {
    const char* name = direct ? "direct" : "event";
    double worst_mean = 0;
    double worst_single = 0;
    // Averages within a latency first, then keeps the largest mean: means of 1, 4 and 2 ms give 4.
    // A latency enters the map only along with its first error, so the list is never empty and the
    // division has a count of at least 1.
    for (const auto& [latency, errors] : jittered[direct]) {
      double sum = 0;
      for (double e : errors) sum += e;
      worst_mean = std::max(worst_mean, sum / static_cast<double>(errors.size()));
      worst_single = std::max(worst_single, *std::max_element(errors.begin(), errors.end()));
    }
    // A maximum over the surviving rows could look better than the truth, so both main figures
    // become n/a and the worst single error is left out. The other back end still prints its own.
    if (failed[direct]) {
      std::printf("accuracy_%s_ms: n/a\naccuracy_jitter%d_%s_ms: n/a\n", name, kJitterMs, name);
      continue;
    }
    std::printf("accuracy_%s_ms: %.3f ms\n", name, worst[direct]);
    std::printf("accuracy_jitter%d_%s_ms: %.3f ms\n", kJitterMs, name, worst_mean);
    std::printf("accuracy_jitter%d_%s_worst_ms: %.3f ms\n", kJitterMs, name, worst_single);
  }
  return 0;
}

}  // namespace
}  // namespace gpsclock::testing

int main(int argc, char** argv) { return gpsclock::testing::Run(argc, argv); }
