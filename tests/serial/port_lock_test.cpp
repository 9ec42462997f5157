// The reasons a port cannot be taken, each with the code the window decides on.
#include "serial/port_lock.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "serial/port_finder.h"
#include "serial/serial_test_support.h"
#include "support/said.h"
#include "support/test_env.h"

namespace gpsclock {
namespace {

using testing::TestPty;

// The user nobody: no group, no right to a root-owned terminal.
constexpr uid_t kNobody = 65534;

TEST(OpenDevice, SaysWhyItCannotOpen) {
  testing::ScopedTempDir dir;
  const std::string file = (dir.path() / "plain-file").string();
  std::ofstream(file).put('x');

  Result<UniqueFd> missing = OpenDevice((dir.path() / "gone").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().IsErrno(ENOENT));
  EXPECT_EQ(missing.error().message,
            (dir.path() / "gone").string() + ": No such file or directory");

  Result<UniqueFd> plain = OpenDevice(file);
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().Is(Errc::kNotATerminal));
  EXPECT_EQ(plain.error().message, file + ": not a terminal");

  TestPty pty;
  Result<UniqueFd> terminal = OpenDevice(pty.SlavePath());
  ASSERT_TRUE(terminal) << terminal.error().message;
  EXPECT_TRUE(terminal->Valid());
}

// Root bypasses the permissions this is about: the open runs in a child that has become
// nobody, and reports its errno and sentence through a pipe.
TEST(OpenDevice, PermissionDeniedNamesTheGroupThatOwnsTheDevice) {
  TestPty pty;
  struct stat st {};
  ASSERT_EQ(::stat(pty.SlavePath().c_str(), &st), 0);
  ASSERT_EQ(st.st_mode & S_IROTH, 0u) << "the terminal is open to everyone";
  const std::string group = OwningGroup(pty.SlavePath());
  ASSERT_FALSE(group.empty());

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(out[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(3);
    }
    Result<UniqueFd> opened = OpenDevice(pty.SlavePath());
    const std::string said =
        opened ? "opened"
               : std::to_string(opened.error().SystemErrno()) + " " + opened.error().message;
    if (::write(out[1], said.data(), said.size()) < 0) ::_exit(4);
    ::_exit(0);
  }
  ::close(out[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    said.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  EXPECT_EQ(said, std::to_string(EACCES) + " " + pty.SlavePath() + " (owned by group " + group +
                      "): Permission denied");
}

TEST(TakeSerialLockFile, AHeldLockFileNamesItsHolder) {
  testing::ScopedTempDir dir;
  const std::string path = (dir.path() / "LCK..pts_99").string();
  QLockFile holder(QString::fromStdString(path));
  ASSERT_TRUE(holder.tryLock(0));

  auto taken = TakeSerialLockFile("/dev/pts/99", path);
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().Is(Errc::kHeldByOther));
  EXPECT_EQ(taken.error().message, "/dev/pts/99: in use (process " +
                                       std::to_string(QCoreApplication::applicationPid()) +
                                       ", lock file " + path + ") by user root");
  holder.unlock();
  EXPECT_TRUE(TakeSerialLockFile("/dev/pts/99", path));
}

// Another program's flock names that program, as /proc/locks tells; the same process's own
// (the other back end) is in use all the same.
TEST(TakeDeviceLock, AnotherProgramsFlockIsHeldByOtherNamingIt) {
  TestPty pty;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t other = ::fork();
  if (other == 0) {
    const int fd = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::write(ready[1], "x", 1) != 1) {
      ::_exit(1);
    }
    ::pause();
    ::_exit(0);
  }
  char x = 0;
  ASSERT_EQ(::read(ready[0], &x, 1), 1);
  UniqueFd mine(::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  const Status held = TakeDeviceLock(mine.Get(), pty.SlavePath());
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_FALSE(held.ok());
  EXPECT_TRUE(held.error().Is(Errc::kHeldByOther));
  EXPECT_EQ(held.error().message,
            pty.SlavePath() + ": in use (flock, process " + std::to_string(other) + ")");

  UniqueFd same(::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_EQ(::flock(same.Get(), LOCK_EX | LOCK_NB), 0);
  const Status own = TakeDeviceLock(mine.Get(), pty.SlavePath());
  ASSERT_FALSE(own.ok());
  EXPECT_EQ(own.error().message, pty.SlavePath() + ": in use (flock)");
}

// A dead process's id: a child that has come and gone.
long DeadPid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(ReadLockHolder, OnlyALiveProcessHoldsALockFile) {
  testing::ScopedTempDir dir;
  const long self = ::getpid();
  const long dead = DeadPid();
  struct Row {
    const char* name;
    std::string text;
    bool live;
    long pid;
    std::string reason;
  };
  const Row rows[] = {
      {"Qt's own, this process", std::to_string(self) + "\ngpsclock\nhost\n", true, self, ""},
      {"the old ten-column form", "      " + std::to_string(self) + "\n", true, self, ""},
      {"pid 1, another user's live process", "1\n", true, 1, ""},
      {"a process that is gone", std::to_string(dead) + "\nx\n", false, dead,
       "process " + std::to_string(dead) + " is gone"},
      {"empty", "", false, 0, "it holds no process id"},
      {"garbage", "not a pid\n", false, 0, "it holds no process id"},
      {"digits then garbage", "12ab\n", false, 0, "it holds no process id"},
      {"zero", "0\n", false, 0, "it holds no process id"},
      {"past any pid", "99999999999\n", false, 0, "it holds no process id"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = (dir.path() / "LCK..x").string();
    std::ofstream(path, std::ios::trunc) << row.text;
    const LockHolder holder = ReadLockHolder(path);
    EXPECT_EQ(holder.live, row.live);
    EXPECT_EQ(holder.pid, row.pid);
    EXPECT_EQ(holder.reason, row.reason);
    EXPECT_EQ(holder.owner, "user root");
    EXPECT_EQ(holder.holder_user, row.live ? "user root" : "");
  }
  // A FIFO in its place is stale, and reading it does not hang.
  const std::string fifo = (dir.path() / "LCK..fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_FALSE(ReadLockHolder(fifo).live);
  EXPECT_EQ(ReadLockHolder(fifo).reason, "it is no regular file");
}

// Root may remove any stale file: it is removed and the lock taken at once. Qt removes
// a dead process's file itself; one it cannot read a process from it would leave for 30 s,
// so that one is removed here, with one line on standard error.
TEST(TakeSerialLockFile, AStaleFileThatMayBeRemovedIsReplaced) {
  testing::ScopedTempDir dir;
  struct Row {
    std::string text;
    bool said_here;
  };
  for (const Row& row :
       {Row{"", true}, Row{"garbage\n", true}, Row{std::to_string(DeadPid()) + "\n", false}}) {
    SCOPED_TRACE("\"" + row.text + "\"");
    const std::string path = (dir.path() / "LCK..pts_98").string();
    std::ofstream(path, std::ios::trunc) << row.text;
    testing::StartCapturingSaid();
    auto taken = TakeSerialLockFile("/dev/pts/98", path, StaleLock::kRefuse);
    const std::string said = testing::TakeCapturedSaid();
    ASSERT_TRUE(taken) << taken.error().message;
    ASSERT_NE(taken->get(), nullptr);
    if (row.said_here) {
      EXPECT_TRUE(
          said.starts_with("gpsclock: removed the stale lock file " + path + " of user root ("))
          << said;
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
    EXPECT_TRUE(ReadLockHolder(path).live) << "the lock file is this process's now";
  }
}

}  // namespace
}  // namespace gpsclock
