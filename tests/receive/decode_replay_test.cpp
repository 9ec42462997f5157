// Replays NMEA logs through the built gpsclock-decode: the logs of tests/data against the
// expected output beside them, and the real receiver logs of the shared folder (read in
// place, never copied) against their goldens in tests/data/real, which hold each sentence's
// line and hash instead of its text. scripts/regen-goldens.sh rebuilds both.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace gpsclock {
namespace {

namespace fs = std::filesystem;

using testing::ReadFile;

// The whole stderr text, final newline included: the tests compare it byte for byte, so a change
// in the tool's wording has to be made here too.
constexpr const char* kLoneLfHint =
    "gpsclock-decode: lines ended by LF alone: receivers send CR LF; --lf turns a lone LF into "
    "CR LF\n";

// How the goldens of the real logs are made (scripts/regen-goldens.sh uses the same).
constexpr const char* kRealLogOptions = "--lf --skip-comments --sentence-ref";

// What one run of the tool left behind. The status stays -1 unless the command exited normally, so
// an abnormal end matches neither the 0 nor the 2 the tests expect.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Pastes `args` unquoted into a shell command, so callers can pass redirections such as "< file"
// as well as options; paths therefore have to go through Quoted(). Each run writes into a
// temporary directory of its own, and both streams are read back whole.
ToolRun RunDecode(const std::string& args) {
  testing::ScopedTempDir dir;
  const fs::path out = dir.path() / "out";
  const fs::path err = dir.path() / "err";
  const std::string command = std::string(GPSCLOCK_BIN_DIR) + "/gpsclock-decode " + args + " >" +
                              out.string() + " 2>" + err.string();
  const int raw = std::system(command.c_str());
  ToolRun run;
  // std::system gives a wait status, not an exit code: on Linux an exit with 2 arrives as 512, and
  // WEXITSTATUS turns it back into 2.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  return run;
}

// Single quotes keep spaces and shell characters in the path literal; the path itself must not
// contain a single quote.
std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Looks in `folder` itself, not below it, so the goldens in tests/data/real stay out of a listing
// of tests/data. `ext` includes the dot. The sort is needed because directory order is
// unspecified. A folder that does not exist throws.
std::vector<fs::path> Logs(const fs::path& folder, const std::string& ext) {
  std::vector<fs::path> logs;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ext) logs.push_back(entry.path());
  }
  std::sort(logs.begin(), logs.end());
  return logs;
}

// True if some LF has no CR right before it: in "a\r\nb\n" the LF at 2 follows a CR, the one at 4
// follows 'b'. An LF at position 0 counts as lone, and testing for it first keeps at - 1 from
// wrapping.
bool HasLoneLf(const std::string& text) {
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    if (at == 0 || text[at - 1] != '\r') return true;
  }
  return false;
}

// One JSON value per line. Empty text gives no entries and the final newline adds none; a blank or
// malformed line throws, which fails the calling test.
std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// name.nmea is compared with name.chunkN.jsonl where the chunk size changes what the cycle
// takes, otherwise with name.jsonl.
TEST(DecodeReplayTest, OwnLogsGiveTheExpectedOutput) {
  const std::vector<fs::path> logs = Logs(GPSCLOCK_TEST_DATA, ".nmea");
  ASSERT_FALSE(logs.empty());
  for (const fs::path& log : logs) {
    // The log itself decides whether the hint is due, so a log with lone LFs can be added without
    // listing it here.
    const std::string err = HasLoneLf(ReadFile(log)) ? kLoneLfHint : "";
    for (const int chunk : {1, 7, 32, 1024}) {
      SCOPED_TRACE(log.filename().string() + " --chunk " + std::to_string(chunk));
      fs::path expected = log;
      // Swaps the last extension: burst.nmea becomes burst.chunk7.jsonl for chunk 7.
      expected.replace_extension(".chunk" + std::to_string(chunk) + ".jsonl");
      // Starts again from `log`, since replacing the extension of burst.chunk7.jsonl would drop
      // only ".jsonl" and give the same name back.
      if (!fs::exists(expected)) expected = fs::path(log).replace_extension(".jsonl");
      ASSERT_TRUE(fs::exists(expected)) << expected;
      const ToolRun run = RunDecode("--chunk " + std::to_string(chunk) + " " + Quoted(log));
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, err);
      EXPECT_EQ(run.out, ReadFile(expected));
    }
  }
}

