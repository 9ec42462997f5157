// Dead owners do not block: a lock file another user left behind, garbage, empty, that
// cannot be read or whose process is gone, is stale. The direct back end opens past it with
// flock and TIOCEXCL; the serial control, whose lock Qt takes itself, says whose it is and
// how to remove it. A lock naming a live process is respected. Root bypasses the
// permissions and the sticky bit this is about, so the tool runs as one unprivileged user
// and the lock file belongs to another.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/error.h"
#include "serial/port_lock.h"
#include "serial/serial_test_support.h"
#include "support/test_env.h"

namespace gpsclock {
namespace {

constexpr uid_t kTool = 4241;   // the user who runs the tool
constexpr uid_t kOther = 4242;  // the user whose lock file was left behind
const char kProbe[] = GPSCLOCK_OPEN_PROBE;

struct ProbeRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

std::string Quoted(const std::string& word) { return "'" + word + "'"; }

// setpriv arguments that run the probe as the tool's user, with no groups.
QStringList AsTool(const QStringList& probe_args) {
  QStringList args = {QString("--reuid=%1").arg(kTool), QString("--regid=%1").arg(kTool),
                      "--clear-groups", kProbe};
  return args + probe_args;
}

ProbeRun Finish(QProcess& process) {
  ProbeRun run;
  if (!process.waitForFinished(30000)) process.kill();
  run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = process.readAllStandardOutput().toStdString();
  run.err = process.readAllStandardError().toStdString();
  return run;
}

ProbeRun RunProgram(const QString& program, const QStringList& args) {
  QProcess process;
  process.start(program, args);
  return Finish(process);
}

// The refusal for the other user's lock file `lock` naming the live process `pid` of
// `holder`; `suspicious` when the holder is not the file's owner.
std::string LiveRefusal(const std::string& device, long pid, const std::string& lock,
                        const std::string& holder, bool suspicious) {
  const std::string held = std::to_string(make_error_code(Errc::kHeldByOther).value());
  std::string text = "refused gpsclock:" + held + " " + device + ": in use (process " +
                     std::to_string(pid) + ", lock file " + lock + ") by " + holder;
  if (suspicious) {
    text += "; the lock file is suspicious: it belongs to uid " + std::to_string(kOther) +
            ", not to " + holder + ". If process " + std::to_string(pid) + " does not use " +
            device + ", an administrator can remove it: sudo rm " + lock;
  }
  return text + "\n";
}
const std::string kOtherName = "uid " + std::to_string(kOther);

// A dead process's id: a child that has come and gone.
long DeadPid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

class TwoUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as two unprivileged users";
    if (!std::filesystem::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is missing";
    namespace fs = std::filesystem;
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    dir_.UseAsConfigHome("tool");
    fs::create_directories(dir_.path() / "tool");
    ASSERT_EQ(::chown((dir_.path() / "tool").c_str(), kTool, kTool), 0);
    // The receiver's terminal is the tool user's own, made by a process of that user.
    pty_maker_.start("setpriv", AsTool({"pty", "5", "600000"}));
    ASSERT_TRUE(pty_maker_.waitForStarted(10000));
    ASSERT_TRUE(testing::SpinUntil(
        [&] { return pty_maker_.state() != QProcess::Running || pty_maker_.canReadLine(); }));
    const std::string line = pty_maker_.readLine().trimmed().toStdString();
    ASSERT_TRUE(line.starts_with("device: "))
        << line << pty_maker_.readAllStandardError().toStdString();
    slave_ = line.substr(8);
    observer_ = UniqueFd(::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(observer_.Valid());
    lock_dir_ = (dir_.path() / "lock").string();
    fs::create_directory(lock_dir_);
    ASSERT_EQ(::chmod(lock_dir_.c_str(), 01777), 0);  // as /run/lock is
    lock_file_ = lock_dir_ + "/" + SerialLockFileName(slave_);
  }
  void TearDown() override {
    if (pty_maker_.state() != QProcess::NotRunning) {
      pty_maker_.kill();
      pty_maker_.waitForFinished(10000);
    }
  }
  bool Exclusive() const {
    int excl = -1;
    ::ioctl(observer_.Get(), TIOCGEXCL, &excl);
    return excl == 1;
  }

  // The other user's lock file for the terminal, left with `text` and `mode`.
  void Plant(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path, std::ios::trunc) << text;
    ASSERT_EQ(::chown(path.c_str(), kOther, kOther), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }

  testing::ScopedTempDir dir_;
  QProcess pty_maker_;
  std::string slave_;
  UniqueFd observer_;
  std::string lock_dir_;
  std::string lock_file_;
};

struct Planted {
  const char* name;
  std::string text;
  mode_t mode;
  std::string reason;  // empty: a live process, respected
};

std::vector<Planted> PlantedRows() {
  const long dead = DeadPid();
  return {
      {"garbage", "no pid here\n", 0644, "it holds no process id"},
      {"empty", "", 0644, "it holds no process id"},
      {"unreadable", "1\n", 0600, "it cannot be read: Permission denied"},
      {"a process that is gone", std::to_string(dead) + "\n", 0644,
       "process " + std::to_string(dead) + " is gone"},
      {"a live system process", "1\n", 0644, ""},
  };
}

TEST_F(TwoUsers, TheDirectBackEndOpensPastAStaleLockFileAndRespectsALiveOne) {
  const std::string held = std::to_string(make_error_code(Errc::kHeldByOther).value());
  for (const Planted& row : PlantedRows()) {
    SCOPED_TRACE(row.name);
    Plant(lock_file_, row.text, row.mode);
    const ProbeRun run =
        RunProgram("setpriv", AsTool({"direct", "5", QString::fromStdString(lock_dir_)}));
    if (row.reason.empty()) {
      EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
      EXPECT_EQ(run.out, LiveRefusal(slave_, 1, lock_file_, "user root", true));
    } else {
      EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
      EXPECT_EQ(run.out, "opened\n");
      EXPECT_EQ(run.err, "gpsclock: " + lock_file_ + " is a stale lock file of uid " +
                             std::to_string(kOther) + " (" + row.reason +
                             ") that this user may not remove; " + slave_ +
                             " is opened with flock and TIOCEXCL only\n");
    }
    EXPECT_TRUE(std::filesystem::exists(lock_file_)) << "the other user's file is not ours";
    std::filesystem::remove(lock_file_);
  }
}

// A lock file naming a live process is honoured, whoever wrote it, and the refusal names
// the process's user. When the file's owner is not that user, anyone may have written the
// number: the refusal calls the file suspicious and says how to remove it.
TEST_F(TwoUsers, ALiveHolderIsNamedWithItsUserAndAFileOfAnotherUserIsSuspicious) {
  QProcess sleeper;  // a live process of the other user
  sleeper.start("setpriv", {QString("--reuid=%1").arg(kOther), QString("--regid=%1").arg(kOther),
                            "--clear-groups", "sleep", "600"});
  ASSERT_TRUE(sleeper.waitForStarted(10000));
  const long other_pid = sleeper.processId();
  ASSERT_TRUE(testing::SpinUntil([&] {
    std::ifstream status("/proc/" + std::to_string(other_pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("Uid:")) return line.find(std::to_string(kOther)) != std::string::npos;
    }
    return false;
  })) << "the sleeper never became uid "
      << kOther;
  struct Row {
    const char* name;
    long pid;
    std::string holder;
    bool suspicious;
  };
  const Row rows[] = {
      {"the other user's own process", other_pid, kOtherName, false},
      {"a root process in the other user's file", 1, "user root", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::ofstream(lock_file_, std::ios::trunc) << row.pid << "\n";
    ASSERT_EQ(::chown(lock_file_.c_str(), kOther, kOther), 0);
    ASSERT_EQ(::chmod(lock_file_.c_str(), 0644), 0);
    const ProbeRun run =
        RunProgram("setpriv", AsTool({"direct", "5", QString::fromStdString(lock_dir_)}));
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_EQ(run.out, LiveRefusal(slave_, row.pid, lock_file_, row.holder, row.suspicious));
    EXPECT_TRUE(std::filesystem::exists(lock_file_)) << "a live holder's file is kept";
    std::filesystem::remove(lock_file_);
  }
  sleeper.kill();
  sleeper.waitForFinished(10000);
}

// Past a stale file the port is still the tool's alone: flock and exclusive mode hold it.
TEST_F(TwoUsers, PastAStaleLockFileTheOtherTwoLocksStillHold) {
  Plant(lock_file_, "garbage\n", 0644);
  QProcess holder;
  holder.start("setpriv", AsTool({"direct", "5", QString::fromStdString(lock_dir_), "20000"}));
  ASSERT_TRUE(holder.waitForStarted(10000));
  ASSERT_TRUE(testing::SpinUntil([&] {
    return holder.state() != QProcess::Running || holder.readAllStandardOutput().contains("opened");
  }));
  ASSERT_EQ(holder.state(), QProcess::Running) << holder.readAllStandardError().toStdString();
  EXPECT_TRUE(Exclusive());
  EXPECT_NE(::flock(observer_.Get(), LOCK_EX | LOCK_NB), 0) << "flock not held";
  // A second tool of the same user is refused.
  const ProbeRun second =
      RunProgram("setpriv", AsTool({"direct", "5", QString::fromStdString(lock_dir_)}));
  EXPECT_EQ(second.exit_code, 1) << second.out << second.err;
  holder.terminate();
  holder.waitForFinished(10000);
}

// Qt Serial Port picks its own lock folder: these rows run in a private mount namespace
// with a fresh /run/lock, so that nothing is left in this machine's.
TEST_F(TwoUsers, InQtsOwnFolderTheControlSaysWhoseStaleFileItIsAndTheDirectBackEndOpens) {
  if (RunProgram("unshare", {"-m", "sh", "-c", "mount -t tmpfs tmpfs /run/lock"}).exit_code != 0) {
    GTEST_SKIP() << "unshare -m with a tmpfs over /run/lock is refused here";
  }
  // Qt's first lock folder, /var/lock, is a link to /run/lock on Debian.
  const std::string lock = SerialLockFilePath(slave_);
  if (std::filesystem::canonical(std::filesystem::path(lock).parent_path()) != "/run/lock") {
    GTEST_SKIP() << "Qt's lock folder is not /run/lock here: " << lock;
  }
  const std::string held = std::to_string(make_error_code(Errc::kHeldByOther).value());
  for (const Planted& row : PlantedRows()) {
    SCOPED_TRACE(row.name);
    // What the row plants, then the probe, inside the namespace.
    const std::string plant = "mount -t tmpfs -o mode=1777 tmpfs /run/lock && printf %s " +
                              Quoted(row.text) + " > " + lock + " && chown " +
                              std::to_string(kOther) + ":" + std::to_string(kOther) + " " + lock +
                              " && chmod " + (row.mode == 0600 ? "600 " : "644 ") + lock +
                              " && exec setpriv --reuid=" + std::to_string(kTool) +
                              " --regid=" + std::to_string(kTool) + " --clear-groups " + kProbe;
    const ProbeRun control =
        RunProgram("unshare", {"-m", "sh", "-c", QString::fromStdString(plant + " control 5")});
    const ProbeRun direct =
        RunProgram("unshare", {"-m", "sh", "-c", QString::fromStdString(plant + " direct 5")});
    EXPECT_EQ(control.exit_code, 1) << control.out << control.err;
    if (row.reason.empty()) {
      EXPECT_EQ(control.out, LiveRefusal(slave_, 1, lock, "user root", true));
      EXPECT_EQ(direct.exit_code, 1) << direct.out << direct.err;
    } else {
      EXPECT_EQ(control.out, "refused gpsclock:" + held + " " + slave_ + ": stale lock file " +
                                 lock + " of uid " + std::to_string(kOther) + " (" + row.reason +
                                 "), which this user may not remove; an administrator can: "
                                 "sudo rm " +
                                 lock + "\n");
      EXPECT_EQ(direct.exit_code, 0) << direct.out << direct.err;
      EXPECT_EQ(direct.out, "opened\n");
    }
  }
}

// As a user who is not root, the kernel's exclusive flag refuses the second back end before
// any lock file does (the direct back end's is kept in a folder of its own here): the box
// still names this window's other back end.
TEST_F(TwoUsers, TheOtherBackEndOfTheSameProcessIsNamedAsSuch) {
  if (RunProgram("unshare", {"-m", "true"}).exit_code != 0) {
    GTEST_SKIP() << "the serial control needs unshare -m for a lock folder of its own";
  }
  const std::string as_tool = "setpriv --reuid=" + std::to_string(kTool) +
                              " --regid=" + std::to_string(kTool) + " --clear-groups " + kProbe;
  const ProbeRun run = RunProgram(
      "unshare", {"-m", "sh", "-c",
                  QString::fromStdString("mount -t tmpfs -o mode=1777 tmpfs /run/lock && exec " +
                                         as_tool + " both 5 " + lock_dir_)});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_EQ(run.out,
            "COM5 è già aperta in questa finestra con l'altro modo di lettura.\n"
            "Premi Stop prima di cambiare modo di lettura (Ocx Alt.).\n");
}

// Another user's pseudo-terminal, open to everyone (mode 0666), behind the tool user's own
// COM link, as when a freed number is handed to it: never opened by either back end, and
// named as another user's terminal.
TEST_F(TwoUsers, AnotherUsersTerminalBehindTheLinkIsNeverOpened) {
  namespace fs = std::filesystem;
  fs::create_directories(dir_.path() / "other");
  ASSERT_EQ(::chown((dir_.path() / "other").c_str(), kOther, kOther), 0);
  QProcess other;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_CONFIG_HOME", QString::fromStdString((dir_.path() / "other").string()));
  other.setProcessEnvironment(env);
  other.start("setpriv", {QString("--reuid=%1").arg(kOther), QString("--regid=%1").arg(kOther),
                          "--clear-groups", kProbe, "pty", "7", "600000"});
  ASSERT_TRUE(other.waitForStarted(10000));
  ASSERT_TRUE(testing::SpinUntil(
      [&] { return other.state() != QProcess::Running || other.canReadLine(); }));
  const std::string line = other.readLine().trimmed().toStdString();
  ASSERT_TRUE(line.starts_with("device: ")) << line;
  const std::string stranger = line.substr(8);
  ASSERT_EQ(::chmod(stranger.c_str(), 0666), 0);
  fs::create_symlink(stranger, dir_.path() / "tool/GPS/ports/COM7");

  const std::string foreign = std::to_string(make_error_code(Errc::kForeignTerminal).value());
  const std::string refusal = "refused gpsclock:" + foreign + " " + stranger +
                              ": a pseudo-terminal of another user; refused, since it may be "
                              "another program's terminal\n";
  const ProbeRun direct =
      RunProgram("setpriv", AsTool({"direct", "7", QString::fromStdString(lock_dir_)}));
  EXPECT_EQ(direct.exit_code, 1) << direct.out << direct.err;
  EXPECT_EQ(direct.out, refusal);
  // The box names the terminal as another user's, and offers no link over it.
  const ProbeRun box = RunProgram("setpriv", AsTool({"box", "7"}));
  EXPECT_EQ(box.exit_code, 1) << box.out << box.err;
  EXPECT_EQ(box.out, "COM7 porta a " + stranger +
                         ", un terminale di un altro utente.\nRiavvia il programma che ha creato "
                         "COM7 (gpsclock-sim --port 7) o scegli un'altra porta.\n");
  // Qt Serial Port would take its lock file in /run/lock: a private one.
  if (RunProgram("unshare", {"-m", "true"}).exit_code != 0) {
    GTEST_SKIP() << "the serial control's row needs unshare -m, refused here";
  }
  const std::string as_tool = "setpriv --reuid=" + std::to_string(kTool) +
                              " --regid=" + std::to_string(kTool) + " --clear-groups " + kProbe;
  const ProbeRun control = RunProgram(
      "unshare", {"-m", "sh", "-c",
                  QString::fromStdString("mount -t tmpfs -o mode=1777 tmpfs /run/lock && exec " +
                                         as_tool + " control 7")});
  EXPECT_EQ(control.exit_code, 1) << control.out << control.err;
  EXPECT_EQ(control.out, refusal);
  other.kill();
  other.waitForFinished(10000);
}

}  // namespace
}  // namespace gpsclock
