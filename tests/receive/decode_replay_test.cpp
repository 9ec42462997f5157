// Replays NMEA logs: the logs of tests/data through the built gpsclock-decode, compared with
// the expected output beside them, and the real receiver logs through the cycle in process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "clock/local_clock.h"
#include "receive/receive_cycle.h"
#include "support/nmea_sentence.h"
#include "support/test_env.h"

namespace gpsclock {
namespace {

namespace fs = std::filesystem;

using testing::ReadFile;
using testing::WithCrLf;

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

ToolRun RunDecode(const std::string& args) {
  testing::ScopedTempDir dir;
  const fs::path out = dir.path() / "out";
  const fs::path err = dir.path() / "err";
  const std::string command = std::string(GPSCLOCK_BIN_DIR) + "/gpsclock-decode " + args + " >" +
                              out.string() + " 2>" + err.string();
  const int raw = std::system(command.c_str());
  ToolRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  return run;
}

std::vector<fs::path> Logs(const fs::path& folder, const std::string& ext) {
  std::vector<fs::path> logs;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ext) logs.push_back(entry.path());
  }
  std::sort(logs.begin(), logs.end());
  return logs;
}

// name.nmea is compared with name.chunkN.jsonl where the chunk size changes what the cycle
// takes, otherwise with name.jsonl.
TEST(DecodeReplayTest, OwnLogsGiveTheExpectedOutput) {
  const std::vector<fs::path> logs = Logs(GPSCLOCK_TEST_DATA, ".nmea");
  ASSERT_FALSE(logs.empty());
  for (const fs::path& log : logs) {
    for (const int chunk : {1, 7, 32, 1024}) {
      SCOPED_TRACE(log.filename().string() + " --chunk " + std::to_string(chunk));
      fs::path expected = log;
      expected.replace_extension(".chunk" + std::to_string(chunk) + ".jsonl");
      if (!fs::exists(expected)) expected = fs::path(log).replace_extension(".jsonl");
      ASSERT_TRUE(fs::exists(expected)) << expected;
      const ToolRun run = RunDecode("--chunk " + std::to_string(chunk) + " '" + log.string() + "'");
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.out, ReadFile(expected));
    }
  }
}

TEST(DecodeReplayTest, ReadsStandardInputWithTheDefaultChunk) {
  const fs::path log = fs::path(GPSCLOCK_TEST_DATA) / "basic.nmea";
  const ToolRun run = RunDecode("< '" + log.string() + "'");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, ReadFile(fs::path(log).replace_extension(".jsonl")));
}

TEST(DecodeReplayTest, CommandLine) {
  struct Row {
    const char* args;
    int status;
  };
  const Row rows[] = {
      {"--chunk 0", 2},  {"--chunk x", 2},     {"--chunk", 2},
      {"--chunk -3", 2}, {"--bogus", 2},       {"/nonexistent/file.nmea", 2},
      {"/", 2},          {"a.nmea b.nmea", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    const ToolRun run = RunDecode(std::string(row.args) + " </dev/null");
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.out, "");
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
  }
  const ToolRun help = RunDecode("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--chunk N"), std::string::npos);
}

std::vector<RmcFix> Replay(std::string_view stream, std::size_t chunk) {
  RmcFix fix;
  SystemLocalClock clock;
  NoHooks hooks;
  Receiver receiver(fix, clock, hooks);
  std::vector<RmcFix> taken;
  CycleReport report;
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    report = receiver.ReceiveCycle(stream.substr(at, chunk));
    if (report.took_rmc) taken.push_back(fix);
  }
  do {
    report = receiver.ReceiveCycle({});
    if (report.took_rmc) taken.push_back(fix);
  } while (report.TookAnything());
  return taken;
}

auto Fields(const RmcFix& f) {
  return std::tie(f.Sentence, f.GpsTime, f.RecWarn, f.Latitude, f.LatHemisphere, f.Longitude,
                  f.LonHemisphere, f.Speed, f.Course, f.DateText, f.MagDec, f.ChecksumOk);
}

// Chunks no longer than a sentence complete at most one sentence per cycle, so the cycle
// must take every "$GPRMC" line whatever the chunk size.
TEST(DecodeReplayTest, RealLogsDecodeTheSameForEveryChunkSize) {
  const fs::path folder = GPSCLOCK_SHARED_DATA;
  if (!fs::is_directory(folder)) GTEST_SKIP() << "no real logs at " << folder;
  const std::regex clock_time("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]");
  for (const fs::path& log : Logs(folder, ".log")) {
    SCOPED_TRACE(log.filename().string());
    // A serial receiver sends CR LF; the stored logs may have lost the CR.
    const std::string stream = WithCrLf(ReadFile(log));
    std::size_t rmc_lines = 0;
    for (std::size_t at = stream.find("$GPRMC"); at != std::string::npos;
         at = stream.find("$GPRMC", at + 1)) {
      ++rmc_lines;
    }
    const std::vector<RmcFix> reference = Replay(stream, 1);
    EXPECT_EQ(reference.size(), rmc_lines);
    std::size_t accepted = 0;
    for (const RmcFix& fix : reference) {
      EXPECT_TRUE(fix.Sentence.starts_with("$GPRMC")) << fix.Sentence;
      if (!fix.ChecksumOk) continue;
      ++accepted;
      EXPECT_TRUE(std::regex_match(fix.GpsTime, clock_time)) << fix.Sentence;
      EXPECT_LE(fix.Latitude, 90.0);
      EXPECT_LE(fix.Longitude, 180.0);
    }
    EXPECT_GT(accepted, 0u);
    for (const std::size_t chunk : {7u, 32u}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      const std::vector<RmcFix> again = Replay(stream, chunk);
      ASSERT_EQ(again.size(), reference.size());
      for (std::size_t i = 0; i < again.size(); ++i) {
        EXPECT_TRUE(Fields(again[i]) == Fields(reference[i])) << reference[i].Sentence;
      }
    }
  }
}

}  // namespace
}  // namespace gpsclock