TEST(DecodeReplayTest, ReadsStandardInputWithTheDefaultChunk) {
  const fs::path log = fs::path(GPSCLOCK_TEST_DATA) / "basic.nmea";
  const ToolRun run = RunDecode("< " + Quoted(log));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, ReadFile(fs::path(log).replace_extension(".jsonl")));
  // "-" as the file name has to mean standard input too.
  EXPECT_EQ(RunDecode("- < " + Quoted(log)).out, run.out);
}

TEST(DecodeReplayTest, CommandLine) {
  const char* const refused[] = {
      "--chunk 0",
      "--chunk x",
      "--chunk",
      "-c",
      "--chunk -3",
      "--bogus",
      "-x",
      "--lf=yes",
      "--help=1",
      "/",
      "/nonexistent/file.nmea",
      "a.nmea b",
      "--lf - one",
      "-- --chunk2",
      "--chunk=",
  };
  for (const char* args : refused) {
    SCOPED_TRACE(args);
    const ToolRun run = RunDecode(std::string(args) + " </dev/null");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_TRUE(std::all_of(run.err.begin(), run.err.end() - 1, [](char c) {
      return std::isprint(static_cast<unsigned char>(c));
    })) << run.err;
  }
  for (const char* help : {"--help", "-h", "--chunk 3 --help"}) {
    SCOPED_TRACE(help);
    const ToolRun run = RunDecode(help);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("--chunk N"), std::string::npos);
    EXPECT_NE(run.out.find("--lf"), std::string::npos);
  }
  for (const char* version : {"--version", "-V"}) {
    const ToolRun run = RunDecode(version);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(std::regex_match(run.out, std::regex("gpsclock-decode [0-9]+\\.[0-9]+\n")))
        << run.out;
  }
  // Short and long forms and an option after the file read the same. The log's sentences
  // are followed by more text than the receive buffer holds: one chunk of it all drops them
  // before the cycle looks, one byte a cycle takes each, so the chunk is seen to be honoured.
  testing::ScopedTempDir dir;
  const fs::path log = dir.path() / "burst-then-noise.nmea";
  {
    std::ofstream(log, std::ios::binary) << ReadFile(fs::path(GPSCLOCK_TEST_DATA) / "burst.nmea")
                                         << std::string(70000, 'x') << "\r\n";
  }
  const std::string expected = RunDecode("--chunk 131072 " + Quoted(log)).out;
  EXPECT_EQ(expected, "");
  EXPECT_EQ(RunDecode("--chunk 1 " + Quoted(log)).out,
            ReadFile(fs::path(GPSCLOCK_TEST_DATA) / "burst.jsonl"));
  EXPECT_EQ(RunDecode("-c 131072 " + Quoted(log)).out, expected);
  EXPECT_EQ(RunDecode("--chunk=131072 " + Quoted(log)).out, expected);
  EXPECT_EQ(RunDecode(Quoted(log) + " -c131072").out, expected);
}

// Sentences ended by LF alone are never taken; the tool says why once, and --lf reads them.
TEST(DecodeReplayTest, LoneLfIsNamedOnceAndLfMakesItCrLf) {
  testing::ScopedTempDir dir;
  const fs::path crlf = fs::path(GPSCLOCK_TEST_DATA) / "basic.nmea";
  std::string text = ReadFile(crlf);
  // The expected output belongs to a pure CR LF log, and the last case below relies on its single
  // added line being the only lone LF.
  ASSERT_FALSE(HasLoneLf(text));
  std::string lf_only;
  for (const char c : text) {
    if (c != '\r') lf_only.push_back(c);
  }
  // The unnamed stream that writes this file is destroyed at the end of its statement, so the data
  // is on disk before the tool opens it.
  const fs::path lf = dir.path() / "lf.nmea";
  { std::ofstream(lf, std::ios::binary) << lf_only; }
  const ToolRun plain = RunDecode(Quoted(lf));
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, kLoneLfHint);
  EXPECT_EQ(plain.out, "");
  const std::string expected = ReadFile(fs::path(crlf).replace_extension(".jsonl"));
  // The CR LF file must come through --lf unchanged: a CR added before every LF, paired or not,
  // would alter it.
  for (const fs::path& input : {lf, crlf}) {
    SCOPED_TRACE(input);
    const ToolRun converted = RunDecode("--lf " + Quoted(input));
    EXPECT_EQ(converted.status, 0);
    EXPECT_EQ(converted.err, "");
    EXPECT_EQ(converted.out, expected);
  }
  // One lone LF among CR LF lines is enough for the hint.
  const fs::path one = dir.path() / "one.nmea";
  { std::ofstream(one, std::ios::binary) << text << "$GPGSV,1\n" << text; }
  EXPECT_EQ(RunDecode(Quoted(one)).err, kLoneLfHint);
}

