// gpsclock-decode as a stream: it decodes as it reads, so an endless input keeps its memory
// flat and a live pipe gets each record as its sentence ends; an input it cannot read and
// an output it cannot write end it with one line; and with --skip-comments only the lines
// it decodes are judged for their line ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_env.h"

namespace gpsclock {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDecode = GPSCLOCK_BIN_DIR "/gpsclock-decode";
constexpr const char* kLoneLfHint =
    "gpsclock-decode: lines ended by LF alone: receivers send CR LF; --lf turns a lone LF into "
    "CR LF\n";
const std::string kRmc = "$GPRMC,094512,A,4548.200,N,00911.700,E,012.5,271.3,150608,002.4,E*71\r\n";

// gpsclock-decode with `args`, its standard input and output the given descriptors (-1:
// left as this process has them), SIGPIPE ignored when asked.
pid_t StartDecode(const std::vector<std::string>& args, int in, int out, bool ignore_sigpipe) {
  std::vector<std::string> argv_text = {kDecode};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (ignore_sigpipe) ::signal(SIGPIPE, SIG_IGN);
    if (in >= 0) ::dup2(in, 0);
    if (out >= 0) ::dup2(out, 1);
    ::execv(kDecode, argv.data());
    ::_exit(127);
  }
  return pid;
}

