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

TEST(DescribeOpenFailure, TheReasonFollowsTheCodeNeverTheText) {
  testing::ScopedTempDir dir;
  dir.UseAsConfigHome();
  // A device owned by the group Debian gives serial ports, which may read and write it.
  const std::string device = (dir.path() / "ttyUSB0").string();
  std::ofstream(device).put('x');
  const group* dialout = ::getgrnam("dialout");
  ASSERT_NE(dialout, nullptr) << "no group dialout on this machine";
  ASSERT_EQ(::chown(device.c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(::chmod(device.c_str(), 0660), 0);
  testing::TestPty::LinkComTo(5, device);
  const std::string com5 = "COM5 (link " + *ComLinkPath(5) + " -> " + device + ")";

  struct Row {
    const char* name;
    Error error;
    std::string summary;  // standard error, in English
    std::string box_has;  // the box, in Italian
  };
  // The message says "Permission denied" where the code says otherwise, and the other
  // way round: only the code may count.
  const Row rows[] = {
      {"held", Error::Of(Errc::kHeldByOther, "Permission denied"),
       com5 + ": held by another program (Permission denied)", "in uso da un altro programma"},
      {"busy", Error::FromErrno(EBUSY, "x"),
       com5 + ": held by another program (x: " + std::strerror(EBUSY) + ")",
       "in uso da un altro programma"},
      {"held here", Error::Of(Errc::kHeldBySelf, "Permission denied"),
       com5 + ": held by this window's other back end (Permission denied)",
       "aperta in questa finestra"},
      {"another user's terminal", Error::Of(Errc::kForeignTerminal, "v"),
       com5 + ": a terminal of another user (v)", "un terminale di un altro utente"},
      {"permission", Error::FromErrno(EACCES, "in use"),
       com5 + ": permission denied (in use: Permission denied)", "sudo adduser \"$USER\" dialout"},
      {"not a terminal", Error::Of(Errc::kNotATerminal, "y"), com5 + ": not a terminal (y)",
       "che non è una porta seriale"},
      {"no device", Error::FromErrno(ENOENT, "z"),
       com5 + ": no such device (z: No such file or directory)", "che non risponde"},
      {"anything else", Error::Of(Errc::kRateLimited, "held by another program"),
       com5 + ": cannot be opened (held by another program)", "non si apre"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const PortOpenReport report = DescribeOpenFailure(5, "5", row.error);
    EXPECT_EQ(report.summary, row.summary);
    EXPECT_NE(InformativeText(report).find(row.box_has), std::string::npos)
        << InformativeText(report);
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

// What the box says beside its fixed text: the reason once, in Italian, and the one step
// that fits what the COM name leads to. A link is offered only where there is none or it
// leads nowhere; a group only when it may read and write the device and is not group 0.
TEST_F(DeviceTree, TheBoxGivesTheReasonOnceAndTheStepThatFits) {
  const group* dialout = ::getgrnam("dialout");
  ASSERT_NE(dialout, nullptr) << "no group dialout on this machine";
  const std::string ports = ComLinkDir();
  const std::string by_id = Dev("serial/by-id/usb-u-blox_GNSS-if00");
  // Devices as a permission error would find them.
  auto device = [&](const char* node, gid_t gid, mode_t mode) {
    EXPECT_EQ(::chown(Dev(node).c_str(), 0, gid), 0);
    EXPECT_EQ(::chmod(Dev(node).c_str(), mode), 0);
    return std::filesystem::canonical(Dev(node)).string();
  };
  const std::string root_only = device("ttyS0", 0, 0600);
  const std::string root_group_rw = device("ttyACM1", 0, 0660);
  const std::string group_reads = device("ttyS10", dialout->gr_gid, 0640);
  const std::string group_rw = device("ttyUSB0", dialout->gr_gid, 0660);
  testing::TestPty::LinkComTo(6, by_id);  // a receiver's link that works
  testing::TestPty::LinkComTo(8, Dev("gone"));
  testing::TestPty::LinkComTo(9, Dev("ttyS0"));
  testing::TestPty::LinkComTo(12, Dev("ttyACM1"));
  testing::TestPty::LinkComTo(10, Dev("ttyS10"));
  testing::TestPty::LinkComTo(11, Dev("ttyUSB0"));
  const std::string no_group_rule =
      "\nUn amministratore può darlo al gruppo dialout con una regola udev (in "
      "/etc/udev/rules.d/99-gps.rules):\n  KERNEL==";

  struct Row {
    const char* name;
    std::optional<int> com;
    const char* text;
    Error error;
    std::string box;  // the informative text, whole
  };
  const Row rows[] = {
      {"own back end", 6, "6", Error::Of(Errc::kHeldBySelf, "in use (process 1)"),
       "COM6 è già aperta in questa finestra con l'altro modo di lettura.\n"
       "Premi Stop prima di cambiare modo di lettura (Ocx Alt.)."},
      {"working link", 6, "6", Error::FromErrno(ENODEV, "COM6"),
       "COM6 porta a " + by_id +
           ", che non risponde.\nControlla che il ricevitore sia collegato e acceso, poi premi "
           "di nuovo Connetti."},
      {"dangling link", 8, "8", Error::FromErrno(ENOENT, "COM8"),
       "COM8 porta a " + Dev("gone") + ", che non c'è.\nRicollega il ricevitore, o usa " + by_id +
           " come COM8:\n  mkdir -p " + ports + " && ln -sfn " + by_id + " " + ports +
           "/COM8\nAltre porte: gpsclock --list-ports"},
      {"missing link", 7, "7", Error::FromErrno(ENOENT, "COM7"),
       "COM7 (/dev/ttyS6) non c'è.\nPer usare " + by_id + " come COM7:\n  mkdir -p " + ports +
           " && ln -s " + by_id + " " + ports + "/COM7\nAltre porte: gpsclock --list-ports"},
      {"group 0 device", 9, "9", Error::FromErrno(EACCES, root_only),
       "Accesso negato a COM9 (" + root_only +
           "): il dispositivo non dà accesso a nessun gruppo (root:root 0600)." + no_group_rule +
           "\"ttyS0\", GROUP=\"dialout\", MODE=\"0660\""},
      {"group 0 device its group may read and write", 12, "12",
       Error::FromErrno(EACCES, root_group_rw),
       "Accesso negato a COM12 (" + root_group_rw +
           "): il dispositivo non dà accesso a nessun gruppo (root:root 0660)." + no_group_rule +
           "\"ttyACM1\", GROUP=\"dialout\", MODE=\"0660\""},
      {"device its group may only read", 10, "10", Error::FromErrno(EACCES, group_reads),
       "Accesso negato a COM10 (" + group_reads +
           "): il dispositivo non dà accesso a nessun gruppo (root:dialout 0640)." + no_group_rule +
           "\"ttyS10\", GROUP=\"dialout\", MODE=\"0660\""},
      {"group rw device", 11, "11", Error::FromErrno(EACCES, group_rw),
       "Accesso negato a COM11 (" + group_rw +
           "), che è del gruppo dialout.\nEntra nel gruppo: sudo adduser \"$USER\" dialout, poi "
           "esci e rientra nella sessione."},
      {"abc", std::nullopt, "abc", Error::Of(Errc::kNoSuchPort, "COMabc names no port"),
       "\"abc\" non indica alcuna porta.\nScrivi un numero da 1 a 256, senza spazi né zeri "
       "iniziali."},
      {"0", std::nullopt, "0", Error::Of(Errc::kNoSuchPort, "COM0 names no port"),
       "\"0\" non indica alcuna porta.\nScrivi un numero da 1 a 256, senza spazi né zeri "
       "iniziali."},
      {"257", std::nullopt, "257", Error::Of(Errc::kNoSuchPort, "COM257 names no port"),
       "\"257\" non indica alcuna porta.\nScrivi un numero da 1 a 256, senza spazi né zeri "
       "iniziali."},
      {"05", std::nullopt, "05", Error::Of(Errc::kNoSuchPort, "COM05 names no port"),
       "\"05\" non indica alcuna porta.\nScrivi un numero da 1 a 256, senza spazi né zeri "
       "iniziali."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const PortOpenReport report = DescribeOpenFailure(row.com, row.text, row.error, roots_);
    const std::string box = InformativeText(report);
    EXPECT_EQ(box, row.box);
    // Said once, in one language: the English line is for standard error only.
    EXPECT_EQ(box.find(row.error.message), std::string::npos) << box;
    EXPECT_EQ(box.find(report.summary), std::string::npos) << box;
  }
}

TEST_F(DeviceTree, TheListNamesTheDevicesAndTheLineThatLinksOne) {
  const std::string text = PortListText(roots_);
  const std::string ports = ComLinkDir();
  const std::string by_id = Dev("serial/by-id/usb-u-blox_GNSS-if00");
  EXPECT_NE(text.find("  " + by_id + " -> " + Dev("ttyACM0") + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  " + Dev("ttyS0") + " (UART 16550A)\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(Dev("ttyS1") + " "), std::string::npos) << "type 0 is no UART";
  EXPECT_NE(text.find("\n  mkdir -p " + ports + " && ln -s " + by_id + " " + ports + "/COM5\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("ModemManager"), std::string::npos);
  EXPECT_NE(text.find("brltty"), std::string::npos);
}

TEST_F(DeviceTree, TheLinkLineReplacesOnlyALinkThereAndQuotesWhatTheShellWouldSplit) {
  const std::string ports = ComLinkDir();
  EXPECT_EQ(LinkCommand(Dev("ttyACM1"), 7),
            "mkdir -p " + ports + " && ln -s " + Dev("ttyACM1") + " " + ports + "/COM7");
  testing::TestPty::LinkComTo(7, Dev("gone"));
  EXPECT_EQ(LinkCommand(Dev("ttyACM1"), 7),
            "mkdir -p " + ports + " && ln -sfn " + Dev("ttyACM1") + " " + ports + "/COM7");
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
TEST_F(DeviceTree, AUserIsToldToJoinOnlyAGroupThatMayOpenTheDevice) {
  const group* dialout = ::getgrnam("dialout");
  ASSERT_NE(dialout, nullptr) << "no group dialout on this machine";
  ASSERT_EQ(::chown(Dev("ttyACM0").c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(::chmod(Dev("ttyACM0").c_str(), 0660), 0);
  // The other nodes are root's, which no group may write.
  ASSERT_EQ(::chmod(Dev("ttyS0").c_str(), 0600), 0);
  std::filesystem::permissions(
      dir_.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                       std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                       std::filesystem::perms::others_exec);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    ::close(out[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(3);
    }
    const std::string text = PortListText(roots_);
    ::_exit(::write(out[1], text.data(), text.size()) < 0 ? 4 : 0);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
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
  EXPECT_NE(text.find("No group may open " + Dev("ttyS0") +
                      " (root:root 0600); an administrator can give it one with a udev rule: "
                      "KERNEL==\"ttyS0\", GROUP=\"dialout\", MODE=\"0660\"\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("adduser \"$USER\" root"), std::string::npos) << text;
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