// A comment line of a stored log names "$GPRMC" but is no sentence: --skip-comments leaves
// it out and keeps the line numbers; --sentence-ref gives each sentence's line and a hash
// that tells different sentences apart.
TEST(DecodeReplayTest, SkipCommentsAndSentenceRefs) {
  testing::ScopedTempDir dir;
  // The two sentences differ only in talker and checksum: 'P' ^ 'N' is 0x1E, and 0x71 ^ 0x1E is
  // 0x6F.
  const std::string rmc_a =
      "$GPRMC,094512,A,4548.200,N,00911.700,E,012.5,271.3,150608,002.4,E*71\r\n";
  const std::string rmc_b =
      "$GNRMC,094512,A,4548.200,N,00911.700,E,012.5,271.3,150608,002.4,E*6F\r\n";
  const fs::path log = dir.path() / "log.nmea";
  {
    std::ofstream(log, std::ios::binary) << "# Name: a receiver that sends $GPRMC\r\n"
                                         << rmc_a << "#$GPRMC,in a comment*00\r\n"
                                         << "\r\n"
                                         << rmc_b << " " << rmc_a;
  }
  // Without the option the two tags inside comment lines give records as well: 2 + 3 sentences.
  EXPECT_EQ(JsonLines(RunDecode(Quoted(log)).out).size(), 5u);
  const std::vector<nlohmann::json> plain =
      JsonLines(RunDecode("--skip-comments " + Quoted(log)).out);
  const std::vector<nlohmann::json> refs =
      JsonLines(RunDecode("--skip-comments --sentence-ref " + Quoted(log)).out);
  ASSERT_EQ(plain.size(), 3u);
  ASSERT_EQ(refs.size(), 3u);
  const int lines[] = {2, 5, 6};
  for (std::size_t i = 0; i < refs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(refs[i].contains("Sentence"));
    EXPECT_EQ(refs[i]["Line"], lines[i]);
    EXPECT_TRUE(
        std::regex_match(refs[i]["SentenceHash"].get<std::string>(), std::regex("[0-9a-f]{16}")));
    // With the fields that identify the sentence removed from both sides, the records must be
    // equal: --sentence-ref may change nothing else.
    nlohmann::json rest = refs[i];
    rest.erase("Line");
    rest.erase("SentenceHash");
    nlohmann::json plain_rest = plain[i];
    plain_rest.erase("Sentence");
    EXPECT_EQ(rest, plain_rest);
  }
  EXPECT_EQ(refs[0]["SentenceHash"], refs[2]["SentenceHash"]);
  EXPECT_NE(refs[0]["SentenceHash"], refs[1]["SentenceHash"]);
}

// The shared logs' folder: GPSCLOCK_SHARED_DATA when set, else beside the checkout.
fs::path SharedData() {
  // A variable set to the empty string counts as unset.
  if (const char* env = std::getenv("GPSCLOCK_SHARED_DATA"); env != nullptr && *env != '\0') {
    return env;
  }
  return GPSCLOCK_SHARED_DATA;
}

// filename() returns a copy, so `log` keeps its extension: x.log maps to real/x.jsonl.
fs::path Golden(const fs::path& log) {
  return fs::path(GPSCLOCK_TEST_DATA) / "real" / log.filename().replace_extension(".jsonl");
}

// Lines of `text` (1-based) and how many RMC tags of the talkers read stand on each, comment
// lines left out.
std::map<std::uint64_t, int> RmcTagsByLine(const std::string& text) {
  // This list must match the talkers the decoder reads: one missing here makes its records look
  // surplus, one too many leaves tags without a record.
  const std::regex tag("\\$(GP|GN|GL|GA|GB|BD|GQ|GI)RMC");
  std::map<std::uint64_t, int> tags;
  std::istringstream in(text);
  std::uint64_t line_number = 0;
  for (std::string line; std::getline(in, line);) {
    // Counted before comments are skipped, so the numbers agree with the tool's "Line".
    ++line_number;
    if (line.starts_with('#')) continue;
    const auto n =
        std::distance(std::sregex_iterator(line.begin(), line.end(), tag), std::sregex_iterator());
    // Lines without a tag get no entry, which a later lookup reads as 0.
    if (n > 0) tags[line_number] = static_cast<int>(n);
  }
  return tags;
}

