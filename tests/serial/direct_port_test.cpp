#include "serial/direct_port.h"

#include <gtest/gtest.h>
#include <sys/file.h>

#include <QDeadlineTimer>
#include <QLockFile>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "serial/mscomm.h"
#include "serial/port_lock.h"
#include "serial/serial_test_support.h"
#include "support/said.h"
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
    const Status opened = port_.OpenSerialPort("5");
    ASSERT_TRUE(opened.ok()) << testing::Why(opened);
    ASSERT_TRUE(port_.ApiConnected());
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
  ASSERT_TRUE(port_.OpenSerialPort("5").ok());
  ASSERT_TRUE(port_.ApiConnected()) << testing::Why(port_.LastStatus());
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
  ASSERT_TRUE(port_.OpenSerialPort("5").ok());
  EXPECT_TRUE(port_.ApiConnected()) << testing::Why(port_.LastStatus());
}

TEST_F(DirectPortTest, PortTextsThatNameNothingLeaveItDisconnected) {
  // COM5 exists, so trimming or reading the text as a number would reach it; and
  // "9/../../x" would reach a link planted where a path built from the text leads.
  std::filesystem::create_directories(dir_.path() / "config/GPS/ports/COM9");
  std::filesystem::create_symlink(pty_.SlavePath(), dir_.path() / "config/GPS/x");
  for (const char* text : {"", " 5", "5 ", "05", "+5", "5.0", "0", "257", "9/../../x"}) {
    SCOPED_TRACE(std::string("port text \"") + text + "\"");
    const Status opened = port_.OpenSerialPort(text);
    ASSERT_FALSE(opened.ok());
    EXPECT_TRUE(opened.error().Is(Errc::kNoSuchPort)) << opened.error().message;
    EXPECT_FALSE(port_.LastStatus().ok());
    EXPECT_FALSE(port_.ApiConnected());
    EXPECT_FALSE(port_.tmrReceive().isActive());
    EXPECT_FALSE(pty_.Exclusive()) << "the device was reached";
  }
}

TEST_F(DirectPortTest, AFileThatIsNoTerminalIsRefusedAndNothingIsHeld) {
  // A file that is no terminal opens, and is then refused.
  const std::filesystem::path file = dir_.path() / "not-a-tty";
  std::ofstream(file).put('x');
  TestPty::LinkComTo(7, file.string());
  const Status opened = port_.OpenSerialPort("7");
  ASSERT_FALSE(opened.ok());
  EXPECT_TRUE(opened.error().Is(Errc::kNotATerminal)) << opened.error().message;
  EXPECT_NE(opened.error().message.find(file.string()), std::string::npos);
  EXPECT_FALSE(port_.ApiConnected());
  EXPECT_FALSE(port_.tmrReceive().isActive());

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
  ASSERT_TRUE(port_.OpenSerialPort("7").ok());
  EXPECT_TRUE(port_.ApiConnected()) << testing::Why(port_.LastStatus());
}

TEST_F(DirectPortTest, HalfAMegabyteOfNoiseArrivesWholeAtMost1024BytesATick) {
  OpenByHand();
  const std::string noise = testing::Noise(512 * 1024);
  std::size_t sent = 0;
  std::size_t received = 0;
  QDeadlineTimer deadline(testing::kPatience);
  while (received < noise.size()) {
    ASSERT_FALSE(deadline.hasExpired()) << received << " of " << noise.size() << " bytes arrived";
    if (sent < noise.size()) sent += pty_.SendSome(std::string_view(noise).substr(sent));
    const std::size_t ticks = chunks_.size();
    port_.Poll();
    if (chunks_.size() == ticks) {
      ::usleep(200);  // the terminal has not passed the bytes on yet
      continue;
    }
    ASSERT_LE(chunks_.back().size(), static_cast<std::size_t>(DirectPort::kMaxReadBytes));
    received += chunks_.back().size();
  }
  std::string all;
  for (const std::string& chunk : chunks_) all += chunk;
  EXPECT_EQ(all.size(), noise.size());
  EXPECT_EQ(testing::FirstDifference(all, noise), std::string::npos);
}

TEST(DirectPortTrap, AFailingCycleIsWrittenOnceAndCounted) {
  testing::ScopedTempDir dir;
  dir.UseAsConfigHome();
  TestPty pty(5);
  DirectPort port([](std::string_view) { throw std::runtime_error("cycle broke"); });
  ASSERT_TRUE(port.OpenSerialPort("5").ok());
  port.tmrReceive().stop();
  testing::StartCapturingSaid();
  for (int i = 0; i < 3; ++i) {
    pty.Send("$GPRMC\r\n");
    ASSERT_TRUE(pty.WaitUntilWaiting(8));
    port.Poll();
  }
  const std::string said = testing::TakeCapturedSaid();
  EXPECT_EQ(port.FailedCycles(), 3);
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("cycle broke"), std::string::npos) << said;
  EXPECT_TRUE(port.ApiConnected()) << "a failing cycle does not end the link";
}

// The receiver is unplugged and plugged in again under the same COM name.
class DirectPortLineLostTest : public ::testing::Test {
 protected:
  DirectPortLineLostTest() {
    dir_.UseAsConfigHome();
    pty_->LinkAs(5);
  }

