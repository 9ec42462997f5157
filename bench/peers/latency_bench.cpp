// Latency from the pseudo-terminal to the receive cycle: a writer thread sends RMC sentences
// at random phases and notes CLOCK_REALTIME right after writing each final LF; the real back
// end (the serial control or the direct port) hands what it reads to a Receiver whose local
// clock notes CLOCK_REALTIME at each sample. Each sentence is paired with the sample of the
// cycle that took it. The real clock is read on both sides and never set.
//
// The back end "floor" is this machine's limit: no Qt and no cycle, a second thread that
// blocks in poll on the device and notes CLOCK_REALTIME as each read returns a line's LF.
//
// Usage: gpsclock_bench_latency --backend event|direct|floor [--count N] [--port N]
// Prints latency_<backend>_p50_ms and latency_<backend>_p99_ms; with GPSCLOCK_BENCH_TRACE
// set, also each sentence's latency on standard error.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_options.h"
#include "pty_link.h"
#include "receive/receive_cycle.h"
#include "serial/direct_port.h"
#include "serial/mscomm.h"
#include "support/nmea_sentence.h"

namespace gpsclock::bench {
namespace {

// The local clock of the cycle, noting the reading each sample takes.
class RecordingClock final : public LocalClock {
 public:
  RealtimeInstant Now() const override {
    const RealtimeInstant t = system_.Now();
    last_ns_ = t.time_since_epoch().count();
    ++readings_;
    return t;
  }
  MonotonicInstant Monotonic() const override { return system_.Monotonic(); }
  SystemLocalClock system_;
  // Now() is const in the interface; the notes are the bench's, not the clock's state.
  mutable long long last_ns_ = 0;
  mutable int readings_ = 0;
};

class CountingHooks final : public CycleHooks {
 public:
  bool ClockCheck(const ClockSample&) override {
    ++valid_fixes;
    return true;
  }
  bool CVisualizza() const override { return false; }
  void RefreshDisplay() override {}
  int valid_fixes = 0;
};

// One sentence per index, told apart by its time field (index seconds after midnight).
std::string Sentence(int index) {
  char body[128];
  std::snprintf(body, sizeof body,
                "GPRMC,%02d%02d%02d,A,4548.200,N,00911.700,E,012.5,271.3,221226,,",
                index / 3600 % 24, index / 60 % 60, index % 60);
  return testing::NmeaSentence(body);
}

constexpr char kUsage[] =
    "usage: %s --backend event|direct|floor [--count N] [--port N]\n"
    "Sends N (1000) RMC sentences to a pseudo-terminal linked as COMN (41) and prints the\n"
    "median and 99th percentile of their latency to the receive cycle through the back end.\n";

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Nearest rank.
  std::size_t rank = static_cast<std::size_t>(std::ceil(p / 100.0 * v.size()));
  return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

int Main(int argc, char** argv) {
  std::string backend = "event";
  int count = 1000;
  int port = 41;
  auto take = [&](std::string_view name, const char* value) {
    if (name == "backend") {
      backend = value;
      return backend == "event" || backend == "direct" || backend == "floor";
    }
    if (name == "count") return ReadNumber(value, count) && count >= 1;
    return ReadNumber(value, port);
  };
  if (const auto end = ReadOptions(argc, argv, kUsage, {"backend", "count", "port"}, take)) {
    return *end;
  }

  QCoreApplication app(argc, argv);
  std::string home = UseTempConfigHome("gpsclock-bench-latency");
  const Result<PtyLink> made = MakePtyLink(port);
  if (!made) {
    std::fprintf(stderr, "latency: %s\n", made.error().message.c_str());
    return 1;
  }
  const PtyLink& pty = *made;

  RmcFix fix;
  RecordingClock clock;
  CountingHooks hooks;
  Receiver receiver(fix, clock, hooks);

  std::map<std::string, int> index_of;
  std::vector<std::string> sentences;
  for (int i = 0; i < count; ++i) {
    sentences.push_back(Sentence(i));
    index_of[sentences.back()] = i;
  }
  std::vector<long long> sample_ns(count, 0);
  int extra_takes = 0;
  auto cycle = [&](std::string_view chunk) {
    CycleReport report = receiver.ReceiveCycle(chunk);
    if (!report.took_rmc) return;
    auto it = index_of.find(receiver.Fix().Sentence);
    if (it == index_of.end() || sample_ns[it->second] != 0) {
      ++extra_takes;
      return;
    }
    sample_ns[it->second] = clock.last_ns_;
  };

  std::unique_ptr<MSComm> comm;
  std::unique_ptr<DirectPort> direct;
  std::thread floor_reader;
  std::atomic<bool> floor_stop{false};
  int floor_fd = -1;
  if (backend == "floor") {
    floor_fd = ::open(pty.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    if (floor_fd < 0 || ::tcgetattr(floor_fd, &t) != 0) {
      std::fprintf(stderr, "latency: cannot open %s\n", pty.device.c_str());
      return 1;
    }
    ::cfmakeraw(&t);
    ::tcsetattr(floor_fd, TCSANOW, &t);
    floor_reader = std::thread([&] {
      std::string line;
      char block[1024];
      while (!floor_stop) {
        pollfd pfd{floor_fd, POLLIN, 0};
        if (::poll(&pfd, 1, 50) <= 0) continue;
        ssize_t n = ::read(floor_fd, block, sizeof block);
        const long long now = RealtimeNanos();
        for (ssize_t k = 0; k < n; ++k) {
          if (block[k] != '\n') {
            line += block[k];
            continue;
          }
          if (!line.empty() && line.back() == '\r') line.pop_back();
          auto it = index_of.find(line);
          if (it != index_of.end()) sample_ns[it->second] = now;
          line.clear();
        }
      }
    });
  } else if (backend == "event") {
    comm = std::make_unique<MSComm>();
    comm->SetCommPort(static_cast<std::int16_t>(port));
    comm->SetSettings(QStringLiteral("9600,n,8,1"));
    comm->SetRThreshold(1);
    QObject::connect(comm.get(), &MSComm::OnComm, [&] {
      if (comm->CommEvent() == MSComm::kEventReceive) cycle(comm->Input());
    });
    const Status opened = comm->SetPortOpen(true);
    if (!opened) {
      std::fprintf(stderr, "latency: serial control did not open COM%d: %s\n", port,
                   opened.error().message.c_str());
      return 1;
    }
  } else {
    direct = std::make_unique<DirectPort>(cycle);
    const Status opened = direct->OpenSerialPort(std::to_string(port));
    if (!opened) {
      std::fprintf(stderr, "latency: direct port did not open COM%d: %s\n", port,
                   opened.error().message.c_str());
      return 1;
    }
  }

  // Written by the writer thread, read after it has ended.
  std::vector<long long> written_ns(count, 0);
  std::atomic<bool> write_failed{false};
  std::thread writer([&] {
    std::mt19937 rng(20261222u);
    // Gaps spread over two poll periods so a sentence ends at any phase of the 33 ms tick,
    // and never shorter than two periods: a cycle takes one "$GPRMC" sentence, so two in
    // one tick's chunk would queue the second behind the first, which a 1 Hz receiver
    // never does.
    std::uniform_int_distribution<int> gap_us(70000, 136000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < count && !write_failed; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(gap_us(rng)));
      std::string head = sentences[i] + "\r";
      if (::write(pty.master_fd, head.data(), head.size()) != static_cast<ssize_t>(head.size())) {
        write_failed = true;
        break;
      }
      // The LF follows the CR by one character time at 9600 baud.
      std::this_thread::sleep_for(std::chrono::microseconds(1042));
      if (::write(pty.master_fd, "\n", 1) != 1) {
        write_failed = true;
        break;
      }
      written_ns[i] = RealtimeNanos();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
  });
  app.exec();
  writer.join();
  floor_stop = true;
  if (floor_reader.joinable()) floor_reader.join();
  if (floor_fd >= 0) ::close(floor_fd);
  if (comm) (void)comm->SetPortOpen(false);
  if (direct) direct->Close();
  ::close(pty.master_fd);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);

  std::vector<double> latency_ms;
  int missed = 0;
  for (int i = 0; i < count; ++i) {
    if (written_ns[i] == 0 || sample_ns[i] == 0) {
      ++missed;
      continue;
    }
    latency_ms.push_back(static_cast<double>(sample_ns[i] - written_ns[i]) / 1e6);
    if (std::getenv("GPSCLOCK_BENCH_TRACE"))
      std::fprintf(stderr, "%d %.3f\n", i, latency_ms.back());
  }
  std::fprintf(stderr,
               "latency %s: %zu of %d sentences paired, %d missed, %d unpaired takes, %d valid "
               "fixes, %d clock readings, min %.3f ms, max %.3f ms%s\n",
               backend.c_str(), latency_ms.size(), count, missed, extra_takes, hooks.valid_fixes,
               clock.readings_,
               latency_ms.empty() ? 0 : *std::min_element(latency_ms.begin(), latency_ms.end()),
               latency_ms.empty() ? 0 : *std::max_element(latency_ms.begin(), latency_ms.end()),
               write_failed ? ", a write failed" : "");
  if (latency_ms.empty()) return 1;
  std::printf("latency_%s_p50_ms: %.3f ms\n", backend.c_str(), Percentile(latency_ms, 50));
  std::printf("latency_%s_p99_ms: %.3f ms\n", backend.c_str(), Percentile(latency_ms, 99));
  return missed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace gpsclock::bench

int main(int argc, char** argv) { return gpsclock::bench::Main(argc, argv); }
