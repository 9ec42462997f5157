// A COM link never leads the tool into a terminal it was not given: a pseudo-terminal is
// opened only when its owner record vouches for it, and after a loss only the device the
// link named at open, or a vouched-for pseudo-terminal, is reopened.
#include "serial/pty_owner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "serial/com_names.h"
#include "serial/direct_port.h"
#include "serial/mscomm.h"
#include "serial/serial_test_support.h"
#include "support/test_env.h"

namespace gpsclock {
namespace {

using testing::TestPty;

void WriteRecord(int n, const std::string& text) {
  std::ofstream(*ComOwnerPath(n), std::ios::trunc) << text;
}

TEST(PtyOwner, APseudoTerminalOpensOnlyWhenItsRecordVouchesForIt) {
  testing::ScopedTempDir dir;
  dir.UseAsConfigHome();
  TestPty pty;
  TestPty other;
  const long self = ::getpid();
  const unsigned long long start = *ProcessStartTime(self);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  // A process that ended but is not yet reaped: its id and start time still stand in /proc,
  // its descriptors, the master among them, are closed.
  const pid_t zombie = ::fork();
  if (zombie == 0) ::_exit(0);
  siginfo_t ended{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie), &ended, WEXITED | WNOWAIT), 0);
  const std::optional<unsigned long long> zombie_start = ProcessStartTime(zombie);
  ASSERT_TRUE(zombie_start.has_value());

  struct Row {
    const char* name;
    std::string record;   // empty: none
    std::string refusal;  // the reason's tail; empty: it opens
  };
  const Row rows[] = {
      {"no record", "", "with no owner record " + *ComOwnerPath(5)},
      {"a record naming another terminal",
       std::to_string(self) + "\n" + std::to_string(start) + "\n" + other.SlavePath() + "\n",
       "that COM5's owner record does not name (it names " + other.SlavePath() + ")"},
      {"a process id reused by another process",
       std::to_string(self) + "\n" + std::to_string(start + 1) + "\n" + pty.SlavePath() + "\n",
       "whose recorded owner, process " + std::to_string(self) + ", is gone"},
      {"a process that is gone",
       std::to_string(child) + "\n" + std::to_string(start) + "\n" + pty.SlavePath() + "\n",
       "whose recorded owner, process " + std::to_string(child) + ", is gone"},
      {"a process that ended and is not yet reaped",
       std::to_string(zombie) + "\n" + std::to_string(*zombie_start) + "\n" + pty.SlavePath() +
           "\n",
       "whose recorded owner, process " + std::to_string(zombie) + ", is gone"},
      {"garbage", "not a record\n", "with no owner record " + *ComOwnerPath(5)},
      {"the three fields on one line",
       std::to_string(self) + " " + std::to_string(start) + " " + pty.SlavePath() + "\n",
       "with no owner record " + *ComOwnerPath(5)},
      {"this process, holding its master",
       std::to_string(self) + "\n" + std::to_string(start) + "\n" + pty.SlavePath() + "\n", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestPty::LinkComTo(5, pty.SlavePath());
    std::filesystem::remove(*ComOwnerPath(5));
    if (!row.record.empty()) WriteRecord(5, row.record);
    Result<std::string> device = ResolveComDevice(5);
    DirectPort direct([](std::string_view) {});
    const Status opened = direct.OpenSerialPort("5");
    if (row.refusal.empty()) {
      ASSERT_TRUE(device) << device.error().message;
      EXPECT_EQ(*device, pty.SlavePath());
      EXPECT_TRUE(opened.ok()) << testing::Why(opened);
      continue;
    }
    ASSERT_FALSE(device);
    EXPECT_TRUE(device.error().Is(Errc::kHeldByOther));
    EXPECT_EQ(device.error().message, pty.SlavePath() + ": a pseudo-terminal " + row.refusal +
                                          "; refused, since it may be another program's terminal");
    EXPECT_FALSE(opened.ok());
    EXPECT_FALSE(pty.Exclusive()) << "the terminal was reached";
  }
  ::waitpid(zombie, nullptr, 0);

  // The recorded owner lives but let go of the terminal, and its number went to another
  // process's terminal (a child here, as a shell's would be).
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    char name[128] = {};
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0 ||
        ::write(out[1], name, std::strlen(name)) < 0) {
      ::_exit(1);
    }
    ::pause();
    ::_exit(0);
  }
  ::close(out[1]);
  char name[128] = {};
  ASSERT_GT(::read(out[0], name, sizeof name - 1), 0);
  ::close(out[0]);
  TestPty::LinkComTo(5, name);
  WriteRecord(5, std::to_string(self) + "\n" + std::to_string(start) + "\n" + name + "\n");
  Result<std::string> taken_over = ResolveComDevice(5);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ASSERT_FALSE(taken_over);
  EXPECT_EQ(taken_over.error().message,
            std::string(name) + ": a pseudo-terminal whose recorded owner, process " +
                std::to_string(self) +
                ", no longer holds it; refused, since it may be another program's terminal");
}

