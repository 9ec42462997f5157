#include "serial/direct_port.h"

#include <gtest/gtest.h>
#include <sys/file.h>

#include <QLockFile>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "serial/port_lock.h"
#include "serial/serial_test_support.h"
#include "support/test_env.h"

namespace gpsclock {
namespace {

using testing::TestPty;

class DirectPortTest : public ::testing::Test {
 protected:
  DirectPortTest() {
    dir_.UseAsConfigHome();
    pty_.LinkAs(5);
  }

  // Opens COM5 and stops the timer, so that ticks run only when the test says.
  void OpenByHand() {
    port_.OpenSerialPort("5");
    ASSERT_TRUE(port_.ApiConnected()) << port_.LastError();
    port_.tmrReceive().stop();
  }

  // Sends `bytes`, waits until they all wait in the driver, and runs one tick.
  void SendAndTick(std::string_view bytes, int waiting) {
    pty_.Send(bytes);
    ASSERT_TRUE(pty_.WaitUntilWaiting(waiting));
    port_.Poll();
  }

  testing::ScopedTempDir dir_;
  TestPty pty_;
  std::vector<std::string> chunks_;
  DirectPort port_{[this](std::string_view chunk) { chunks_.emplace_back(chunk); }};
};

TEST_F(DirectPortTest, EachTickHandsOverWhatArrivedUnchanged) {
  OpenByHand();
  const std::string every = testing::EveryByte();
  SendAndTick(every, 256);
  ASSERT_EQ(chunks_.size(), 1u);
  EXPECT_EQ(chunks_[0], every);

  // A CR LF split across two ticks stays CR at the end of one, LF at the start of the next.
  SendAndTick("$GPGGA,1*00\r", 12);
  SendAndTick("\n$GP", 4);
  ASSERT_EQ(chunks_.size(), 3u);
  EXPECT_EQ(chunks_[1], "$GPGGA,1*00\r");
  EXPECT_EQ(chunks_[2], "\n$GP");

  // A tick takes at most 1024 bytes, in order; the rest waits for the next one.
  std::string big;
  for (int i = 0; i < 1100; ++i) big += static_cast<char>('0' + i % 75);
  SendAndTick(big, 1100);
  ASSERT_EQ(chunks_.size(), 4u);
  EXPECT_EQ(chunks_[3], big.substr(0, DirectPort::kMaxReadBytes));
  EXPECT_EQ(pty_.Waiting(), 1100 - DirectPort::kMaxReadBytes);
  port_.Poll();
  ASSERT_EQ(chunks_.size(), 5u);
  EXPECT_EQ(chunks_[4], big.substr(DirectPort::kMaxReadBytes));
}

TEST_F(DirectPortTest, ATickWithNothingWaitingCallsNothing) {
  OpenByHand();
  port_.Poll();
  port_.Poll();
  EXPECT_TRUE(chunks_.empty());
}

TEST_F(DirectPortTest, TheTimerPollsEvery33Ms) {
  port_.OpenSerialPort("5");
  ASSERT_TRUE(port_.ApiConnected()) << port_.LastError();
  EXPECT_TRUE(port_.tmrReceive().isActive());
  EXPECT_EQ(port_.tmrReceive().interval(), 33);
  EXPECT_EQ(port_.tmrReceive().timerType(), Qt::PreciseTimer);
  pty_.Send("$GPRMC\r\n");
  ASSERT_TRUE(testing::SpinUntil([&] { return !chunks_.empty(); }));
  EXPECT_EQ(chunks_[0], "$GPRMC\r\n");

  port_.Close();
  EXPECT_FALSE(port_.ApiConnected());
  EXPECT_FALSE(port_.tmrReceive().isActive());
  EXPECT_FALSE(pty_.Exclusive()) << "the flag this back end set goes with the port";
  // Stop then Connect opens the same port again.
  port_.OpenSerialPort("5");
  EXPECT_TRUE(port_.ApiConnected()) << port_.LastError();
}

TEST_F(DirectPortTest, PortTextsThatNameNothingLeaveItDisconnected) {
  // COM5 exists, so trimming or reading the text as a number would reach it; and
  // "9/../../x" would reach a link planted where a path built from the text leads.
  std::filesystem::create_directories(dir_.path() / "config/GPS/ports/COM9");
  std::filesystem::create_symlink(pty_.SlavePath(), dir_.path() / "config/GPS/x");
  for (const char* text : {"", " 5", "5 ", "05", "+5", "5.0", "0", "257", "9/../../x"}) {
    SCOPED_TRACE(std::string("port text \"") + text + "\"");
    port_.OpenSerialPort(text);
    EXPECT_FALSE(port_.ApiConnected());
    EXPECT_FALSE(port_.tmrReceive().isActive());
    EXPECT_FALSE(port_.LastError().empty());
    EXPECT_FALSE(pty_.Exclusive()) << "the device was reached";
  }
}

TEST_F(DirectPortTest, KeepsTheDriversFlowControlAndModemFlags) {
  termios before = pty_.Termios();
  before.c_cflag |= CRTSCTS;
  before.c_cflag &= ~CLOCAL;
  before.c_cflag |= HUPCL;
  before.c_cc[VMIN] = 1;
  before.c_cc[VTIME] = 5;
  ASSERT_EQ(::tcsetattr(pty_.Observer(), TCSANOW, &before), 0);
  ASSERT_NE(pty_.Termios().c_cflag & CRTSCTS, 0u) << "the pty does not keep CRTSCTS";

  OpenByHand();
  const termios after = pty_.Termios();
  EXPECT_NE(after.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(after.c_cflag & (CLOCAL | HUPCL), HUPCL);
  EXPECT_EQ(cfgetispeed(&after), B9600);
  EXPECT_EQ(cfgetospeed(&after), B9600);
  EXPECT_EQ(after.c_cflag & (CSIZE | PARENB | CSTOPB | CREAD), CS8 | CREAD);
  EXPECT_EQ(after.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(after.c_cc[VMIN], 0);
  EXPECT_EQ(after.c_cc[VTIME], 0);
}

TEST_F(DirectPortTest, AConfigurationFailureClosesThePortAgain) {
  // A file that is no terminal opens, and then refuses to be configured.
  const std::filesystem::path file = dir_.path() / "not-a-tty";
  std::ofstream(file).put('x');
  TestPty::LinkComTo(7, file.string());
  port_.OpenSerialPort("7");
  EXPECT_FALSE(port_.ApiConnected());
  EXPECT_FALSE(port_.tmrReceive().isActive());
  EXPECT_FALSE(port_.LastError().empty());

  // Nothing is held: no descriptor, no flock, no lock file.
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    EXPECT_NE(std::filesystem::read_symlink(fd.path(), ec), file) << "descriptor left open";
  }
  UniqueFd probe(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(::flock(probe.Get(), LOCK_EX | LOCK_NB), 0) << "flock left held";
  QLockFile lock(QString::fromStdString(SerialLockFilePath(file.string())));
  EXPECT_TRUE(lock.tryLock(0)) << "lock file left held";
  lock.unlock();
  probe.Reset();

  // The same port, now a terminal again, opens.
  pty_.LinkAs(7);
  port_.OpenSerialPort("7");
  EXPECT_TRUE(port_.ApiConnected()) << port_.LastError();
}

TEST_F(DirectPortTest, AHangUpEndsTicksQuietlyWithoutBusyLooping) {
  port_.OpenSerialPort("5");
  ASSERT_TRUE(port_.ApiConnected()) << port_.LastError();
  pty_.CloseMaster();

  const double cpu_before = testing::CpuSeconds();
  testing::SpinFor(2000);
  const double cpu_used = testing::CpuSeconds() - cpu_before;
  RecordProperty("cpu_ms_over_2s", static_cast<int>(cpu_used * 1000));
  EXPECT_LT(cpu_used, 0.4) << "a busy loop takes a whole core";
  EXPECT_TRUE(chunks_.empty());
  // Only Stop ends the polling.
  EXPECT_TRUE(port_.ApiConnected());
  EXPECT_TRUE(port_.tmrReceive().isActive());
}

}  // namespace
}  // namespace gpsclock
