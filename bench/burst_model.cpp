// The burst timing table on virtual time: every receiver log given, at starts 0 and 200 ms,
// paced as bytes8, uart14 and usb, read by a model of each back end, through the pipeline's
// receive cycle (tests/e2e/burst_replay.h); one table line a row (bench/burst_table_line.h),
// in the order the real-time rows are listed. Its fixes are those before the first update.
//
// Usage: gpsclock_bench_burst_model LOG...
#include <stdlib.h>

#include <QCoreApplication>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "burst_replay.h"
#include "burst_table_line.h"
#include "support/clock_right.h"

namespace gpsclock::bench {
namespace {

constexpr char kUsage[] = "usage: %s LOG...\n";

// A fresh folder for each row, as a first run of the tool has: its settings, and the
// working folder where the time log of its updates goes.
class FreshConfig {
 public:
  FreshConfig() {
    dir_ = (std::filesystem::temp_directory_path() / "gpsclock-burst-model-XXXXXX").string();
    if (::mkdtemp(dir_.data()) == nullptr) {
      dir_.clear();
      return;
    }
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    std::error_code ec;
    std::filesystem::current_path(dir_, ec);
    if (ec) dir_.clear();
  }
  ~FreshConfig() {
    std::error_code ec;
    std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  FreshConfig(const FreshConfig&) = delete;
  FreshConfig& operator=(const FreshConfig&) = delete;
  bool Made() const { return !dir_.empty(); }

 private:
  std::string dir_;
};

int Main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(stderr, kUsage, argv[0]);
    return 2;
  }
  if (const testing::ClockRightReport right = testing::ReadClockRight(); right.Held()) {
    std::fprintf(stderr, "gpsclock_bench_burst_model: %s\n",
                 testing::ClockRightRefusal(right).c_str());
    return 3;
  }
  ::setenv("TZ", "CET-1", 1);
  ::tzset();
  // Each row runs in a folder of its own: the logs by their full paths.
  std::vector<std::string> logs;
  for (int i = 1; i < argc; ++i) logs.push_back(std::filesystem::absolute(argv[i]).string());
  QCoreApplication app(argc, argv);
  int status = 0;
  for (const std::string& log : logs) {
    for (const int start_ms : {0, 200}) {
      for (const Pacing pacing : {Pacing::kBytes8, Pacing::kUart14, Pacing::kUsb}) {
        for (const bool direct : {false, true}) {
          const testing::BurstReplayRow row{
              .log = log,
              .start_ms = start_ms,
              .pacing = pacing,
              .reader = direct ? testing::ReaderModel::kDirect : testing::ReaderModel::kEvent};
          FreshConfig config;
          const Result<testing::BurstReplayResult> got =
              config.Made() ? testing::RunBurstReplay(row)
                            : Result<testing::BurstReplayResult>(
                                  Error::Of(Errc::kBadValue, "no settings folder"));
          if (!got) {
            std::fprintf(stderr, "gpsclock_bench_burst_model: %s: %s\n", log.c_str(),
                         got.error().message.c_str());
            status = 1;
            continue;
          }
          TableLine line{.log = std::filesystem::path(log).filename().string(),
                         .start_ms = start_ms,
                         .pacing = pacing,
                         .direct = direct,
                         .baud = got->baud,
                         .block_ms = testing::SingleFixMarginMs(row, got->baud),
                         .filtered_ms = std::nullopt,
                         .fix_errors_ms = got->fix_errors_ms};
          if (got->updated) line.filtered_ms = got->filtered_error_ms;
          std::printf("%s\n", FormatTableLine(line).c_str());
        }
      }
    }
  }
  return status;
}

}  // namespace
}  // namespace gpsclock::bench

int main(int argc, char** argv) { return gpsclock::bench::Main(argc, argv); }
