// Each back end keeps its rule for the line while open (the direct back end raw, the serial
// control canonical with every special character off) and puts back what it found on
// close, on a pseudo-terminal preset the way a modem line would be.
#include "serial/line_rule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "serial/direct_port.h"
#include "serial/line_speed.h"
#include "serial/mscomm.h"
#include "serial/serial_test_support.h"
#include "support/test_env.h"

namespace gpsclock {
namespace {

using testing::TestPty;

// A line set up as a terminal and a modem would have it: cooked, echoing, XON/XOFF,
// hardware flow control on and the carrier watched, another speed and framing.
termios Preset(const TestPty& pty) {
  termios tio = pty.Termios();
  // Each flag set here, and CLOCAL cleared below, is the opposite of what an open line must show,
  // so a back end that forgot one is caught.
  tio.c_iflag |= ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | IXANY;
  tio.c_oflag |= OPOST;
  tio.c_lflag |= ECHO | ISIG | IEXTEN | ICANON | EXTPROC;
  tio.c_cflag |= CRTSCTS | HUPCL | PARENB | CSTOPB;
  // CSIZE is a field of several bits, so it is cleared before CS7 goes in: on Linux CS8 (060)
  // or-ed with CS7 (040) would still be CS8.
  tio.c_cflag &= ~(CLOCAL | CSIZE);
  tio.c_cflag |= CS7;
  // Any speed but the 9600 expected after opening would do; with an equal one, neither the change
  // nor its undoing could be seen.
  cfsetispeed(&tio, B4800);
  cfsetospeed(&tio, B4800);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 5;
  return tio;
}

// Compares flags, control characters and speeds one by one, since a memcmp of the whole struct
// would also take in padding bytes.
bool SameLine(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Lets one test body drive both back ends, which differ in how they are opened and closed.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status Open() = 0;
  virtual void Close() = 0;
};

class DirectOpener : public Opener {
 public:
  // The "5" must match the number given to TestPty, as must the 5 in ControlOpener.
  Status Open() override { return port_.OpenSerialPort("5"); }
  void Close() override { port_.Close(); }

 private:
  DirectPort port_{[](std::string_view) {}};
};

class ControlOpener : public Opener {
 public:
  Status Open() override {
    comm_.SetCommPort(5);
    comm_.SetRThreshold(1);
    return comm_.SetPortOpen(true);
  }
  // ASSERT_TRUE needs a void function and leaves only this one on failure, so the test body goes
  // on to compare the settings.
  void Close() override { ASSERT_TRUE(comm_.SetPortOpen(false).ok()); }

 private:
  MSComm comm_;
};

TEST(LineRule, EachBackEndKeepsItsRuleAndPutsBackWhatItFound) {
  for (const bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "direct back end" : "serial control");
    testing::ScopedTempDir dir;
    dir.UseAsConfigHome();
    TestPty pty(5);
    const termios preset = Preset(pty);
    ASSERT_EQ(::tcsetattr(pty.Observer(), TCSANOW, &preset), 0);
    // The reference is read back rather than taken from preset, because the kernel may not keep
    // every bit it was asked for.
    const termios before = pty.Termios();
    // Linux keeps CRTSCTS and a cleared CLOCAL on a pseudo-terminal, so both are seen.
    ASSERT_NE(before.c_cflag & CRTSCTS, 0u) << "the pseudo-terminal dropped CRTSCTS";
    ASSERT_EQ(before.c_cflag & CLOCAL, 0u) << "the pseudo-terminal set CLOCAL";
    // If VINTR were already disabled, the check on it after opening would pass without the back
    // end having done anything.
    ASSERT_NE(before.c_cc[VINTR], _POSIX_VDISABLE) << "no special character to disable";
    ASSERT_NE(before.c_lflag & EXTPROC, 0u) << "the pseudo-terminal dropped EXTPROC";

    // Declared last, so it is destroyed before the pseudo-terminal and the temporary directory,
    // even when an assertion leaves the test early.
    std::unique_ptr<Opener> opener;
    if (direct) {
      opener = std::make_unique<DirectOpener>();
    } else {
      opener = std::make_unique<ControlOpener>();
    }
    const Status opened = opener->Open();
    ASSERT_TRUE(opened.ok()) << testing::Why(opened);

    // Terminal settings belong to the device, not to one descriptor, so the test sees here what
    // the back end set through its own.
    const termios open = pty.Termios();
    EXPECT_EQ(cfgetispeed(&open), B9600);
    EXPECT_EQ(cfgetospeed(&open), B9600);
    // The preset was seven bits, even parity and two stop bits; equality over the whole mask shows
    // that all three changed.
    EXPECT_EQ(open.c_cflag & (CSIZE | PARENB | CSTOPB), CS8) << "8N1";
    EXPECT_EQ(open.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP), 0u) << "input translated";
    // The mask holds all four flags, so for the serial control ICANON must be on and the other
    // three off.
    EXPECT_EQ(open.c_lflag & (ECHO | ISIG | IEXTEN | ICANON), direct ? 0u : ICANON)
        << "echo, signals, extended input, or the wrong line mode";
    EXPECT_EQ(open.c_oflag & OPOST, 0u) << "output processed";
    EXPECT_EQ(open.c_cflag & CRTSCTS, 0u) << "hardware flow control";
    EXPECT_EQ(open.c_iflag & (IXON | IXOFF | IXANY), 0u) << "software flow control";
    EXPECT_EQ(open.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
    if (direct) {
      EXPECT_TRUE(IsRawLine(open));
    } else {
      EXPECT_TRUE(IsCanonicalLine(open));
      EXPECT_EQ(open.c_lflag & EXTPROC, 0u) << "line editing left to the other end";
      // VMIN and VTIME are not in the list: they are a count and a time, not characters.
      for (const int special : {VEOF, VEOL, VEOL2, VERASE, VKILL, VWERASE, VREPRINT, VLNEXT,
                                VINTR, VQUIT, VSUSP, VSTART, VSTOP, VDISCARD}) {
        EXPECT_EQ(open.c_cc[special], _POSIX_VDISABLE) << "special character " << special;
      }
    }
    EXPECT_EQ(open.c_cflag & HUPCL, HUPCL) << "HUPCL is the driver's";

    // Everything above must be checked before this, since closing brings the preset back.
    opener->Close();
    const termios after = pty.Termios();
    EXPECT_TRUE(SameLine(after, before))
        << std::hex << "cflag " << after.c_cflag << " was " << before.c_cflag << ", iflag "
        << after.c_iflag << " was " << before.c_iflag << ", lflag " << after.c_lflag << " was "
        << before.c_lflag;
  }
}

TEST(LineRule, BothBackEndsRunAtTheLineSpeedTheyAreGiven) {
  testing::ScopedTempDir dir;
  dir.UseAsConfigHome();
  TestPty pty(5);
  for (int speed : kLineSpeeds) {
    SCOPED_TRACE(speed);
    DirectPort port([](std::string_view) {});
    ASSERT_TRUE(port.OpenSerialPort("5", speed).ok()) << testing::Why(port.LastStatus());
    termios open = pty.Termios();
    EXPECT_EQ(cfgetispeed(&open), *TermiosSpeed(speed));
    EXPECT_EQ(cfgetospeed(&open), *TermiosSpeed(speed));
    // Closed before the control opens the same number, so the two back ends never hold the device
    // together.
    port.Close();

    MSComm comm;
    comm.SetCommPort(5);
    comm.SetSettings(QString::number(speed) + ",n,8,1");
    ASSERT_TRUE(comm.SetPortOpen(true).ok());
    open = pty.Termios();
    EXPECT_EQ(cfgetispeed(&open), *TermiosSpeed(speed));
    EXPECT_EQ(cfgetospeed(&open), *TermiosSpeed(speed));
    ASSERT_TRUE(comm.SetPortOpen(false).ok());
  }
  DirectPort port([](std::string_view) {});
  // 2400 is a speed termios knows, yet it must be refused as a bad value.
  const Status refused = port.OpenSerialPort("5", 2400);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().Is(Errc::kBadValue));
  // Both back ends have closed by now, so an exclusive lock could only come from the refused open.
  EXPECT_FALSE(pty.Exclusive()) << "the device was reached";
}

