#include "clock/time_log.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "support/child_process.h"
#include "support/test_env.h"

namespace gpsclock {
namespace {

using testing::ReadFile;

TEST(TimeLogTest, CreatesThenAppendsCrLfLines) {
  testing::ScopedTempDir dir;
  const std::string path = (dir.path() / "ORARIO.txt").string();
  ASSERT_FALSE(std::filesystem::exists(path));

  EXPECT_TRUE(AppendTimeLog(path, "21/12/2024", "10:15:42").ok());
  EXPECT_EQ(ReadFile(path), "21/12/2024 10:15:42\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(
      st.st_mode & 0777, 0644u & ~[] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
      }());

  EXPECT_TRUE(AppendTimeLog(path, "22/12/2024", "").ok());
  EXPECT_EQ(ReadFile(path), "21/12/2024 10:15:42\r\n22/12/2024 \r\n");
}

TEST(TimeLogTest, NeverTruncatesWhatIsThere) {
  testing::ScopedTempDir dir;
  const std::string path = (dir.path() / "ORARIO.txt").string();
  std::ofstream(path, std::ios::binary) << "kept line\r\n";
  EXPECT_TRUE(AppendTimeLog(path, "21/12/2024", "10:15:42").ok());
  EXPECT_EQ(ReadFile(path), "kept line\r\n21/12/2024 10:15:42\r\n");
}

TEST(TimeLogTest, ALogThatCannotBeOpenedIsAnError) {
  testing::ScopedTempDir dir;
  // A folder in its place: root may write anywhere, but no one opens a folder for writing.
  const std::filesystem::path path = dir.path() / "ORARIO.txt";
  std::filesystem::create_directory(path);
  const Status status = AppendTimeLog(path.string(), "21/12/2024", "10:15:42");
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().IsErrno(EISDIR));
  EXPECT_NE(status.error().message.find("ORARIO.txt"), std::string::npos) << status.error().message;
  EXPECT_NE(status.error().message.find("Is a directory"), std::string::npos);

  const Status missing = AppendTimeLog((dir.path() / "missing" / "ORARIO.txt").string(), "d", "t");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().IsErrno(ENOENT));
}

// A write the system refuses is an error: a regular file past the process's file-size
// limit (in a child, so the limit stays there).
TEST(TimeLogTest, AFailedWriteIsAnError) {
  testing::ScopedTempDir dir;
  const std::string path = (dir.path() / "ORARIO.txt").string();
  std::ofstream(path, std::ios::binary) << "kept line\r\n";
  enum : int { kRefused = 0, kWritten = 1, kWrongReason = 2 };
  const testing::ChildOutcome child = testing::RunInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);  // EFBIG instead of the signal
    const rlimit limit{11, 11};  // what is there already
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const Status status = AppendTimeLog(path, "21/12/2024", "10:15:42");
    if (status) return int{kWritten};
    return status.error().IsErrno(EFBIG) ? int{kRefused} : int{kWrongReason};
  });
  EXPECT_TRUE(child.ExitedWith(kRefused)) << child;
  EXPECT_EQ(ReadFile(path), "kept line\r\n");
}

// Only a regular file is a log. A FIFO in its place, with or without a reader, and a device
// are refused at once with the reason; without O_NONBLOCK the open of a FIFO with no reader
// would block the window's thread for ever, so each row runs in a child with a time limit.
TEST(TimeLogTest, AnythingButARegularFileIsRefusedWithoutBlocking) {
  testing::ScopedTempDir dir;
  const std::string fifo = (dir.path() / "ORARIO.txt").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  struct Row {
    const char* name;
    std::string path;
    bool reader;  // the child holds the FIFO open for reading
    const char* kind;
  };
  const Row rows[] = {
      {"FIFO, no reader", fifo, false, "a FIFO"},
      {"FIFO with a reader", fifo, true, "a FIFO"},
      {"device", "/dev/null", false, "a device"},
  };
  enum : int { kRefused = 0, kAccepted = 1, kWrongReason = 2, kWroteIntoFifo = 3 };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const testing::ChildOutcome child = testing::RunInChild(
        [&] {
          const int reader = row.reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
          const Status status = AppendTimeLog(row.path, "21/12/2024", "10:15:42");
          char byte = 0;
          if (reader >= 0 && ::read(reader, &byte, 1) == 1) return int{kWroteIntoFifo};
          if (status) return int{kAccepted};
          const std::string& message = status.error().message;
          const bool named =
              status.error().Is(Errc::kNotAFile) && message.find(row.path) != std::string::npos &&
              message.find(std::string("it is ") + row.kind + ", not a regular file") !=
                  std::string::npos;
          return named ? int{kRefused} : int{kWrongReason};
        },
        std::chrono::seconds(5));
    EXPECT_TRUE(child.ExitedWith(kRefused)) << child;
  }
}