  testing::ScopedTempDir dir_;
  std::unique_ptr<TestPty> pty_ = std::make_unique<TestPty>();
  std::string received_;
  DirectPort port_{[this](std::string_view chunk) { received_ += chunk; }};
};

TEST_F(DirectPortLineLostTest, LetsGoOfTheDeviceAndReopensItWhenItComesBack) {
  const std::string sentence =
      "$GPRMC,092750.000,A,5321.6802,N,00630.3372,W,0.02,31.66,280511,,,A*43\r\n";
  const std::string before = sentence.substr(0, 25);
  ASSERT_TRUE(port_.OpenSerialPort("5").ok());
  ASSERT_TRUE(port_.ApiConnected()) << testing::Why(port_.LastStatus());
  pty_->Send(before);
  ASSERT_TRUE(testing::SpinUntil([&] { return received_ == before; }));

  // The receiver comes back as another terminal (made now, while the old one still holds
  // its number, so that the two differ), linked as COM5 only later.
  auto back = std::make_unique<TestPty>();
  const std::string old_device = pty_->SlavePath();
  ASSERT_NE(back->SlavePath(), old_device);
  ASSERT_TRUE(testing::HoldsSerialLockFileOf(old_device));
  testing::Unplug(pty_, 5);
  ASSERT_TRUE(testing::SpinUntil([&] { return port_.Reopening(); }));
  const double cpu_used = testing::CpuSecondsWhileSpinning(2000);
  RecordProperty("cpu_ms_over_2s", static_cast<int>(cpu_used * 1000));
  EXPECT_LT(cpu_used, 0.4) << "20 % of 2 s; a busy loop takes a whole core";
  // Still connected as far as the window goes, with nothing of the old device held.
  EXPECT_TRUE(port_.ApiConnected());
  EXPECT_TRUE(port_.tmrReceive().isActive());
  EXPECT_FALSE(testing::HoldsDescriptorOn(old_device)) << "the dead descriptor stays open";
  EXPECT_FALSE(testing::HoldsSerialLockFileOf(old_device)) << "lock file left";
  ASSERT_FALSE(port_.LastStatus().ok()) << "no reopen was tried";
  EXPECT_TRUE(port_.LastStatus().error().IsErrno(ENOENT)) << port_.LastStatus().error().message;
  EXPECT_EQ(received_, before);

  // Plugged back in: another terminal behind the same link.
  pty_ = std::move(back);
  pty_->LinkAs(5);
  ASSERT_TRUE(testing::SpinUntil([&] { return !port_.Reopening(); }))
      << testing::Why(port_.LastStatus());
  EXPECT_TRUE(port_.ApiConnected());
  EXPECT_TRUE(pty_->Exclusive());
  pty_->Send(sentence.substr(before.size()));
  ASSERT_TRUE(testing::SpinUntil([&] { return received_.size() >= sentence.size(); }));
  EXPECT_EQ(received_, sentence);

  // Reopened with every lock a first open takes: the other back end cannot have it, and is
  // told it is this process that holds it.
  MSComm other;
  other.SetCommPort(5);
  const Status refused = other.SetPortOpen(true);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().Is(Errc::kHeldBySelf)) << refused.error().message;
  EXPECT_FALSE(other.PortOpen());
  pty_->Send("$GPGGA\r\n");
  EXPECT_TRUE(testing::SpinUntil([&] { return received_ == sentence + "$GPGGA\r\n"; }));
}

TEST_F(DirectPortLineLostTest, StopOrTheEndOfThePortEndsTheReopening) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed while reopening" : "Stop while reopening");
    auto pty = std::make_unique<TestPty>();
    pty->LinkAs(6);
    std::string received;
    auto port = std::make_unique<DirectPort>([&](std::string_view chunk) { received += chunk; });
    ASSERT_TRUE(port->OpenSerialPort("6").ok());
    ASSERT_TRUE(port->ApiConnected()) << testing::Why(port->LastStatus());
    testing::Unplug(pty, 6);
    ASSERT_TRUE(testing::SpinUntil([&] { return port->Reopening(); }));
    if (destroy) {
      port.reset();
    } else {
      port->Close();
      EXPECT_FALSE(port->ApiConnected());
      EXPECT_FALSE(port->tmrReceive().isActive());
      EXPECT_FALSE(port->Reopening());
    }

    pty = std::make_unique<TestPty>();
    pty->LinkAs(6);
    pty->Send("$GPRMC\r\n");
    testing::SpinFor(3 * kReopenIntervalMs);
    // Nothing took the new terminal: its flock is free and no exclusive mode was set.
    EXPECT_EQ(::flock(pty->Observer(), LOCK_EX | LOCK_NB), 0) << "reopened after the end";
    ::flock(pty->Observer(), LOCK_UN);
    EXPECT_FALSE(pty->Exclusive());
    EXPECT_EQ(received, "");
    if (!destroy) {
      // A later Connect opens it as usual.
      ASSERT_TRUE(port->OpenSerialPort("6").ok());
      EXPECT_TRUE(port->ApiConnected()) << testing::Why(port->LastStatus());
      pty->Send("$GPGGA\r\n");
      EXPECT_TRUE(testing::SpinUntil([&] { return received.ends_with("$GPGGA\r\n"); }));
    }
  }
}

}  // namespace
}  // namespace gpsclock