// The exit status of `pid`, or -1 when it ended by a signal or was still running at `limit`
// (and is then killed).
int WaitFor(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The peak resident memory of process `pid` in kB, from /proc/<pid>/status.
long PeakKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

// Ten seconds of /dev/zero, which never ends a line: the decoder's peak memory stays where
// it was after the first second (the old one read everything first: gigabytes in seconds).
TEST(DecodeStreamTest, AnEndlessInputKeepsTheMemoryFlat) {
  const pid_t pid = StartDecode({"/dev/zero"}, -1, -1, false);
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long early_kb = PeakKb(pid);
  std::this_thread::sleep_for(std::chrono::seconds(9));
  const long late_kb = PeakKb(pid);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_GT(early_kb, 0) << "the decoder ended early";
  ASSERT_GT(late_kb, 0) << "the decoder ended early";
  EXPECT_LT(late_kb - early_kb, 4 * 1024) << "from " << early_kb << " kB to " << late_kb;
  EXPECT_LT(late_kb, 128 * 1024);
  RecordProperty("peak_kb_after_10s", std::to_string(late_kb));
  std::printf("gpsclock-decode on /dev/zero: peak %ld kB after 1 s, %ld kB after 10 s\n", early_kb,
              late_kb);
}

// A writer sends one sentence and holds the pipe open: its record comes out while the
// writer still waits, and the decoder ends when the writer does.
TEST(DecodeStreamTest, APipesRecordComesOutWhileTheWriterWaits) {
  for (const char* chunk : {"32", "1024"}) {
    SCOPED_TRACE(std::string("--chunk ") + chunk);
    int in[2];
    int out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = StartDecode({"--chunk", chunk}, in[0], out[1], false);
    ::close(in[0]);
    ::close(out[1]);
    ASSERT_EQ(::write(in[1], kRmc.data(), kRmc.size()), static_cast<ssize_t>(kRmc.size()));
    // Generous: the record is due at once, and nothing more will come before the writer
    // closes.
    std::string record;
    pollfd ready{out[0], POLLIN, 0};
    while (record.find('\n') == std::string::npos && ::poll(&ready, 1, 20000) == 1) {
      char buf[512];
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      record.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_NE(record.find("\"GpsTime\":\"09:45:12\""), std::string::npos)
        << "no record while the writer waits: '" << record << "'";
    ::close(in[1]);
    EXPECT_EQ(WaitFor(pid, std::chrono::seconds(20)), 0);
    ::close(out[0]);
  }
}

// An input that cannot be read: one line, status 2. An output that cannot be written: one
// line and a failing status at the first record, and no more reading (the input here never
// ends).
TEST(DecodeStreamTest, UnreadableInputAndAFailedWriteEndItWithOneLine) {
  testing::ScopedTempDir dir;
  const fs::path log = dir.path() / "log.nmea";
  std::ofstream(log, std::ios::binary) << kRmc << kRmc;
  const std::string endless = "{ cat '" + log.string() + "'; cat /dev/zero; } | ";
  struct Row {
    const char* name;
    std::string command;  // the decoder's standard error goes to a file
    int status;
    const char* line;
  };
  const Row rows[] = {
      {"standard input closed", std::string(kDecode) + " <&-", 2,
       "gpsclock-decode: cannot read standard input: Bad file descriptor\n"},
      {"a folder", std::string(kDecode) + " / </dev/null", 2,
       "gpsclock-decode: cannot read '/': Is a directory\n"},
      {"a full disk", endless + kDecode + " >/dev/full", 1,
       "gpsclock-decode: cannot write standard output: No space left on device\n"},
      {"standard output closed", endless + kDecode + " >&-", 1,
       "gpsclock-decode: cannot write standard output: Bad file descriptor\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path err = dir.path() / "err";
    // timeout: a decoder that reads on past the failure fails the row instead of hanging.
    const std::string command =
        "timeout -s KILL 30 sh -c \"" + row.command + " 2>'" + err.string() + "'\"";
    const int raw = std::system(command.c_str());
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(testing::ReadFile(err), row.line);
  }

  // A pipe whose reader is gone, with SIGPIPE ignored: EPIPE at the first record.
  int in[2];
  int out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ::close(out[0]);
  const fs::path err = dir.path() / "pipe.err";
  const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(err_fd, 0);
  const int saved_err = ::dup(2);
  ::dup2(err_fd, 2);
  const pid_t pid = StartDecode({}, in[0], out[1], true);
  ::dup2(saved_err, 2);
  ::close(saved_err);
  ::close(err_fd);
  ::close(in[0]);
  ::close(out[1]);
  ::signal(SIGPIPE, SIG_IGN);  // our own writes into the decoder after it has gone
  ASSERT_EQ(::write(in[1], kRmc.data(), kRmc.size()), static_cast<ssize_t>(kRmc.size()));
  const std::string zeros(4096, '\0');
  // Keeps writing until the decoder has gone (EPIPE here) or the wait below gives up.
  std::thread feeder([&] {
    while (::write(in[1], zeros.data(), zeros.size()) > 0) {
    }
  });
  EXPECT_EQ(WaitFor(pid, std::chrono::seconds(30)), 1);
  ::close(in[1]);
  feeder.join();
  ::signal(SIGPIPE, SIG_DFL);
  EXPECT_EQ(testing::ReadFile(err), "gpsclock-decode: cannot write standard output: Broken pipe\n");
}

// Line ends are judged on the lines decoded: a stored log of CR LF sentences with LF
// comments is fine with --skip-comments, and a lone LF on a sentence line is named either
// way.
TEST(DecodeStreamTest, WithSkipCommentsOnlyDecodedLinesAreJudgedForTheirLineEnds) {
  testing::ScopedTempDir dir;
  struct Row {
    const char* name;
    std::string text;
    bool skip_comments;
    bool hint;
  };
  const std::string comment_lf = "# Name: a receiver\n# Baud: 9600\n";
  const Row rows[] = {
      {"LF comments, skipped", comment_lf + kRmc + "#\n" + kRmc, true, false},
      {"LF comments, decoded", comment_lf + kRmc, false, true},
      {"a lone LF on a sentence line", "# CR LF comment\r\n" + kRmc + "$GPGSV,1\n", true, true},
      {"an empty LF line", kRmc + "\n" + kRmc, true, true},
      {"an LF comment without a line end", kRmc + "# last", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path log = dir.path() / "log.nmea";
    std::ofstream(log, std::ios::binary) << row.text;
    for (const char* chunk : {"1", "7", "32"}) {
      SCOPED_TRACE(std::string("--chunk ") + chunk);
      // From the file and through a pipe: the check works as the decoder reads.
      for (const std::string& from :
           {"'" + log.string() + "'", std::string("< '") + log.string() + "' cat |"}) {
        const fs::path err = dir.path() / "err";
        const std::string options =
            std::string(row.skip_comments ? "--skip-comments " : "") + "--chunk " + chunk;
        const std::string command = from.starts_with("<")
                                        ? from + " " + kDecode + " " + options
                                        : std::string(kDecode) + " " + options + " " + from;
        const int raw = std::system((command + " >/dev/null 2>'" + err.string() + "'").c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << command;
        EXPECT_EQ(testing::ReadFile(err), row.hint ? kLoneLfHint : "") << command;
      }
    }
  }
}

}  // namespace
}  // namespace gpsclock