// A name in the log's place that leads elsewhere: a symbolic link (to another file, or to
// no file yet, which O_CREAT would make) and a second hard link of a file kept elsewhere.
// Each is refused with its reason and the file it leads to stays as it was.
TEST(TimeLogTest, ANameThatLeadsElsewhereIsRefusedAndItsTargetLeftAlone) {
  testing::ScopedTempDir dir;
  const std::filesystem::path log = dir.path() / "ORARIO.txt";
  const std::filesystem::path target = dir.path() / "private";
  struct Row {
    const char* name;
    bool target_exists;
    bool hard;
    Errc reason;
    const char* words;
  };
  const Row rows[] = {
      {"symbolic link to a file", true, false, Errc::kNotAFile,
       "it is a symbolic link, not a regular file"},
      {"symbolic link to no file yet", false, false, Errc::kNotAFile,
       "it is a symbolic link, not a regular file"},
      {"hard link", true, true, Errc::kNotOwnFile, "it has 2 names"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(log);
    std::filesystem::remove(target);
    if (row.target_exists) std::ofstream(target, std::ios::binary) << "secret\n";
    if (row.hard) {
      std::filesystem::create_hard_link(target, log);
    } else {
      std::filesystem::create_symlink(target, log);
    }
    const Status status = AppendTimeLog(log.string(), "21/12/2024", "10:15:42");
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(status.error().Is(row.reason)) << status.error().message;
    EXPECT_NE(status.error().message.find(log.string()), std::string::npos)
        << status.error().message;
    EXPECT_NE(status.error().message.find(row.words), std::string::npos) << status.error().message;
    EXPECT_EQ(std::filesystem::exists(target), row.target_exists);
    if (row.target_exists) {
      EXPECT_EQ(ReadFile(target), "secret\n");
    }
  }
}

// Two users share a folder both may write to. A log another user left there, writable by
// all, is refused for the user who runs the tool and stays as it was; once it is gone the
// tool's user makes and writes its own. The tool's user runs in a child without root.
TEST(TimeLogTest, AnotherUsersFileIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two unprivileged users";
  constexpr uid_t kTool = 4241;
  constexpr uid_t kOther = 4242;
  testing::ScopedTempDir dir;
  const std::filesystem::path shared = dir.path() / "shared";
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_TRUE(std::filesystem::create_directory(shared));
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  const std::string log = (shared / "ORARIO.txt").string();
  std::ofstream(log, std::ios::binary) << "other's line\r\n";
  ASSERT_EQ(::chown(log.c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chmod(log.c_str(), 0666), 0);

  enum : int { kRefused = 0, kWritten = 1, kWrongReason = 2, kNoSwitch = 3 };
  const auto append_as_tool = [&] {
    return testing::RunInChild([&] {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kTool, kTool, kTool) != 0 ||
          ::setresuid(kTool, kTool, kTool) != 0) {
        return int{kNoSwitch};
      }
      const Status status = AppendTimeLog(log, "21/12/2024", "10:15:42");
      if (status) return int{kWritten};
      const std::string& message = status.error().message;
      const bool named = status.error().Is(Errc::kNotOwnFile) &&
                         message.find(log + ": it belongs to uid 4242, not to you (uid 4241)") !=
                             std::string::npos;
      return named ? int{kRefused} : int{kWrongReason};
    });
  };
  const testing::ChildOutcome refused = append_as_tool();
  EXPECT_TRUE(refused.ExitedWith(kRefused)) << refused;
  EXPECT_EQ(ReadFile(log), "other's line\r\n");

  std::filesystem::remove(log);
  const testing::ChildOutcome own = append_as_tool();
  EXPECT_TRUE(own.ExitedWith(kWritten)) << own;
  EXPECT_EQ(ReadFile(log), "21/12/2024 10:15:42\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kTool);
}

}  // namespace
}  // namespace gpsclock
