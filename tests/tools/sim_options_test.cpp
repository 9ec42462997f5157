// gpsclock-sim's command line as ReadSimOptions reads it: each option's values, abbreviations
// and "--name=value", --help and --version ending the reading, and every refusal with the line
// the program prints after "gpsclock-sim: ".
#include "tools/sim_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gpsclock {
namespace {

Result<SimOptions> Read(std::vector<std::string> args) {
  args.insert(args.begin(), "gpsclock-sim");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return ReadSimOptions(static_cast<int>(args.size()), argv.data());
}

TEST(SimOptionsTest, ReadsEachOption) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    SimOptions expected;
  };
  const std::vector<Row> rows = {
      {"no options: COM5, in step, 100 ms late, 1 Hz at 9600 baud", {}, {}},
      {"the receiver's clock and its delays",
       {"--port", "256", "--offset-ms", "-700.5", "--latency-ms", "250", "--jitter-ms", "500",
        "--seed", "18446744073709551615"},
       {.port = 256,
        .offset_ms = -700.5,
        .latency_ms = 250,
        .jitter_ms = 500,
        .seed = 18446744073709551615ULL}},
      {"status, talker, seconds, verbose",
       {"--status", "V", "--talker", "GN", "--seconds", "0.5", "--verbose"},
       {.status = 'V', .talker = "GN", .seconds = 0.5, .verbose = true}},
      {"a log's bursts, with its kinds, start and speed",
       {"--burst-from", "r.log", "--only", "RMC,GSA", "--start-ms", "999.9", "--baud", "38400"},
       {.burst_from = "r.log", .start_ms = 999.9, .baud = 38400, .only = {"RMC", "GSA"}}},
      {"a replay, paced as a USB receiver",
       {"--replay", "x.nmea", "--pacing", "usb"},
       {.replay = "x.nmea", .pacing = Pacing::kUsb}},
      {"25 fixes a second at 115200 baud, as a 16550",
       {"--rate-hz", "25", "--baud", "115200", "--pacing", "uart14"},
       {.baud = 115200, .rate_hz = 25, .pacing = Pacing::kUart14}},
      {"10 fixes a second, an RMC alone each, at 9600 baud",
       {"--rate-hz", "10", "--only", "RMC"},
       {.rate_hz = 10, .only = {"RMC"}}},
      {"the slowest and the fastest line", {"--baud", "4000000"}, {.baud = 4000000}},
      {"--rate-hz 1 is given, not the default", {"--rate-hz", "1"}, {.rate_hz = 1}},
      {"--name=value and an abbreviation",
       {"--port=7", "--lat", "30"},
       {.port = 7, .latency_ms = 30}},
      {"the last of a repeated option", {"--port", "6", "--port", "9"}, {.port = 9}},
      {"--help stops the reading", {"--help", "--port", "0", "stray"}, {.help = true}},
      {"--version stops it as well",
       {"--seconds", "3", "--version", "--rate-hz", "7"},
       {.seconds = 3, .version = true}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Result<SimOptions> read = Read(row.args);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_TRUE(*read == row.expected);
    EXPECT_EQ(read->RateHz(), row.expected.rate_hz.value_or(1));
  }
}

TEST(SimOptionsTest, RefusesWithTheLineItPrints) {
  struct Row {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Row> rows = {
      {{"--port", "0"}, "bad --port '0' (see --help)"},
      {{"--port", "05"}, "bad --port '05' (see --help)"},
      {{"--port", "257"}, "bad --port '257' (see --help)"},
      {{"--offset-ms", "nan"}, "bad --offset-ms 'nan' (see --help)"},
      {{"--offset-ms", "1e400"}, "bad --offset-ms '1e400' (see --help)"},
      {{"--latency-ms", "10ms"}, "bad --latency-ms '10ms' (see --help)"},
      {{"--jitter-ms", "-1"}, "bad --jitter-ms '-1' (see --help)"},
      {{"--jitter-ms", "500.1"}, "bad --jitter-ms '500.1' (see --help)"},
      {{"--seed", "-1"}, "bad --seed '-1' (see --help)"},
      {{"--seed", "18446744073709551616"}, "bad --seed '18446744073709551616' (see --help)"},
      {{"--status", "a"}, "bad --status 'a' (see --help)"},
      {{"--talker", "GL"}, "bad --talker 'GL' (see --help)"},
      {{"--seconds", "0"}, "bad --seconds '0' (see --help)"},
      {{"--start-ms", "1000"}, "bad --start-ms '1000' (see --help)"},
      {{"--baud", "299"}, "bad --baud '299' (see --help)"},
      {{"--baud", "9600.5"}, "bad --baud '9600.5' (see --help)"},
      {{"--baud", "4000001"}, "bad --baud '4000001' (see --help)"},
      {{"--only", "rmc"}, "bad --only 'rmc' (see --help)"},
      {{"--rate-hz", "7"}, "bad --rate-hz '7': it is one of 1, 5, 10, 20, 25"},
      {{"--rate-hz", "10.0"}, "bad --rate-hz '10.0': it is one of 1, 5, 10, 20, 25"},
      {{"--pacing", "USB"}, "bad --pacing 'USB': it is one of bytes8, uart14, usb"},
      {{"--nosuch"}, "see --help"},
      {{"--port"}, "see --help"},
      {{"stray", "--port", "6"}, "bad argument 'stray' (see --help)"},
      // Together: a rate is for the simulator's own fixes, and they must fit on the line.
      {{"--rate-hz", "1", "--replay", "x.nmea"},
       "--rate-hz sets how often it makes its own sentences; a log sent with --replay brings "
       "its own fixes"},
      {{"--rate-hz", "10", "--burst-from", "r.log", "--baud", "115200"},
       "--rate-hz sets how often it makes its own sentences; a log sent with --burst-from "
       "brings its own fixes"},
      {{"--rate-hz", "20"},
       "a fix's 404 bytes take 420.8 ms of the line at 9600 baud, more than the 50 ms between "
       "fixes at 20 a second: try --baud 115200"},
      {{"--rate-hz", "25", "--baud", "115200", "--jitter-ms", "10"},
       "a fix's 404 bytes take 35.1 ms of the line at 115200 baud and 10 ms of --jitter-ms, "
       "more than the 40 ms between fixes at 25 a second: try a higher --baud, a lower "
       "--rate-hz or a smaller --jitter-ms"},
      {{"--rate-hz", "20", "--only", "RMC,GGA"},
       "a fix's 147 bytes take 153.1 ms of the line at 9600 baud, more than the 50 ms between "
       "fixes at 20 a second: try --baud 115200"},
      {{"--only", "GGA,GSV"},
       "--only for the simulator's own fixes keeps RMC: each fix is timed by it"},
      {{"--jitter-ms", "600"}, "bad --jitter-ms '600' (see --help)"},
      {{"--jitter-ms", "500", "--baud", "4800"},
       "a fix's 404 bytes take 841.7 ms of the line at 4800 baud and 500 ms of --jitter-ms, "
       "more than the 1000 ms between fixes at 1 a second: try --baud 115200"},
  };
  for (const Row& row : rows) {
    std::string args;
    for (const std::string& arg : row.args) args += " " + arg;
    SCOPED_TRACE(args);
    const Result<SimOptions> read = Read(row.args);
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().Is(Errc::kBadValue));
    EXPECT_EQ(read.error().message, row.says);
  }
}

}  // namespace
}  // namespace gpsclock
