// gpsclock-sim --jitter-ms: each second's RMC ends its latency plus a further random delay
// late, the delays spread over 0..J and repeat for the same --seed. Read on the terminal
// itself, so what is checked is when the LF arrives, not what the simulator says.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace gpsclock::testing {
namespace {

constexpr double kLatencyMs = 100;
constexpr double kJitterMs = 200;
constexpr int kSeconds = 6;
// Waking the simulator, the pty and this reader add a little; never more than this.
constexpr double kSchedulingSlackMs = 10;

double RealtimeMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The UTC second an RMC line names ("$GPRMC,hhmmss.00,A,...,ddmmyy,..."), or -1.
long long RmcSecond(const std::string& line) {
  std::vector<std::string> f;
  std::size_t at = 0;
  for (std::size_t comma; (comma = line.find(',', at)) != std::string::npos; at = comma + 1) {
    f.push_back(line.substr(at, comma - at));
  }
  if (f.size() < 10 || f[0].find("RMC") == std::string::npos || f[1].size() < 6 ||
      f[9].size() != 6) {
    return -1;
  }
  std::tm tm{};
  tm.tm_hour = std::stoi(f[1].substr(0, 2));
  tm.tm_min = std::stoi(f[1].substr(2, 2));
  tm.tm_sec = std::stoi(f[1].substr(4, 2));
  tm.tm_mday = std::stoi(f[9].substr(0, 2));
  tm.tm_mon = std::stoi(f[9].substr(2, 2)) - 1;
  tm.tm_year = 100 + std::stoi(f[9].substr(4, 2));
  return static_cast<long long>(::timegm(&tm));
}

struct SimRun {
  std::vector<double> said_ms;          // the delays the simulator printed, in order
  std::map<long long, double> said;     // second -> printed delay
  std::map<long long, double> late_ms;  // second -> LF arrival minus the second
};

// Runs the simulator for kSeconds with `seed`, reading its terminal as a receiver would.
SimRun RunSim(int seed) {
  SimRun run;
  const std::string cmd =
      std::string(GPSCLOCK_BIN_DIR "/gpsclock-sim") + " --port 9 --offset-ms 0 --latency-ms " +
      std::to_string(kLatencyMs) + " --jitter-ms " + std::to_string(kJitterMs) + " --seed " +
      std::to_string(seed) + " --seconds " + std::to_string(kSeconds) + " --verbose";
  FILE* out = ::popen(cmd.c_str(), "r");
  if (out == nullptr) {
    ADD_FAILURE() << "cannot start " << cmd;
    return run;
  }
  char buf[512];
  std::string device;
  while (device.empty() && std::fgets(buf, sizeof buf, out) != nullptr) {
    const std::string line(buf);
    if (line.rfind("device: ", 0) == 0) device = line.substr(8, line.size() - 9);
  }
  const int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(fd, 0) << "cannot open the terminal '" << device << "'";
  std::string pending;
  const double until = RealtimeMs() + (kSeconds + 2) * 1000.0;
  while (fd >= 0 && RealtimeMs() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char chunk[256];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    const double now = RealtimeMs();
    if (n <= 0) break;  // the simulator ended and hung the line up
    pending.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
      const long long second = RmcSecond(pending.substr(0, end));
      if (second >= 0) run.late_ms[second] = now - static_cast<double>(second) * 1e3;
      pending.erase(0, end + 2);
    }
  }
  if (fd >= 0) ::close(fd);
  while (std::fgets(buf, sizeof buf, out) != nullptr) {
    const std::string line(buf);
    const std::size_t tag = line.find(" jitter ");
    if (line.rfind("sent ", 0) != 0 || tag == std::string::npos) continue;
    const double ms = std::stod(line.substr(tag + 8));
    run.said_ms.push_back(ms);
    run.said[RmcSecond(line.substr(5, tag - 5))] = ms;
  }
  EXPECT_EQ(::pclose(out), 0);
  return run;
}

TEST(SimJitter, EachRmcEndsItsLatencyPlusADelayOfUpToJLate) {
  ScopedTempDir dir;
  dir.UseAsConfigHome();
  const SimRun run = RunSim(7);
  ASSERT_EQ(run.said_ms.size(), static_cast<std::size_t>(kSeconds));
  // The first RMC may have waited in the terminal before this reader opened it: it is
  // left out, and the others all arrive.
  std::map<long long, double> arrived = run.late_ms;
  if (!arrived.empty()) arrived.erase(arrived.begin());
  ASSERT_GE(arrived.size(), static_cast<std::size_t>(kSeconds - 2));
  for (const auto& [second, late] : arrived) {
    SCOPED_TRACE("second " + std::to_string(second));
    ASSERT_TRUE(run.said.count(second));
    const double jitter = run.said.at(second);
    EXPECT_GE(jitter, 0);
    EXPECT_LT(jitter, kJitterMs);
    // The LF leaves when the printed delay says; arrival can only be a little later.
    EXPECT_GE(late, kLatencyMs + jitter - 1);
    EXPECT_LE(late, kLatencyMs + jitter + kSchedulingSlackMs);
  }
  // Spread over the range, not one fixed extra delay.
  const auto [lo, hi] = std::minmax_element(run.said_ms.begin(), run.said_ms.end());
  EXPECT_GT(*hi - *lo, kJitterMs / 4);
}

TEST(SimJitter, TheSameSeedGivesTheSameDelaysAndAnotherSeedOthers) {
  ScopedTempDir dir;
  dir.UseAsConfigHome();
  const SimRun a = RunSim(11);
  const SimRun b = RunSim(11);
  const SimRun c = RunSim(12);
  ASSERT_EQ(a.said_ms.size(), static_cast<std::size_t>(kSeconds));
  EXPECT_EQ(a.said_ms, b.said_ms);
  EXPECT_NE(a.said_ms, c.said_ms);
}

}  // namespace
}  // namespace gpsclock::testing