TEST(PtyOwner, TheRecordIsWrittenWholeAndReadBack) {
  testing::ScopedTempDir dir;
  dir.UseAsConfigHome();
  std::filesystem::create_directories(ComLinkDir());
  ASSERT_TRUE(WriteComOwner(9, "/dev/pts/42").ok());
  std::optional<PtyOwner> owner = ReadComOwner(9);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->pid, ::getpid());
  EXPECT_EQ(owner->start_time, *ProcessStartTime(::getpid()));
  EXPECT_EQ(owner->pty, "/dev/pts/42");
  EXPECT_EQ(
      testing::ReadFile(*ComOwnerPath(9)),
      std::to_string(::getpid()) + "\n" + std::to_string(owner->start_time) + "\n/dev/pts/42\n");
  // A FIFO in its place is no record, and reading it does not hang.
  std::filesystem::remove(*ComOwnerPath(9));
  ASSERT_EQ(::mkfifo(ComOwnerPath(9)->c_str(), 0600), 0);
  EXPECT_FALSE(ReadComOwner(9));
  EXPECT_FALSE(ProcessStartTime(0));
}

// How a link is made over one that stands: a test's replaces it; the simulator's keeps it
// unless a process now gone left it, naming the terminal the link still names. Taken away,
// a link goes only while it still names its terminal.
TEST(PtyOwner, ALinkIsMadeOverOnlyWhatAGoneProcessLeft) {
  testing::ScopedTempDir dir;
  dir.UseAsConfigHome();
  TestPty pty;
  const std::string link = *ComLinkPath(5);
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  const std::optional<unsigned long long> gone_start = ProcessStartTime(gone);
  ::waitpid(gone, nullptr, 0);
  ASSERT_TRUE(gone_start.has_value());
  const std::string self = std::to_string(::getpid());
  const std::string own_start = std::to_string(*ProcessStartTime(::getpid()));

  struct Row {
    const char* name;
    std::string target;  // what COM5 names before; empty: nothing stands
    std::string record;  // beside it; empty: none
    ExistingLink existing;
    bool made;
    std::optional<pid_t> left_by;
  };
  const std::vector<Row> rows = {
      {"nothing stands", "", "", ExistingLink::kKeepUnlessLeft, true, std::nullopt},
      {"the user's receiver, with no record", "/dev/ttyACM0", "", ExistingLink::kKeepUnlessLeft,
       false, std::nullopt},
      {"a live owner's link", "/dev/pts/999", self + "\n" + own_start + "\n/dev/pts/999\n",
       ExistingLink::kKeepUnlessLeft, false, std::nullopt},
      {"a gone owner's link", "/dev/pts/999",
       std::to_string(gone) + "\n" + std::to_string(*gone_start) + "\n/dev/pts/999\n",
       ExistingLink::kKeepUnlessLeft, true, gone},
      {"a gone owner's record naming another terminal", "/dev/ttyACM0",
       std::to_string(gone) + "\n" + std::to_string(*gone_start) + "\n/dev/pts/999\n",
       ExistingLink::kKeepUnlessLeft, false, std::nullopt},
      {"a test replaces whatever stands", "/dev/ttyACM0", "", ExistingLink::kReplace, true,
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(link);
    std::filesystem::remove(OwnerRecordPath(link));
    if (!row.target.empty()) {
      ASSERT_TRUE(MakeComLink(5, row.target).has_value());
      EXPECT_FALSE(PtyLinkStands(5));
    }
    if (!row.record.empty()) WriteRecord(5, row.record);

    const Result<ComLink> made = LinkPtyAsCom(5, pty.SlavePath(), row.existing);
    ASSERT_EQ(made.has_value(), row.made) << (made ? "" : made.error().message);
    if (!row.made) {
      EXPECT_TRUE(made.error().IsErrno(EEXIST)) << made.error().message;
      EXPECT_EQ(std::filesystem::read_symlink(link), row.target) << "it stays";
      continue;
    }
    EXPECT_EQ(made->path, link);
    EXPECT_EQ(made->left_by, row.left_by);
    EXPECT_EQ(std::filesystem::read_symlink(link), pty.SlavePath());
    const std::optional<PtyOwner> owner = ReadComOwner(5);
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(owner->pid, ::getpid());
    EXPECT_EQ(owner->pty, pty.SlavePath());
    EXPECT_TRUE(PtyLinkStands(5));
    EXPECT_TRUE(CheckPtyOwner(5, pty.SlavePath()).ok());
  }

  // Made anew by another in the meantime: it stays. Still its own: it goes, record and all.
  ASSERT_TRUE(MakeComLink(5, "/dev/ttyACM0").has_value());
  UnlinkPty(link, pty.SlavePath());
  EXPECT_EQ(std::filesystem::read_symlink(link), "/dev/ttyACM0");
  ASSERT_TRUE(LinkPtyAsCom(5, pty.SlavePath()).has_value());
  UnlinkPty(link, pty.SlavePath());
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_FALSE(std::filesystem::exists(OwnerRecordPath(link)));
  EXPECT_FALSE(PtyLinkStands(5));
}

// A real device's identity is the link's own target: after a loss, a link that now names
// another device is not followed, and the one it named at open is reopened.
TEST(PtyOwner, ALostLineReopensOnlyWhatTheLinkNamedAtOpen) {
  for (const bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "direct back end" : "serial control");
    testing::ScopedTempDir dir;
    dir.UseAsConfigHome();
    // Stand-ins for /dev/serial/by-id names, each leading to a terminal.
    const std::string receiver = (dir.path() / "usb-receiver-if00").string();
    const std::string stranger = (dir.path() / "usb-other-if00").string();
    auto pty = std::make_unique<TestPty>();
    std::filesystem::create_symlink(pty->SlavePath(), receiver);
    TestPty::LinkComTo(5, receiver);
    ASSERT_TRUE(WriteComOwner(5, pty->SlavePath()).ok());

    std::string received;
    DirectPort port([&](std::string_view chunk) { received += chunk; });
    MSComm comm;
    QObject::connect(&comm, &MSComm::OnComm, [&] {
      if (comm.CommEvent() == MSComm::kEventReceive) received += comm.Input();
    });
    comm.SetCommPort(5);
    comm.SetRThreshold(1);
    ASSERT_TRUE((direct ? port.OpenSerialPort("5") : comm.SetPortOpen(true)).ok());
    auto reopening = [&] { return direct ? port.Reopening() : comm.Reopening(); };

    // Unplugged; meanwhile COM5 is pointed at another device.
    auto other = std::make_unique<TestPty>();
    std::filesystem::create_symlink(other->SlavePath(), stranger);
    TestPty::LinkComTo(5, stranger);
    ASSERT_TRUE(WriteComOwner(5, other->SlavePath()).ok());
    pty.reset();
    ASSERT_TRUE(testing::SpinUntil(reopening));
    testing::SpinFor(3 * kReopenIntervalMs);
    EXPECT_TRUE(reopening()) << "reopened on another device";
    EXPECT_FALSE(other->Exclusive());
    if (direct) {
      ASSERT_FALSE(port.LastStatus().ok());
      EXPECT_TRUE(port.LastStatus().error().Is(Errc::kNoSuchPort));
      EXPECT_EQ(port.LastStatus().error().message, "COM5 now names " + stranger + ", not " +
                                                       receiver +
                                                       ", the device that was lost: not reopened");
    }

    // The receiver is back behind its own name: reopened.
    pty = std::make_unique<TestPty>();
    std::filesystem::remove(receiver);
    std::filesystem::create_symlink(pty->SlavePath(), receiver);
    TestPty::LinkComTo(5, receiver);
    ASSERT_TRUE(WriteComOwner(5, pty->SlavePath()).ok());
    ASSERT_TRUE(testing::SpinUntil([&] { return !reopening(); }));
    pty->Send("$GPRMC\r\n");
    EXPECT_TRUE(testing::SpinUntil([&] { return received == "$GPRMC\r\n"; }));
    port.Close();
    ASSERT_TRUE(comm.SetPortOpen(false).ok());
  }
}

}  // namespace
}  // namespace gpsclock