TEST(LineRule, MakeRawLineTouchesOnlyWhatTheRuleNames) {
  termios tio{};
  // With every bit set, a flag the rule clears shows as well as one it must leave alone.
  tio.c_iflag = ~tcflag_t{0};
  tio.c_oflag = ~tcflag_t{0};
  tio.c_lflag = ~tcflag_t{0};
  tio.c_cflag = HUPCL | CRTSCTS | CS7 | PARENB;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 5;
  EXPECT_FALSE(IsRawLine(tio));
  MakeRawLine(tio);
  EXPECT_TRUE(IsRawLine(tio));
  // From the starting flags only CRTSCTS has gone, and CLOCAL and CREAD have come; CS7 and PARENB
  // wait for Set8N1 below.
  EXPECT_EQ(tio.c_cflag, HUPCL | CS7 | PARENB | CLOCAL | CREAD) << "framing is Set8N1's";
  EXPECT_NE(tio.c_oflag & ONLCR, 0u) << "output flags other than OPOST stay (nothing is sent)";
  ASSERT_TRUE(Set8N1(tio, B38400));
  EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | CSTOPB), CS8);
  EXPECT_EQ(cfgetispeed(&tio), B38400);
}

// The drain relies on the canonical rule being the raw one but for ICANON.
TEST(LineRule, TheCanonicalRuleIsTheRawOneWithLfAsTheOnlyLineEnd) {
  termios tio{};
  tio.c_iflag = ~tcflag_t{0};
  tio.c_oflag = ~tcflag_t{0};
  tio.c_lflag = ~tcflag_t{0};
  tio.c_cflag = HUPCL | CRTSCTS;
  // Fills every control character with LF, so none starts out disabled and each one the rule needs
  // off has to be written.
  std::memset(tio.c_cc, '\n', sizeof tio.c_cc);
  EXPECT_FALSE(IsCanonicalLine(tio));
  MakeCanonicalLine(tio);
  EXPECT_TRUE(IsCanonicalLine(tio));
  EXPECT_FALSE(IsRawLine(tio));
  EXPECT_EQ(tio.c_lflag & (ICANON | EXTPROC), ICANON);
  // Only this bit changes, so everything else the raw rule asks for must already hold in the
  // canonical line.
  tio.c_lflag &= ~ICANON;
  EXPECT_TRUE(IsRawLine(tio)) << "ICANON off must give the raw line";
  tio.c_lflag |= ICANON;
  // ICANON is back on first, which leaves VEOL as the only difference from the line accepted
  // above.
  tio.c_cc[VEOL] = '\r';
  EXPECT_FALSE(IsCanonicalLine(tio)) << "a second line end left on";
}

}  // namespace
}  // namespace gpsclock
