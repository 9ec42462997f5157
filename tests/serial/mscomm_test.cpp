#include "serial/mscomm.h"

#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "serial/burst_end.h"
#include "serial/direct_port.h"
#include "serial/port_lock.h"
#include "serial/serial_test_support.h"
#include "support/test_env.h"

namespace gpsclock {
namespace {

using testing::SpinUntil;
using testing::TestPty;

// Bytes a receiver hands over per millisecond at 115200 baud, 8N1.
constexpr double kBytesPerMsAt115200 = 115200.0 / 10 / 1000;

// Writes `bytes` at most as fast as a receiver at 115200 delivers them, a few dozen at a
// time, while the event loop runs, until `done()`. A receiver never catches up after a
// stall, so neither does this: a late loop gets at most one piece more. (Written in one go,
// a pseudo-terminal hands a whole 10,000-byte line to the line discipline at once, which
// keeps 4,095 bytes of a line in canonical mode and drops the rest before any drain could
// run; a raw line keeps it all. No UART delivers that fast.)
template <typename Done>
bool SendPacedUntil(const TestPty& pty, std::string_view bytes, Done done) {
  constexpr std::size_t kMostAtOnce = 64;
  const auto start = std::chrono::steady_clock::now();
  std::size_t sent = 0;
  return SpinUntil([&] {
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    const auto due =
        std::min(bytes.size(), static_cast<std::size_t>(elapsed.count() * kBytesPerMsAt115200));
    if (due > sent) {
      const std::size_t n = std::min(due - sent, kMostAtOnce);
      pty.Send(bytes.substr(sent, n));
      sent += n;
    }
    return sent == bytes.size() && done();
  });
}

// The window's side of the control: on each OnComm read CommEvent, and on 2 take Input.
class MSCommTest : public ::testing::Test {
 protected:
  MSCommTest() {
    dir_.UseAsConfigHome();
    pty_->LinkAs(5);
    QObject::connect(&comm_, &MSComm::OnComm, [this] {
      events_.push_back(comm_.CommEvent());
      if (comm_.CommEvent() == MSComm::kEventReceive) received_ += comm_.Input();
    });
  }

  Status Open(std::int16_t port = 5, const char* settings = "9600,n,8,1") {
    comm_.SetCommPort(port);
    comm_.SetSettings(settings);
    comm_.SetRThreshold(1);
    return comm_.SetPortOpen(true);
  }

  int OtherEvents() const {
    int n = 0;
    for (std::int16_t e : events_) n += e != MSComm::kEventReceive ? 1 : 0;
    return n;
  }

