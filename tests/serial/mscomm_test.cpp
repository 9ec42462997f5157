#include "serial/mscomm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/serial_test_support.h"
#include "support/test_env.h"

namespace gpsclock {
namespace {

using testing::SpinUntil;
using testing::TestPty;

// The window's side of the control: on each OnComm read CommEvent, and on 2 take Input.
class MSCommTest : public ::testing::Test {
 protected:
  MSCommTest() {
    dir_.UseAsConfigHome();
    pty_.LinkAs(5);
    QObject::connect(&comm_, &MSComm::OnComm, [this] {
      events_.push_back(comm_.CommEvent());
      if (comm_.CommEvent() == MSComm::kEventReceive) received_ += comm_.Input();
    });
  }

  std::string Open(std::int16_t port = 5, const char* settings = "9600,n,8,1") {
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
  TestPty pty_;
  MSComm comm_;
  std::vector<std::int16_t> events_;
  std::string received_;
};

TEST_F(MSCommTest, DeliversEveryCharacterOnceAndUnchanged) {
  ASSERT_EQ(Open(), "");
  ASSERT_TRUE(comm_.PortOpen());
  std::string sent = testing::EveryByte();
  pty_.Send(sent);
  ASSERT_TRUE(SpinUntil([&] { return received_.size() >= sent.size(); }));

  // A CR LF split across two arrivals, and more than a poll's 1024 bytes at once.
  pty_.Send("$GPGGA,1*00\r");
  ASSERT_TRUE(SpinUntil([&] { return received_.size() >= sent.size() + 12; }));
  std::string big = "\n";
  for (int i = 0; i < 1500; ++i) big += static_cast<char>(0x80 + i % 128);
  pty_.Send(big);
  sent += "$GPGGA,1*00\r" + big;
  ASSERT_TRUE(SpinUntil([&] { return received_.size() >= sent.size(); }));
  EXPECT_EQ(received_, sent);
  EXPECT_EQ(OtherEvents(), 0);
  EXPECT_EQ(comm_.Input(), "") << "taking the characters removes them";
}

TEST_F(MSCommTest, NoReceiveEventsAfterClosing) {
  ASSERT_EQ(Open(), "");
  ASSERT_EQ(comm_.SetPortOpen(false), "");
  EXPECT_FALSE(comm_.PortOpen());
  EXPECT_FALSE(pty_.Exclusive());
  pty_.Send("$GPRMC\r\n");
  testing::SpinFor(300);
  EXPECT_TRUE(events_.empty());
  // And it opens again.
  EXPECT_EQ(Open(), "");
  EXPECT_TRUE(comm_.PortOpen());
}

TEST_F(MSCommTest, AFailureWhileConnectingLeavesThePortClosed) {
  TestPty::LinkComTo(8, (dir_.path() / "gone").string());
  struct Row {
    const char* name;
    std::int16_t port;
    const char* settings;
  };
  const Row rows[] = {
      {"settings not a number", 5, "abc"},
      {"unknown parity", 5, "9600,x,8,1"},
      {"data bits out of range", 5, "9600,n,9,1"},
      {"stop bits", 5, "9600,n,8,3"},
      {"missing field", 5, "9600,n,8"},
      {"empty settings", 5, ""},
      {"port 0", 0, "9600,n,8,1"},
      {"port 257", 257, "9600,n,8,1"},
      {"link to nothing", 8, "9600,n,8,1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_NE(Open(row.port, row.settings), "");
    EXPECT_FALSE(comm_.PortOpen());
    EXPECT_FALSE(pty_.Exclusive()) << "the device was reached";
  }
  // The failures left nothing behind: the port opens with good values.
  EXPECT_EQ(Open(), "");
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

TEST_F(MSCommTest, AHangUpRaisesOneEventAndLeavesTheProcessIdle) {
  ASSERT_EQ(Open(), "");
  pty_.Send("$GP");
  ASSERT_TRUE(SpinUntil([&] { return received_ == "$GP"; }));
  pty_.CloseMaster();

  const double cpu_before = testing::CpuSeconds();
  testing::SpinFor(2000);
  const double cpu_used = testing::CpuSeconds() - cpu_before;
  RecordProperty("cpu_ms_over_2s", static_cast<int>(cpu_used * 1000));
  EXPECT_LT(cpu_used, 0.4) << "a busy loop takes a whole core";
  EXPECT_EQ(OtherEvents(), 1);
  EXPECT_EQ(events_.back(), MSComm::kEventLineLost);
  EXPECT_TRUE(comm_.PortOpen()) << "the program still holds the port open";

  // Stop and Connect recover once the device is back.
  EXPECT_EQ(comm_.SetPortOpen(false), "");
  TestPty back;
  back.LinkAs(5);
  ASSERT_EQ(Open(), "");
  back.Send("$GPRMC\r\n");
  EXPECT_TRUE(SpinUntil([&] { return received_ == "$GP$GPRMC\r\n"; }));
}

}  // namespace
}  // namespace gpsclock
