#include "clock/time_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

  EXPECT_EQ(AppendTimeLog(path, "21/12/2024", "10:15:42"), std::nullopt);
  EXPECT_EQ(ReadFile(path), "21/12/2024 10:15:42\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(
      st.st_mode & 0777, 0644u & ~[] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
      }());

  EXPECT_EQ(AppendTimeLog(path, "22/12/2024", ""), std::nullopt);
  EXPECT_EQ(ReadFile(path), "21/12/2024 10:15:42\r\n22/12/2024 \r\n");
}

TEST(TimeLogTest, NeverTruncatesWhatIsThere) {
  testing::ScopedTempDir dir;
  const std::string path = (dir.path() / "ORARIO.txt").string();
  std::ofstream(path, std::ios::binary) << "kept line\r\n";
  EXPECT_EQ(AppendTimeLog(path, "21/12/2024", "10:15:42"), std::nullopt);
  EXPECT_EQ(ReadFile(path), "kept line\r\n21/12/2024 10:15:42\r\n");
}

TEST(TimeLogTest, ALogThatCannotBeOpenedIsAnError) {
  testing::ScopedTempDir dir;
  // A folder in its place: root may write anywhere, but no one opens a folder for writing.
  const std::filesystem::path path = dir.path() / "ORARIO.txt";
  std::filesystem::create_directory(path);
  const auto error = AppendTimeLog(path.string(), "21/12/2024", "10:15:42");
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("ORARIO.txt"), std::string::npos) << *error;
  EXPECT_NE(error->find("Is a directory"), std::string::npos) << *error;

  EXPECT_TRUE(AppendTimeLog((dir.path() / "missing" / "ORARIO.txt").string(), "d", "t"));
}

TEST(TimeLogTest, AFullDeviceIsAnError) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const auto error = AppendTimeLog("/dev/full", "21/12/2024", "10:15:42");
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("No space left"), std::string::npos) << *error;
}

}  // namespace
}  // namespace gpsclock
