// Benchmarks of the receive spine: DecodeRmc on one sentence, beside a plain reference reading
// of the same sentence (checksum, split on commas, each field into its value); one receive
// cycle per 32-byte
// chunk of a 1 Hz stream, with the buffer holding at most a sentence and with it held at its
// bound by text that never completes; ReplaceAll of ",," by ", ," on a long comma run, which
// must stay linear in the run; and a fresh receiver fed 1 to 8 MB of noise, whose time per
// byte must not grow with the amount.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "clock/fake_clock.h"
#include "clock/history.h"
#include "nmea/rmc.h"
#include "nmea/text.h"
#include "receive/receive_cycle.h"
#include "support/history_measures.h"
#include "support/nmea_sentence.h"
#include "support/noise.h"

namespace gpsclock {
namespace {

constexpr std::size_t kChunk = 32;  // one 33 ms tick at 9600 baud

std::string Nmea(std::string_view body) { return testing::NmeaSentence(body, {.crlf = true}); }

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

// The sentence both decoder figures read.
constexpr std::string_view kExampleRmc =
    "$GPRMC,094512,A,4548.200,N,00911.700,E,012.5,271.3,150608,002.4,E*71";

void BM_DecodeRmc(benchmark::State& state) {
  const std::string sentence(kExampleRmc);
  RmcFix fix;
  for (auto _ : state) {
    DecodeRmc(sentence, fix);
    benchmark::DoNotOptimize(fix);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeRmc);

// The reference for DecodeRmc's figure: the least a reader of the same sentence does, by
// hand. It checks the prefix and the XOR checksum, splits the body on commas and turns each
// field into what RmcFix holds (the time and date as text, the numbers as doubles), with no
// care for a malformed field beyond reading it as 0.
struct ReferenceFix {
  std::string time;  // hh:mm:ss
  std::string date;  // dd.mm.yy
  double latitude = 0, longitude = 0, speed = 0, course = 0, magvar = 0;
  char lat_hemisphere = ' ', lon_hemisphere = ' ';
  bool warning = false;
  bool checksum_ok = false;
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

double Number(std::string_view field) {
  double value = 0;
  std::from_chars(field.data(), field.data() + field.size(), value);
  return value;
}

// ddmm.mmm or dddmm.mmm to decimal degrees.
double Degrees(std::string_view field) {
  const double raw = Number(field);
  const double whole = static_cast<double>(static_cast<int>(raw / 100));
  return whole + (raw - whole * 100) / 60;
}

// "hhmmss" to "hh:mm:ss", or "ddmmyy" to "dd.mm.yy"; empty for anything shorter.
void Pairs(std::string_view field, char separator, std::string& out) {
  out.clear();
  if (field.size() < 6) return;
  out.append(field.substr(0, 2)).push_back(separator);
  out.append(field.substr(2, 2)).push_back(separator);
  out.append(field.substr(4, 2));
}

void DecodeReference(std::string_view sentence, ReferenceFix& fix) {
  fix.checksum_ok = false;
  const std::size_t star = sentence.rfind('*');
  if (sentence.size() < 7 || sentence[0] != '$' || star == std::string_view::npos ||
      star + 3 != sentence.size()) {
    return;
  }
  std::uint8_t sum = 0;
  for (std::size_t i = 1; i < star; ++i) sum ^= static_cast<std::uint8_t>(sentence[i]);
  const int high = HexValue(sentence[star + 1]);
  const int low = HexValue(sentence[star + 2]);
  if (high < 0 || low < 0 || high * 16 + low != sum) return;
  fix.checksum_ok = true;

  std::array<std::string_view, 16> fields{};
  std::size_t count = 0;
  const std::string_view body = sentence.substr(1, star - 1);
  for (std::size_t at = 0; count < fields.size();) {
    const std::size_t comma = body.find(',', at);
    fields[count++] = body.substr(at, comma == std::string_view::npos ? comma : comma - at);
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  if (count < 12 || fields[0].size() != 5 || fields[0].substr(2) != "RMC") return;
  Pairs(fields[1], ':', fix.time);
  fix.warning = fields[2] != "A";
  fix.latitude = Degrees(fields[3]);
  fix.lat_hemisphere = fields[4].empty() ? ' ' : fields[4][0];
  fix.longitude = Degrees(fields[5]);
  fix.lon_hemisphere = fields[6].empty() ? ' ' : fields[6][0];
  fix.speed = Number(fields[7]) * 0.54;
  fix.course = Number(fields[8]);
  Pairs(fields[9], '.', fix.date);
  fix.magvar = Number(fields[10]);
}

void BM_DecodeReference(benchmark::State& state) {
  const std::string sentence(kExampleRmc);
  ReferenceFix fix;
  for (auto _ : state) {
    DecodeReference(sentence, fix);
    benchmark::DoNotOptimize(fix);
  }
  if (!fix.checksum_ok || fix.time != "09:45:12" || fix.date != "15.06.08") {
    state.SkipWithError("the reference reading does not read the sentence");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeReference);

// A stream whose sentences never complete: the same text with LF-only line ends, as a
// receiver set to the wrong line discipline would send it.
std::string WithoutCr(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c != '\r') out.push_back(c);
  }
  return out;
}

// Time per 32-byte chunk at steady state. Arg 0: the normal stream, the buffer holds at
// most a sentence. Arg 1: the buffer is filled to its bound with text that never completes
// and the stream never completes either, so every cycle searches and drops at the bound;
// its cost must stay that of arg 0, not grow with the 64 kB held.
void BM_ReceiveCycle(benchmark::State& state) {
  const bool never_completes = state.range(0) == 1;
  const std::string stream = never_completes ? WithoutCr(OneMinuteStream()) : OneMinuteStream();
  RmcFix fix;
  FakeLocalClock clock;
  clock.SetEpoch(1'700'000'000.25);
  NoHooks hooks;
  Receiver receiver(fix, clock, hooks);
  if (never_completes) {
    const std::string filler = "$gpgsv,lower case,never ends\n";
    while (receiver.Buffer().size() < RxBuffer::kMaxSize - filler.size()) {
      receiver.ReceiveCycle(filler);
    }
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
BENCHMARK(BM_ReceiveCycle)->ArgName("never_completes")->Arg(0)->Arg(1);

void BM_ReplaceAllCommas(benchmark::State& state) {
  const std::string commas(static_cast<std::size_t>(state.range(0)), ',');
  for (auto _ : state) {
    std::string text = commas;
    benchmark::DoNotOptimize(ReplaceAll(text, ",,", ", ,"));
  }
}
// 10,000 commas; 20,000 shows the cost is linear in the run.
BENCHMARK(BM_ReplaceAllCommas)->Arg(10'000)->Arg(20'000);

// N MB of noise through a fresh receiver in 1,024-byte chunks (the direct back end's most
// per tick): the time per byte must not grow with N.
void BM_NoiseFeed(benchmark::State& state) {
  constexpr std::size_t kNoiseChunk = 1024;
  // Noise as a faulty receiver or a wrong baud rate gives it.
  const std::string noise =
      testing::NoiseSource().Next(static_cast<std::size_t>(state.range(0)) << 20);
  FakeLocalClock clock;
  clock.SetEpoch(1'700'000'000.25);
  NoHooks hooks;
  for (auto _ : state) {
    RmcFix fix;
    Receiver receiver(fix, clock, hooks);
    for (std::size_t at = 0; at < noise.size(); at += kNoiseChunk) {
      benchmark::DoNotOptimize(
          receiver.ReceiveCycle(std::string_view(noise).substr(at, kNoiseChunk)));
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(noise.size()));
}
BENCHMARK(BM_NoiseFeed)
    ->ArgName("MB")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond);

// Where the history benchmarks' measures start, on both clocks.
constexpr testing::HistoryStart kHistoryStart{RealtimeInstant{std::chrono::seconds{1'700'000'000}},
                                              MonotonicInstant{std::chrono::seconds{5'000}}};

// The history's drift, which the window Storico's summary asks for each second while open:
// two updates `range(0)` minutes apart, a measure a second before, between and after them.
void BM_HistoryDrift(benchmark::State& state) {
  const testing::HistoryStart& start = kHistoryStart;
  const int seconds = static_cast<int>(state.range(0)) * 60;
  const int last = std::min(seconds + 600, 86'000);
  History history;
  for (int s = 0; s <= last; ++s) {
    const double ms = 1e-3 * s;
    history.AddMeasure(testing::HistoryMeasure(start, std::chrono::seconds{s}, ms), ms);
    if (s == 1 || s == seconds) {
      history.AddUpdate(testing::Outcome(UpdateOutcome::Kind::kSet),
                        start.monotonic + std::chrono::seconds{s});
    }
  }
  if (!history.DriftMsPerHour()) state.SkipWithError("no drift between the updates");
  for (auto _ : state) benchmark::DoNotOptimize(history.DriftMsPerHour());
}
BENCHMARK(BM_HistoryDrift)->ArgName("minutes")->Arg(10)->Arg(60)->Arg(24 * 60 - 20);

// The gaps in the chart's default view, the last ten minutes, which it asks for at each paint:
// `range(0)` minutes of history, a measure a second, ten unusable ones every 1,000 s.
void BM_HistoryGaps(benchmark::State& state) {
  const testing::HistoryStart& start = kHistoryStart;
  const int seconds = static_cast<int>(state.range(0)) * 60;
  History history;
  for (int s = 0; s <= seconds; ++s) {
    history.AddMeasure(testing::HistoryMeasure(start, std::chrono::seconds{s}, 1.0, s % 1000 >= 10),
                       1.0);
  }
  const RealtimeInstant to = start.utc + std::chrono::seconds{seconds};
  for (auto _ : state)
    benchmark::DoNotOptimize(history.Gaps(to - std::chrono::minutes{10}, to, to));
}
BENCHMARK(BM_HistoryGaps)->ArgName("minutes")->Arg(10)->Arg(60)->Arg(24 * 60 - 20);

}  // namespace
}  // namespace gpsclock

// Google Benchmark reads the options (--help lists them); an unknown one ends with status 2,
// as in the other bench programs.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
