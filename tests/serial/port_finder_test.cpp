// What a user is told when a port would not open, decided from the error's code.
#include "serial/port_finder.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "serial/com_names.h"
#include "support/test_env.h"
#include "support/test_pty.h"

namespace gpsclock {
namespace {

// Each row feeds one made-up error to DescribeOpenFailure and compares the summary whole, but the
// advice only by a piece it must contain. The device is a plain file: the error is given, not
// earned by opening anything.
TEST(DescribeOpenFailure, TheReasonFollowsTheCodeNeverTheText) {
  testing::ScopedTempDir dir;
  dir.UseAsConfigHome();
  // A device owned by the group Debian gives serial ports.
  const std::string device = (dir.path() / "ttyUSB0").string();
  std::ofstream(device).put('x');
  const group* dialout = ::getgrnam("dialout");
  ASSERT_NE(dialout, nullptr) << "no group dialout on this machine";
  // Handing a file to uid 0 and a chosen group takes root, so the test stops here for an ordinary
  // user. The group set here is the one the permission row expects to find named in the advice.
  ASSERT_EQ(::chown(device.c_str(), 0, dialout->gr_gid), 0);
  testing::TestPty::LinkComTo(5, device);
  // Every summary in the table starts with this: the COM name, the link's path and where it
  // points.
  const std::string com5 = "COM5 (link " + *ComLinkPath(5) + " -> " + device + ")";

  struct Row {
    const char* name;
    Error error;
    std::string summary;
    std::string advice_has;
  };
  // The message says "Permission denied" where the code says otherwise, and the other
  // way round: only the code may count.
  const Row rows[] = {
      {"held", Error::Of(Errc::kHeldByOther, "Permission denied"),
       com5 + ": held by another program (Permission denied)", "close it"},
      {"busy", Error::FromErrno(EBUSY, "x"),
       com5 + ": held by another program (x: " + std::strerror(EBUSY) + ")", "close it"},
      {"permission", Error::FromErrno(EACCES, "in use"),
       com5 + ": permission denied (in use: Permission denied)",
       "(dialout): sudo adduser \"$USER\" dialout"},
      {"not a terminal", Error::Of(Errc::kNotATerminal, "y"), com5 + ": not a terminal (y)",
       "not a serial device"},
      {"no device", Error::FromErrno(ENOENT, "z"),
       com5 + ": no such device (z: No such file or directory)", "No device answers"},
      {"anything else", Error::Of(Errc::kRateLimited, "held by another program"),
       com5 + ": cannot be opened (held by another program)", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const PortOpenReport report = DescribeOpenFailure(5, "5", row.error);
    EXPECT_EQ(report.summary, row.summary);
    // An empty advice_has is found at position 0 of whatever text there is, so the "anything else"
    // row puts no condition on the advice.
    EXPECT_NE(report.advice.find(row.advice_has), std::string::npos) << report.advice;
    EXPECT_EQ(report.summary.find('\n'), std::string::npos) << "the summary is one line";
  }
  // A text that names no port is named as typed.
  EXPECT_EQ(DescribeOpenFailure(std::nullopt, "05", Error::Of(Errc::kNoSuchPort, "w")).summary,
            "COM05: no such device (w)");
}

// A /dev and /sys as a machine with a USB receiver, a USB serial adapter and four ttyS
// nodes, two of them with a UART behind them, would have.
class DeviceTree : public ::testing::Test {
 protected:
  DeviceTree() {
    dir_.UseAsConfigHome();
    // These roots are passed to the search functions in place of the machine's own folders, so the
    // results depend only on the nodes made below.
    roots_ = {(dir_.path() / "dev").string(), (dir_.path() / "sys").string()};
    std::filesystem::create_directories(dir_.path() / "dev/serial/by-id");
    for (const char* node :
         {"ttyACM0", "ttyACM1", "ttyUSB0", "ttyS0", "ttyS1", "ttyS2", "ttyS10", "tty0", "ttySX"}) {
      std::ofstream(dir_.path() / "dev" / node).put('x');
    }
    // The target is relative to the link's own folder: up two levels from dev/serial/by-id is dev,
    // which gives dev/ttyACM0.
    std::filesystem::create_symlink("../../ttyACM0",
                                    dir_.path() / "dev/serial/by-id/usb-u-blox_GNSS-if00");
    // ttyS2 gets no type file at all and ttyS1 gets type 0; neither may be listed. Spelling out
    // the first pair makes the list one of const char* pairs, so the longer "ttyS10" and "14" fit
    // too.
    for (auto [node, type] : {std::pair{"ttyS0", "4"}, {"ttyS1", "0"}, {"ttyS10", "14"}}) {
      std::filesystem::create_directories(dir_.path() / "sys/class/tty" / node);
      std::ofstream(dir_.path() / "sys/class/tty" / node / "type") << type << "\n";
    }
  }
  std::string Dev(const char* node) const { return (dir_.path() / "dev" / node).string(); }

  testing::ScopedTempDir dir_;
  DeviceRoots roots_;
};

TEST_F(DeviceTree, FindsTheSerialDevicesAndOnlyTheUartsThatAnswer) {
  struct Row {
    std::string path;
    std::string target;
    std::string kind;
  };
  const std::vector<SerialDevice> found = FindSerialDevices(roots_);
  // The order counts, as the rows are compared by index: the by-id link first, then the USB nodes,
  // then the UARTs. ttyACM0 appears twice, once as the target of its by-id link and once by
  // itself. tty0 and ttySX must be missing.
  const Row expected[] = {
      {Dev("serial/by-id/usb-u-blox_GNSS-if00"), Dev("ttyACM0"), ""},
      {Dev("ttyACM0"), "", "USB"},
      {Dev("ttyACM1"), "", "USB"},
      {Dev("ttyUSB0"), "", "USB"},
      {Dev("ttyS0"), "", "UART 16550A"},
      {Dev("ttyS10"), "", "UART NS16550A"},
  };
  // This has to stop the test on a mismatch, because the loop runs to found.size() and uses the
  // same index into expected.
  ASSERT_EQ(found.size(), std::size(expected));
  for (std::size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(found[i].path, expected[i].path);
    EXPECT_EQ(found[i].target, expected[i].target);
    EXPECT_EQ(found[i].kind, expected[i].kind);
  }
}

TEST_F(DeviceTree, TheReasonListsTheDevicesAndTheLineThatLinksOne) {
  const PortOpenReport report =
      DescribeOpenFailure(7, "7", Error::FromErrno(ENOENT, "COM7"), roots_);
  const std::string ports = ComLinkDir();
  // COM7 has no link yet, so a plain ln -s is expected, and the device offered is the by-id path
  // rather than ttyACM0.
  const std::string link_line = "mkdir -p " + ports + " && ln -s " +
                                Dev("serial/by-id/usb-u-blox_GNSS-if00") + " " + ports + "/COM7";
  EXPECT_NE(report.advice.find("  " + Dev("serial/by-id/usb-u-blox_GNSS-if00") + " -> " +
                               Dev("ttyACM0") + "\n"),
            std::string::npos)
      << report.advice;
  EXPECT_NE(report.advice.find("  " + Dev("ttyS0") + " (UART 16550A)\n"), std::string::npos);
  // The space after the name matters: ttyS10 is in the list, and a search for ttyS1 alone would
  // match the start of it.
  EXPECT_EQ(report.advice.find(Dev("ttyS1") + " "), std::string::npos) << "type 0 is no UART";
  EXPECT_NE(report.advice.find("\n  " + link_line + "\n"), std::string::npos) << report.advice;
  EXPECT_NE(report.advice.find("ModemManager"), std::string::npos);
  EXPECT_NE(report.advice.find("brltty"), std::string::npos);

  // With the link there already, the line replaces it.
  testing::TestPty::LinkComTo(7, Dev("ttyUSB0"));
  // Here -f replaces the existing link, and -n makes ln treat that link as the thing to replace
  // instead of following it.
  EXPECT_EQ(LinkCommand(Dev("ttyACM1"), 7),
            "mkdir -p " + ports + " && ln -sfn " + Dev("ttyACM1") + " " + ports + "/COM7");
  // A path the shell would split is quoted.
  EXPECT_EQ(
      LinkCommand("/dev/serial/by-id/usb-GPS receiver", 8),
      "mkdir -p " + ports + " && ln -s '/dev/serial/by-id/usb-GPS receiver' " + ports + "/COM8");
}

TEST_F(DeviceTree, TheListNamesTheComNamesAlreadyLinked) {
  testing::TestPty::LinkComTo(5, Dev("ttyACM0"));
  // No node called gone exists, so this link dangles; it must still be listed, marked as missing.
  // It is also made before COM6, yet the list below expects 5, 6, 12: by number, neither by
  // creation nor as text.
  testing::TestPty::LinkComTo(12, Dev("gone"));
  // With 5, 6 and 12 linked, COM7 is the name to suggest: the gap before 12 is used. COM1 to COM4
  // are free as well, so the count does not begin at 1.
  testing::TestPty::LinkComTo(6, Dev("ttyUSB0"));
  const std::string text = PortListText(roots_);
  const std::string ports = ComLinkDir();
  EXPECT_NE(
      text.find("COM names linked in " + ports + ":\n  COM5 -> " + Dev("ttyACM0") + "\n  COM6 -> " +
                Dev("ttyUSB0") + "\n  COM12 -> " + Dev("gone") + " (missing)\n"),
      std::string::npos)
      << text;
  // The suggested name is the first one not linked yet.
  EXPECT_NE(text.find("To use " + Dev("serial/by-id/usb-u-blox_GNSS-if00") + " as COM7:\n"),
            std::string::npos)
      << text;
}

// Root is in every group that counts: the list is made in a child that has become nobody.
TEST_F(DeviceTree, AUserOutsideTheDevicesGroupIsToldToJoinIt) {
  const group* dialout = ::getgrnam("dialout");
  ASSERT_NE(dialout, nullptr) << "no group dialout on this machine";
  // Only this node changes its group, which is enough for the advice about joining it.
  ASSERT_EQ(::chown(Dev("ttyACM0").c_str(), 0, dialout->gr_gid), 0);
  // This is mode 0755. Once the child is nobody it has only the rights of others on this folder,
  // and needs both read and execute to list what is inside.
  std::filesystem::permissions(
      dir_.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                       std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                       std::filesystem::perms::others_exec);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  // Giving up root cannot be undone, so it happens in a child, and the text comes back through the
  // pipe.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    ::close(out[0]);
    // The order is fixed: setuid comes last, since without root the two group calls would be
    // refused. Emptying the supplementary groups matters as well, or the child would keep those of
    // its parent.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(3);
    }
    // The child leaves by _exit, which runs no destructors, so the fixture's cleanup is left to
    // the parent. Status 3 means the user change failed, 4 that the write did.
    const std::string text = PortListText(roots_);
    ::_exit(::write(out[1], text.data(), text.size()) < 0 ? 4 : 0);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  // The loop ends when no write end is open any more, which is why the parent closed its own
  // first. Reading comes before waitpid, as a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  EXPECT_NE(text.find("Your user is not in the group dialout that owns some of them: sudo "
                      "adduser \"$USER\" dialout, then log out and in again.\n"),
            std::string::npos)
      << text;
}

TEST(DeviceSearch, AnEmptyMachineSaysWhereAReceiverWouldShowUp) {
  testing::ScopedTempDir dir;
  dir.UseAsConfigHome();
  // Only dev is created, and empty. The sys root names a folder that does not exist, which must
  // give an empty result and not an error.
  std::filesystem::create_directories(dir.path() / "dev");
  const DeviceRoots roots{(dir.path() / "dev").string(), (dir.path() / "sys").string()};
  EXPECT_TRUE(FindSerialDevices(roots).empty());
  const std::string text = PortListText(roots);
  EXPECT_NE(text.find("No serial device found"), std::string::npos) << text;
  EXPECT_NE(text.find("No COM name is linked yet"), std::string::npos) << text;
}

}  // namespace
}  // namespace gpsclock
