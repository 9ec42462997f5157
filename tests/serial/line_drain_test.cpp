// The drain on a pseudo-terminal: what a canonical line hides, what turning ICANON off
// releases, and the bytes that come in as the line turns back.
#include "serial/line_drain.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <string>

#include "serial/line_rule.h"
#include "serial/serial_test_support.h"

namespace gpsclock {
namespace {

using testing::TestPty;

bool WaitReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(testing::kPatience.count())) == 1;
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

std::string ReadAll(int fd) {
  std::string got;
  char buf[8192];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  return got;
}

// A longest sentence's time and some, never less than the burst clock's quiet, and at any
// speed far short of the 4,095 bytes a canonical line holds.
TEST(RawWatchIntervalMs, TheTimeOf100CharactersAtLeastTheQuiet) {
  struct Row {
    int baud;
    int bits;
    int ms;
  };
  for (const Row& row : {Row{4800, 10, 209}, Row{9600, 10, 105}, Row{9600, 11, 115},
                         Row{38400, 10, 27}, Row{115200, 10, 20}, Row{0, 10, 20}}) {
    SCOPED_TRACE(std::to_string(row.baud) + " baud, " + std::to_string(row.bits) + " bits");
    EXPECT_EQ(RawWatchIntervalMs(row.baud, row.bits), row.ms);
  }
}

TEST(LineDrain, ReleasesWhatACanonicalLineHidesAndReadsItUncut) {
  TestPty pty;
  const int fd = pty.Observer();
  termios tio = pty.Termios();
  MakeCanonicalLine(tio);
  ASSERT_EQ(::tcsetattr(fd, TCSANOW, &tio), 0);
  LineDrain drain(fd, tio);

  // One write: by the time its line can be read, the partial line after it is in too.
  pty.Send(std::string("a\0b\r\nc\0", 7));
  ASSERT_TRUE(WaitReadable(fd));
  EXPECT_EQ(ReadAll(fd), std::string("a\0b\r\n", 5)) << "only LF ends a line, NUL and CR pass";
  EXPECT_FALSE(Readable(fd)) << "a partial line is readable";
  EXPECT_EQ(pty.Waiting(), 0) << "TIOCINQ counts a partial line";

  ASSERT_TRUE(drain.Release());
  EXPECT_FALSE(drain.Canonical());
  EXPECT_TRUE(Readable(fd));
  EXPECT_EQ(ReadAll(fd), std::string("c\0", 2));
  EXPECT_TRUE(drain.Settle()) << "nothing waited";
  EXPECT_TRUE(drain.Canonical());
  EXPECT_EQ(drain.Releases(), 1u);

  // Canonical again: a line is readable at its LF, the next partial one is hidden.
  pty.Send("x\ny");
  ASSERT_TRUE(WaitReadable(fd));
  EXPECT_EQ(ReadAll(fd), "x\n");
  EXPECT_FALSE(Readable(fd));

  // Bytes come in after the last read and before the line turns back: they would be closed
  // into a line whose last byte, a NUL, a canonical read drops.
  ASSERT_TRUE(drain.Release());
  ASSERT_TRUE(WaitReadable(fd));
  EXPECT_EQ(ReadAll(fd), "y");
  pty.Send(std::string("z\0", 2));
  ASSERT_TRUE(pty.WaitUntilWaiting(2));
  EXPECT_FALSE(drain.Settle()) << "the line stayed canonical with bytes waiting";
  EXPECT_FALSE(drain.Canonical());
  EXPECT_EQ(ReadAll(fd), std::string("z\0", 2));
  EXPECT_TRUE(drain.Settle());
  EXPECT_TRUE(IsCanonicalLine(pty.Termios()));
}

}  // namespace
}  // namespace gpsclock
