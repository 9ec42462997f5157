// Benchmarks of the receive spine: decoding one RMC sentence, one receive cycle per 32-byte
// chunk of a 1 Hz stream (with an empty buffer and with one held near its bound), and the
// repeated replacement the decoder runs on a long comma run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "clock/fake_clock.h"
#include "nmea/rmc.h"
#include "nmea/text.h"
#include "receive/receive_cycle.h"

namespace gpsclock {
namespace {

constexpr std::size_t kChunk = 32;  // one 33 ms tick at 9600 baud

std::string Nmea(std::string_view body) {
  unsigned sum = 0;
  for (const char c : body) sum ^= static_cast<unsigned char>(c);
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", sum);
  return "$" + std::string(body) + "*" + hex + "\r\n";
}

// One minute of a receiver's output: RMC, GGA, GSA and three GSV per second.
std::string OneMinuteStream() {
  std::string out;
  for (int s = 0; s < 60; ++s) {
    char t[8];
    std::snprintf(t, sizeof t, "0945%02d", s);
    out += Nmea(std::string("GPRMC,") + t + ",A,4548.200,N,00911.700,E,012.5,271.3,150608,002.4,E");
    out += Nmea(std::string("GPGGA,") + t + ",4548.200,N,00911.700,E,1,08,0.9,120.0,M,47.0,M,,");
    out += Nmea("GPGSA,A,3,03,04,06,13,16,19,23,,,,,,1.8,0.9,1.5");
    out += Nmea("GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00");
    out += Nmea("GPGSV,3,2,11,14,25,170,00,16,57,208,39,18,67,296,40,19,40,246,00");
    out += Nmea("GPGSV,3,3,11,22,42,067,42,24,14,311,43,27,05,244,00,,,,");
  }
  return out;
}

void BM_DecodeRmc(benchmark::State& state) {
  const std::string sentence =
      "$GPRMC,094512,A,4548.200,N,00911.700,E,012.5,271.3,150608,002.4,E*71";
  RmcFix fix;
  for (auto _ : state) {
    DecodeRmc(sentence, fix);
    benchmark::DoNotOptimize(fix);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeRmc);

// Time per 32-byte chunk. Arg 0: the buffer starts empty; otherwise it starts holding that
// many characters of text that never completes a sentence, to show the cost stays flat.
void BM_ReceiveCycle(benchmark::State& state) {
  const std::string stream = OneMinuteStream();
  RmcFix fix;
  FakeLocalClock clock;
  clock.SetEpoch(1'700'000'000.25);
  NoHooks hooks;
  Receiver receiver(fix, clock, hooks);
  const std::string never_completes = "$gpgsv,lower case never ends";
  for (std::size_t held = 0; held < static_cast<std::size_t>(state.range(0));) {
    const std::size_t n =
        std::min(never_completes.size(), static_cast<std::size_t>(state.range(0)) - held);
    receiver.ReceiveCycle(std::string_view(never_completes).substr(0, n));
    held += n;
  }
  // Warm up to steady state: a minute of the stream.
  for (std::size_t at = 0; at < stream.size(); at += kChunk) {
    receiver.ReceiveCycle(std::string_view(stream).substr(at, kChunk));
  }
  std::size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(receiver.ReceiveCycle(std::string_view(stream).substr(at, kChunk)));
    at += kChunk;
    if (at >= stream.size()) at = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kChunk));
  state.counters["buffer"] = static_cast<double>(receiver.Buffer().size());
}
BENCHMARK(BM_ReceiveCycle)->Arg(0)->Arg(RxBuffer::kMaxSize - 4096);

void BM_ReplaceAllCommas(benchmark::State& state) {
  const std::string commas(10'000, ',');
  for (auto _ : state) {
    std::string text = commas;
    benchmark::DoNotOptimize(ReplaceAll(text, ",,", ", ,"));
  }
}
BENCHMARK(BM_ReplaceAllCommas);

}  // namespace
}  // namespace gpsclock

BENCHMARK_MAIN();
