// gpsclock_accuracy_row: runs one accuracy row in a process of its own, in a fresh
// temporary folder, so that many rows (the seeds of the jitter rows) run side by side.
// Prints "first_update_ms: E", "settled_ms: E" and "updates: N". Refuses to run while it
// holds the right to set the clock.
#include <getopt.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "accuracy_row.h"
#include "support/clock_right.h"

namespace gpsclock::testing {
namespace {

constexpr const char* kUsage =
    "usage: gpsclock_accuracy_row --latency-ms L [--jitter-ms J] [--seed N] [--port N] "
    "[--rate-hz N] [--direct] [--rmc-alone]\n";

std::optional<long> ReadNumber(std::string_view text) {
  long n = 0;
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, n);
  if (ec != std::errc() || at != end || n < -100000 || n > 100000) return std::nullopt;
  return n;
}

int Run(int argc, char** argv) {
  if (const std::string held = SetsHoldingClockRight(); !held.empty()) {
    std::fprintf(stderr, "gpsclock_accuracy_row: CAP_SYS_TIME held in %s: refusing to run\n",
                 held.c_str());
    return 3;
  }
  static const option kLong[] = {{"latency-ms", required_argument, nullptr, 'l'},
                                 {"jitter-ms", required_argument, nullptr, 'j'},
                                 {"seed", required_argument, nullptr, 's'},
                                 {"port", required_argument, nullptr, 'p'},
                                 {"rate-hz", required_argument, nullptr, 'r'},
                                 {"direct", no_argument, nullptr, 'd'},
                                 {"rmc-alone", no_argument, nullptr, 'a'},
                                 {nullptr, 0, nullptr, 0}};
  AccuracyRow row;
  for (int c; (c = ::getopt_long(argc, argv, "", kLong, nullptr)) != -1;) {
    if (c == 'd' || c == 'a') {
      (c == 'd' ? row.direct : row.rmc_alone) = true;
      continue;
    }
    const std::optional<long> n = c == '?' ? std::nullopt : ReadNumber(optarg);
    if (!n || (c == 'p' && (*n < 1 || *n > 256)) || ((c == 'j' || c == 's') && *n < 0) ||
        (c == 'r' && *n < 1)) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    if (c == 'l') row.latency_ms = static_cast<int>(*n);
    if (c == 'j') row.jitter_ms = static_cast<int>(*n);
    if (c == 's') row.seed = static_cast<unsigned>(*n);
    if (c == 'p') row.port = static_cast<int>(*n);
    if (c == 'r') row.rate_hz = static_cast<int>(*n);
  }
  if (optind < argc) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("TZ", "CET-1", 1);
  ::tzset();
  std::string dir = (std::filesystem::temp_directory_path() / "gpsclock-row-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("gpsclock_accuracy_row: mkdtemp");
    return 1;
  }
  std::filesystem::current_path(dir);
  ::setenv("XDG_CONFIG_HOME", (std::filesystem::path(dir) / "config").c_str(), 1);
  // Qt wants a private runtime folder; mkdtemp made this one mode 0700.
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 0);

  int status = 1;
  {
    QApplication app(argc, argv);
    // The application ran setlocale(LC_ALL, ""): pin the window's numbers to a decimal point.
    if (std::setlocale(LC_ALL, "en_US.UTF-8") == nullptr) {
      std::fprintf(stderr, "gpsclock_accuracy_row: locale en_US.UTF-8 not generated\n");
    } else if (Result<AccuracyErrors> errors = RunAccuracyRow(row); !errors) {
      std::fprintf(stderr, "gpsclock_accuracy_row: %s: %s\n", RowName(row).c_str(),
                   errors.error().message.c_str());
    } else {
      std::printf("first_update_ms: %.3f\nsettled_ms: %.3f\nupdates: %d\n", errors->first_update_ms,
                  errors->settled_ms, errors->updates);
      status = 0;
    }
  }
  std::error_code ec;
  std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
  std::filesystem::remove_all(dir, ec);
  return status;
}

}  // namespace
}  // namespace gpsclock::testing

int main(int argc, char** argv) { return gpsclock::testing::Run(argc, argv); }