TEST(DecodeReplayTest, RealLogsMatchTheirGoldensAtEveryChunkSize) {
  const fs::path folder = SharedData();
  if (!fs::is_directory(folder)) {
    GTEST_SKIP() << "no real logs at " << folder << " (set GPSCLOCK_SHARED_DATA)";
  }
  const std::vector<fs::path> logs = Logs(folder, ".log");
  ASSERT_FALSE(logs.empty()) << folder;
  // Starts with every golden; each log strikes out its own, and what is left at the end has no
  // log.
  std::set<fs::path> goldens;
  for (const fs::path& g : Logs(fs::path(GPSCLOCK_TEST_DATA) / "real", ".jsonl")) {
    goldens.insert(g.filename());
  }
  for (const fs::path& log : logs) {
    SCOPED_TRACE(log.filename().string());
    const fs::path golden = Golden(log);
    ASSERT_TRUE(fs::exists(golden)) << golden << ": run scripts/regen-goldens.sh";
    goldens.erase(golden.filename());
    const std::string expected = ReadFile(golden);
    // One golden serves all three sizes, so the output for these logs may not depend on the chunk.
    for (const int chunk : {1, 7, 32}) {
      SCOPED_TRACE("--chunk " + std::to_string(chunk));
      const ToolRun run = RunDecode(std::string(kRealLogOptions) + " --chunk " +
                                    std::to_string(chunk) + " " + Quoted(log));
      EXPECT_EQ(run.status, 0);
      // Even a log with lone LFs gives no hint, because the options include --lf.
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.out, expected);
    }
  }
  // The message is evaluated only on failure, so begin() is never dereferenced on an empty set.
  EXPECT_TRUE(goldens.empty()) << "goldens without a log, e.g. " << *goldens.begin();
}

// Every RMC tag of the talkers read gives one record, on its own line, and every log has
// fixes the decoder accepts, with readable times and coordinates.
TEST(DecodeReplayTest, RealLogsGiveOneRecordPerRmcTag) {
  const fs::path folder = SharedData();
  if (!fs::is_directory(folder)) {
    GTEST_SKIP() << "no real logs at " << folder << " (set GPSCLOCK_SHARED_DATA)";
  }
  // Checks the shape; seconds may go past 59 to admit a leap second, 60.
  const std::regex clock_time("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]");
  for (const fs::path& log : Logs(folder, ".log")) {
    SCOPED_TRACE(log.filename().string());
    const std::map<std::uint64_t, int> tags = RmcTagsByLine(ReadFile(log));
    int tag_count = 0;
    for (const auto& [line, n] : tags) tag_count += n;
    EXPECT_GT(tag_count, 0);
    for (const int chunk : {1, 7, 32}) {
      SCOPED_TRACE("--chunk " + std::to_string(chunk));
      const std::vector<nlohmann::json> records =
          JsonLines(RunDecode(std::string(kRealLogOptions) + " --chunk " + std::to_string(chunk) +
                              " " + Quoted(log))
                        .out);
      EXPECT_EQ(records.size(), static_cast<std::size_t>(tag_count));
      // A fresh copy for each chunk size, because the loop below uses the counts up.
      std::map<std::uint64_t, int> left = tags;
      int accepted = 0;
      for (const nlohmann::json& r : records) {
        const std::uint64_t line = r["Line"].get<std::uint64_t>();
        // Each record uses up one tag of its line. With two tags the first two records see 2 and 1
        // and pass, a third sees 0 and fails; a line without tags starts at 0. Together with the
        // equal totals, this pairs records and tags one to one.
        EXPECT_GT(left[line]--, 0) << "a record on line " << line << " with no tag left there";
        // A refused sentence still counts as a record, but its fields are not held to the checks
        // below.
        if (!r["ChecksumOk"].get<bool>()) continue;
        ++accepted;
        EXPECT_TRUE(std::regex_match(r["GpsTime"].get<std::string>(), clock_time)) << line;
        // Catches a coordinate left in the sentence's degrees-and-minutes form: 4548.200 is far
        // above 90, while 45 degrees 48.2 minutes is about 45.803.
        EXPECT_LE(r["Latitude"].get<double>(), 90.0) << line;
        EXPECT_LE(r["Longitude"].get<double>(), 180.0) << line;
      }
      EXPECT_GT(accepted, 0);
    }
  }
}

}  // namespace
}  // namespace gpsclock