  testing::ScopedTempDir dir_;
  std::unique_ptr<TestPty> pty_ = std::make_unique<TestPty>();
  MSComm comm_;
  std::vector<std::int16_t> events_;
  std::string received_;
};

TEST_F(MSCommTest, DeliversEveryCharacterOnceAndUnchanged) {
  ASSERT_TRUE(Open().ok());
  ASSERT_TRUE(comm_.PortOpen());
  std::string sent = testing::EveryByte();
  pty_->Send(sent);
  ASSERT_TRUE(SpinUntil([&] { return received_.size() >= sent.size(); }));

  // A CR LF split across two arrivals, and more than a poll's 1024 bytes at once.
  pty_->Send("$GPGGA,1*00\r");
  ASSERT_TRUE(SpinUntil([&] { return received_.size() >= sent.size() + 12; }));
  std::string big = "\n";
  for (int i = 0; i < 1500; ++i) big += static_cast<char>(0x80 + i % 128);
  pty_->Send(big);
  sent += "$GPGGA,1*00\r" + big;
  ASSERT_TRUE(SpinUntil([&] { return received_.size() >= sent.size(); }));
  EXPECT_EQ(received_, sent);
  EXPECT_EQ(OtherEvents(), 0);
  EXPECT_EQ(comm_.Input(), "") << "taking the characters removes them";
}

// The line wakes the control once per line, but whatever comes after the last LF gets
// out too, however long: the line is drained before the kernel's 4,095 bytes fill.
TEST_F(MSCommTest, BytesWithoutLfArriveWholeAfterADrain) {
  const std::string sentence =
      "$GPRMC,092750.000,A,5321.6802,N,00630.3372,W,0.02,31.66,280511,,,A*43\r\n";
  std::string no_lf = testing::Noise(20000);
  std::erase(no_lf, '\n');
  std::string long_line = no_lf.substr(0, 10000) + "\r\n";
  struct Row {
    const char* name;
    std::string bytes;
    bool paced;  // at 115200; otherwise in one write
  };
  const Row rows[] = {
      {"a partial line that goes quiet", "$GPGGA,092750.000,5321.6802,N", false},
      {"lines, then a partial line", sentence + sentence + "$GPGSA,A,3,", false},
      // The NUL is what a canonical read would drop were it to end the released bytes.
      {"a partial line ending in NUL", std::string("$GPGSV,3\0", 9), false},
      {"a lone NUL", std::string(1, '\0'), false},
      {"a stream without LF", no_lf, true},
      {"a 10,000-byte line", long_line, true},
  };
  ASSERT_TRUE(Open(5, "115200,n,8,1").ok());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    received_.clear();
    const std::uint64_t releases = comm_.LineReleases();
    auto whole = [&] { return received_.size() >= row.bytes.size(); };
    if (row.paced) {
      ASSERT_TRUE(SendPacedUntil(*pty_, row.bytes, whole))
          << received_.size() << " of " << row.bytes.size() << " bytes arrived";
    } else {
      pty_->Send(row.bytes);
      ASSERT_TRUE(SpinUntil(whole))
          << received_.size() << " of " << row.bytes.size() << " bytes arrived";
    }
    EXPECT_EQ(received_.size(), row.bytes.size());
    EXPECT_EQ(testing::FirstDifference(received_, row.bytes), std::string::npos);
    EXPECT_GT(comm_.LineReleases(), releases) << "it got out without a drain";
    EXPECT_EQ(OtherEvents(), 0);
    EXPECT_TRUE(comm_.PortOpen());
    EXPECT_FALSE(comm_.Reopening());
  }
}

// Once no line came for the watch interval, the line waits raw: the next burst's first
// bytes reach the window before their line ends, and the line is canonical again after them.
TEST_F(MSCommTest, AfterAQuietMomentTheNextBytesComeBeforeTheirLineEnds) {
  const std::string first =
      "$GPRMC,092750.000,A,5321.6802,N,00630.3372,W,0.02,31.66,280511,,,A*43\r\n";
  const std::string next =
      "$GPRMC,092751.000,A,5321.6802,N,00630.3372,W,0.02,31.66,280511,,,A*42\r\n";
  ASSERT_TRUE(Open().ok());
  const auto canonical = [&] { return (pty_->Termios().c_lflag & ICANON) != 0; };
  pty_->Send(first);
  ASSERT_TRUE(SpinUntil([&] { return received_ == first; }));
  ASSERT_TRUE(SpinUntil([&] { return !canonical(); })) << "the quiet line stayed canonical";
  pty_->Send(next.substr(0, 8));
  ASSERT_TRUE(SpinUntil([&] { return received_ == first + next.substr(0, 8); }))
      << "the first bytes waited for their line's end";
  EXPECT_TRUE(SpinUntil(canonical)) << "the line stayed raw after the first bytes";
  pty_->Send(next.substr(8));
  ASSERT_TRUE(SpinUntil([&] { return received_.size() >= first.size() + next.size(); }));
  EXPECT_EQ(received_, first + next);
  EXPECT_EQ(OtherEvents(), 0);
}

// Bursts of one size: once a burst holds as many bytes as the last ones did, and that has
// held, the line turns raw as its last line is read, not a watch interval later. A longer burst
// still arrives whole and in order, its end then seen by the watch.
TEST_F(MSCommTest, ABurstOfTheUsualSizeTurnsTheLineRawAtItsLastLine) {
  const std::string burst =
      "$GPRMC,092750.000,A,5321.6802,N,00630.3372,W,0.02,31.66,280511,,,A*43\r\n"
      "$GPGSA,A,3,10,07,05,02,29,04,08,13,,,,,1.72,1.03,1.38*0A\r\n";
  const std::string more = "$GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,,*76\r\n";
  const auto canonical = [&] { return (pty_->Termios().c_lflag & ICANON) != 0; };
  // What had come by each receive event, and the line just after it (the control turns the
  // line once the program has what came).
  std::vector<std::pair<std::size_t, std::shared_ptr<std::optional<bool>>>> at_event;
  QObject::connect(&comm_, &MSComm::OnComm, [&] {
    auto after = std::make_shared<std::optional<bool>>();
    at_event.emplace_back(received_.size(), after);
    QMetaObject::invokeMethod(
        &comm_, [&canonical, after] { *after = canonical(); }, Qt::QueuedConnection);
  });
  ASSERT_TRUE(Open().ok());
  std::string sent;
  const auto send_burst = [&](const std::string& bytes) {
    testing::SpinFor(200);  // quiet between bursts, as a receiver's second leaves it
    const std::size_t line_end = bytes.find('\n') + 1;
    pty_->Send(bytes.substr(0, line_end));
    testing::SpinFor(5);
    pty_->Send(bytes.substr(line_end));
    sent += bytes;
    ASSERT_TRUE(SpinUntil([&] { return received_ == sent; }));
    ASSERT_TRUE(SpinUntil([&] { return !canonical(); })) << "the quiet line stayed canonical";
  };
  for (std::size_t i = 0; i <= BurstEnd::kBursts; ++i) ASSERT_NO_FATAL_FAILURE(send_burst(burst));
  // The next: the line is raw at once after the event of its last line.
  at_event.clear();
  ASSERT_NO_FATAL_FAILURE(send_burst(burst));
  ASSERT_FALSE(at_event.empty());
  EXPECT_EQ(at_event.back().first, sent.size());
  const std::shared_ptr<std::optional<bool>> after = at_event.back().second;
  ASSERT_TRUE(SpinUntil([&] { return after->has_value(); }));
  EXPECT_FALSE(**after) << "the line waited for the watch after a usual burst";

  // Longer than the usual: the line turns raw where the usual burst ends, and the rest comes
  // all the same.
  at_event.clear();
  ASSERT_NO_FATAL_FAILURE(send_burst(burst + more));
  EXPECT_EQ(received_, sent);
  EXPECT_EQ(OtherEvents(), 0);
}

// A sentence that comes in 8-byte bursts raises one receive event, not one per burst.
TEST_F(MSCommTest, ASentenceInBurstsIsOneReceiveEvent) {
  const std::string sentences[] = {
      "$GPRMC,092750.000,A,5321.6802,N,00630.3372,W,0.02,31.66,280511,,,A*43\r\n",
      "$GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,*76\r\n",
      "$GPGSA,A,3,10,07,05,02,29,04,08,13,,,,,1.72,1.03,1.38*0A\r\n",
  };
  ASSERT_TRUE(Open().ok());
  std::string sent;
  for (const std::string& sentence : sentences) {
    for (std::size_t at = 0; at < sentence.size(); at += 8) {
      pty_->Send(sentence.substr(at, 8));
      testing::SpinFor(1);
    }
    sent += sentence;
  }
  ASSERT_TRUE(SpinUntil([&] { return received_.size() >= sent.size(); }));
  EXPECT_EQ(received_, sent);
  // A drain, were the loop held up for a drain interval mid-sentence, splits one in two.
  EXPECT_EQ(events_.size(), std::size(sentences) + comm_.LineReleases());
}

TEST_F(MSCommTest, NoReceiveEventsAfterClosing) {
  ASSERT_TRUE(Open().ok());
  ASSERT_TRUE(comm_.SetPortOpen(false).ok());
  EXPECT_FALSE(comm_.PortOpen());
  EXPECT_FALSE(pty_->Exclusive());
  pty_->Send("$GPRMC\r\n");
  testing::SpinFor(300);
  EXPECT_TRUE(events_.empty());
  // And it opens again.
  EXPECT_TRUE(Open().ok());
  EXPECT_TRUE(comm_.PortOpen());
}

TEST_F(MSCommTest, AFailureWhileConnectingLeavesThePortClosed) {
  TestPty::LinkComTo(8, (dir_.path() / "gone").string());
  const std::filesystem::path file = dir_.path() / "not-a-tty";
  std::ofstream(file).put('x');
  TestPty::LinkComTo(9, file.string());
  struct Row {
    const char* name;
    std::int16_t port;
    const char* settings;
    std::error_code code;
  };
  const std::error_code bad_value = make_error_code(Errc::kBadValue);
  const std::error_code no_port = make_error_code(Errc::kNoSuchPort);
  const Row rows[] = {
      {"settings not a number", 5, "abc", bad_value},
      {"unknown parity", 5, "9600,x,8,1", bad_value},
      {"data bits out of range", 5, "9600,n,9,1", bad_value},
      {"stop bits", 5, "9600,n,8,3", bad_value},
      {"missing field", 5, "9600,n,8", bad_value},
      {"empty settings", 5, "", bad_value},
      {"port 0", 0, "9600,n,8,1", no_port},
      {"port 257", 257, "9600,n,8,1", no_port},
      {"link to nothing", 8, "9600,n,8,1", std::error_code(ENOENT, std::system_category())},
      {"no terminal", 9, "9600,n,8,1", make_error_code(Errc::kNotATerminal)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Status opened = Open(row.port, row.settings);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().code, row.code) << opened.error().message;
    EXPECT_FALSE(comm_.PortOpen());
    EXPECT_FALSE(pty_->Exclusive()) << "the device was reached";
  }
  // The failures left nothing behind: the port opens with good values.
  EXPECT_TRUE(Open().ok());
}

TEST(ParseLineSettings, ReadsTheFourFields) {
  std::optional<LineSettings> line = ParseLineSettings("4800,E,7,2");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->baud, 4800);
  EXPECT_EQ(line->parity, 'e');
  EXPECT_EQ(line->data_bits, 7);
  EXPECT_EQ(line->stop_halves, 4);
  EXPECT_EQ(ParseLineSettings("9600,n,8,1.5")->stop_halves, 3);
  for (const char* bad : {"9600,n,8,1,", " 9600,n,8,1", "-9600,n,8,1", "9600,nn,8,1", ",n,8,1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseLineSettings(bad));
  }
}

TEST_F(MSCommTest, HalfAMegabyteOfNoiseArrivesWhole) {
  ASSERT_TRUE(Open().ok());
  const std::string noise = testing::Noise(512 * 1024);
  std::size_t sent = 0;
  ASSERT_TRUE(SpinUntil([&] {
    if (sent < noise.size()) sent += pty_->SendSome(std::string_view(noise).substr(sent));
    return received_.size() >= noise.size();
  })) << received_.size()
      << " of " << noise.size() << " bytes arrived";
  EXPECT_EQ(received_.size(), noise.size());
  EXPECT_EQ(testing::FirstDifference(received_, noise), std::string::npos);
  EXPECT_EQ(OtherEvents(), 0);
}

// The receiver is unplugged mid-sentence and plugged in again behind the same COM link.
TEST_F(MSCommTest, ALostLineIsSaidOnceAndReopenedWhenTheDeviceComesBack) {
  const std::string sentence =
      "$GPRMC,092750.000,A,5321.6802,N,00630.3372,W,0.02,31.66,280511,,,A*43\r\n";
  const std::string before = sentence.substr(0, 25);
  ASSERT_TRUE(Open().ok());
  pty_->Send(before);
  ASSERT_TRUE(SpinUntil([&] { return received_ == before; }));

  // The receiver comes back as another terminal (made now, while the old one still holds
  // its number, so that the two differ), linked as COM5 only later.
  auto back = std::make_unique<TestPty>();
  const std::string old_device = pty_->SlavePath();
  ASSERT_NE(back->SlavePath(), old_device);
  ASSERT_TRUE(testing::HoldsSerialLockFileOf(old_device));
  testing::Unplug(pty_, 5);
  ASSERT_TRUE(SpinUntil([&] { return OtherEvents() == 1; }));
  const double cpu_used = testing::CpuSecondsWhileSpinning(2000);
  RecordProperty("cpu_ms_over_2s", static_cast<int>(cpu_used * 1000));
  EXPECT_LT(cpu_used, 0.4) << "20 % of 2 s; a busy loop takes a whole core";
  EXPECT_EQ(OtherEvents(), 1) << "one event per loss, none per failed reopen";
  EXPECT_EQ(events_.back(), MSComm::kEventLineLost);
  // Still open as far as the window goes, with nothing of the old device held.
  EXPECT_TRUE(comm_.PortOpen());
  EXPECT_TRUE(comm_.Reopening());
  EXPECT_FALSE(testing::HoldsDescriptorOn(old_device)) << "the dead descriptor stays open";
  EXPECT_FALSE(testing::HoldsSerialLockFileOf(old_device)) << "lock file left";

  // Plugged back in: another terminal behind the same link.
  pty_ = std::move(back);
  pty_->LinkAs(5);
  ASSERT_TRUE(SpinUntil([&] { return !comm_.Reopening(); }));
  EXPECT_TRUE(pty_->Exclusive());
  pty_->Send(sentence.substr(before.size()));
  ASSERT_TRUE(SpinUntil([&] { return received_.size() >= sentence.size(); }));
  EXPECT_EQ(received_, sentence);
  EXPECT_EQ(OtherEvents(), 1);

  // Reopened with every lock a first open takes: the other back end cannot have it, and is
  // told it is this process that holds it.
  DirectPort other([](std::string_view) {});
  const Status refused = other.OpenSerialPort("5");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().Is(Errc::kHeldBySelf)) << refused.error().message;
  EXPECT_FALSE(other.ApiConnected());
  pty_->Send("$GPGGA\r\n");
  EXPECT_TRUE(SpinUntil([&] { return received_ == sentence + "$GPGGA\r\n"; }));

