#include "clock/time_log.h"

#include <fcntl.h>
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

}  // namespace
}  // namespace gpsclock
