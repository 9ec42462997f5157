// A stream that never completes a sentence, for the memory figure: lower-case tags with
// CR LF ends, written to a pseudo-terminal linked as COMn at a steady byte rate.
//
// Usage: gpsclock_bench_noise --port N [--rate BYTES_PER_S] [--seconds N]
// Prints the device and the COM name, then feeds until the time is up or it is ended.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "bench_options.h"
#include "pty_link.h"
#include "support/noise.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;
void RequestStop(int) { stop_requested = 1; }

// Well-formed apart from the case of the tags, so only the exact-match rule keeps them.
const std::string kPattern =
    "$gprmc,094512,a,4548.200,n,00911.700,e,012.5,271.3,150608,002.4,e*71\r\n"
    "$gpgga,094512,4548.200,n,00911.700,e,1,08,0.9,120.0,m,47.0,m,,*5b\r\n"
    "$gpgsa,a,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39\r\n"
    "$gpgsv,2,1,08,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45*75\r\n";

constexpr char kUsage[] =
    "usage: %s --port N [--rate BYTES_PER_S] [--seconds N]\n"
    "Feeds lower-case NMEA to a pseudo-terminal linked as COMN at BYTES_PER_S (2000), for N\n"
    "seconds or until ended (0, the default).\n";

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  int rate = 2000;
  double seconds = 0;  // 0: until ended
  using gpsclock::bench::ReadNumber;
  auto take = [&](std::string_view name, const char* value) {
    if (name == "port") return ReadNumber(value, port);
    if (name == "rate") return ReadNumber(value, rate);
    return ReadNumber(value, seconds);
  };
  const auto end =
      gpsclock::bench::ReadOptions(argc, argv, kUsage, {"port", "rate", "seconds"}, take);
  if (end) return *end;
  if (port < 1 || port > 256 || rate < 1 || seconds < 0) {
    return gpsclock::bench::BadUsage(argv[0], kUsage);
  }
  std::signal(SIGTERM, RequestStop);
  std::signal(SIGINT, RequestStop);
  const gpsclock::Result<gpsclock::bench::PtyLink> made =
      gpsclock::bench::MakePtyLink(port, {.nonblocking_master = true});
  if (!made) {
    std::fprintf(stderr, "noise: %s\n", made.error().message.c_str());
    return 1;
  }
  const gpsclock::bench::PtyLink& pty = *made;
  gpsclock::bench::MakeSlaveRaw(pty.device);
  std::printf("%s COM%d\n", pty.device.c_str(), port);
  std::fflush(stdout);

  constexpr int kTicksPerSecond = 20;
  const auto tick = std::chrono::microseconds(1000000 / kTicksPerSecond);
  const std::size_t per_tick = static_cast<std::size_t>(rate / kTicksPerSecond);
  gpsclock::testing::RepeatingText stream(kPattern);
  long long written = 0, dropped = 0;
  const auto start = std::chrono::steady_clock::now();
  auto next = start;
  while (!stop_requested) {
    if (seconds > 0 &&
        std::chrono::steady_clock::now() - start >= std::chrono::duration<double>(seconds))
      break;
    const std::string out = stream.Next(per_tick);
    ssize_t w = ::write(pty.master_fd, out.data(), out.size());
    if (w > 0) written += w;
    if (w < static_cast<ssize_t>(out.size()))
      dropped += static_cast<long long>(out.size()) - (w > 0 ? w : 0);
    // Keep the master side drained of anything the line discipline might send back.
    char sink[256];
    while (::read(pty.master_fd, sink, sizeof sink) > 0) {
    }
    next += tick;
    std::this_thread::sleep_until(next);
  }
  std::fprintf(stderr, "noise: %lld bytes written, %lld not taken by the device\n", written,
               dropped);
  gpsclock::UnlinkPty(pty.link, pty.device);
  ::close(pty.master_fd);
  return 0;
}