  // The next loss is said once again.
  testing::Unplug(pty_, 5);
  ASSERT_TRUE(SpinUntil([&] { return OtherEvents() == 2; }));
  testing::SpinFor(3 * kReopenIntervalMs);
  EXPECT_EQ(OtherEvents(), 2);
  EXPECT_TRUE(comm_.PortOpen());
}

TEST_F(MSCommTest, ClosingOrTheEndOfTheControlEndsTheReopening) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed while reopening" : "PortOpen False while reopening");
    auto pty = std::make_unique<TestPty>();
    pty->LinkAs(6);
    std::vector<std::int16_t> events;
    auto comm = std::make_unique<MSComm>();
    QObject::connect(comm.get(), &MSComm::OnComm, [&] { events.push_back(comm->CommEvent()); });
    comm->SetCommPort(6);
    comm->SetRThreshold(1);
    ASSERT_TRUE(comm->SetPortOpen(true).ok());
    testing::Unplug(pty, 6);
    ASSERT_TRUE(SpinUntil([&] { return !events.empty(); }));
    ASSERT_TRUE(comm->Reopening());
    if (destroy) {
      comm.reset();
    } else {
      ASSERT_TRUE(comm->SetPortOpen(false).ok());
      EXPECT_FALSE(comm->PortOpen());
      EXPECT_FALSE(comm->Reopening());
    }

    pty = std::make_unique<TestPty>();
    pty->LinkAs(6);
    testing::SpinFor(3 * kReopenIntervalMs);
    // Nothing took the new terminal: its flock is free and no exclusive mode was set.
    EXPECT_EQ(::flock(pty->Observer(), LOCK_EX | LOCK_NB), 0) << "reopened after the end";
    ::flock(pty->Observer(), LOCK_UN);
    EXPECT_FALSE(pty->Exclusive());
    EXPECT_EQ(events.size(), 1u);
    if (!destroy) {
      // A later Connect opens it as usual.
      EXPECT_TRUE(comm->SetPortOpen(true).ok());
      pty->Send("$GPGGA\r\n");
      EXPECT_TRUE(SpinUntil([&] { return events.size() == 2; }));
      EXPECT_EQ(comm->Input(), "$GPGGA\r\n");
    }
  }
}

}  // namespace
}  // namespace gpsclock
