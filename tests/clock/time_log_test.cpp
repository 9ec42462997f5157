#include "clock/time_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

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

TEST(TimeLogTest, AFullDeviceIsAnError) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const Status status = AppendTimeLog("/dev/full", "21/12/2024", "10:15:42");
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().IsErrno(ENOSPC)) << status.error().message;
  EXPECT_NE(status.error().message.find("No space left"), std::string::npos);
}

}  // namespace
}  // namespace gpsclock
