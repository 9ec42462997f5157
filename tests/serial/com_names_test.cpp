/*
 * Checks the way from the text of a port to a device: the text becomes a number from 1 to 256, and
 * the number becomes a link named COMn in the config folder or, without one, a built-in serial
 * port. Resolving then follows the link to its target. The folder is taken from the environment at
 * call time, so each path test points it at a temporary directory before asking for any path.
 */
#include "serial/com_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_env.h"

namespace gpsclock {
namespace {

TEST(ComNumberFromText, OnlyACanonicalDecimalNamesAPort) {
  struct Row {
    const char* text;
    std::optional<int> number;
  };
  // Exactly one spelling is accepted per port: no blanks, sign, leading zero or trailing
  // characters. The range ends are covered from both sides, with 1 and 256 accepted, 0 and 257
  // refused.
  const Row rows[] = {
      {"5", 5},
      {"1", 1},
      {"256", 256},
      {"10", 10},
      {"", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"05", std::nullopt},
      {"0", std::nullopt},
      {"257", std::nullopt},
      {"+5", std::nullopt},
      {"-5", std::nullopt},
      {"5.0", std::nullopt},
      {"1000", std::nullopt},
      {"5/../../x", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("port text \"") + row.text + "\"");
    EXPECT_EQ(ComNumberFromText(row.text), row.number);
  }
}

TEST(ComDevicePath, LinkInTheConfigFolderElseBuiltInPort) {
  testing::ScopedTempDir dir;
  dir.UseAsConfigHome();
  EXPECT_EQ(ComLinkDir(), (dir.path() / "config/GPS/ports").string());
  // Built-in names count from zero, so COM1 is ttyS0 and COM256 is ttyS255.
  EXPECT_EQ(ComDevicePath(1), "/dev/ttyS0");
  EXPECT_EQ(ComDevicePath(256), "/dev/ttyS255");
  EXPECT_EQ(ComDevicePath(0), std::nullopt);
  EXPECT_EQ(ComDevicePath(257), std::nullopt);

  const std::filesystem::path ports = dir.path() / "config/GPS/ports";
  std::filesystem::create_directories(ports);
  // An ordinary file is enough as the target, because these functions deal in paths and do not
  // require a terminal.
  std::ofstream(dir.path() / "device").put('x');
  std::filesystem::create_symlink(dir.path() / "device", ports / "COM5");
  // ComDevicePath gives the link itself, while ResolveComDevice gives what it points to. COM6 has
  // no link here, so it falls to ttyS5.
  EXPECT_EQ(ComDevicePath(5), (ports / "COM5").string());
  EXPECT_EQ(ComDevicePath(6), "/dev/ttyS5");
  EXPECT_EQ(*ResolveComDevice(5), (dir.path() / "device").string());
  EXPECT_NE(DescribeComPort(5).find("-> " + (dir.path() / "device").string()), std::string::npos)
      << DescribeComPort(5);
  EXPECT_EQ(DescribeComPort(6), "COM6 (/dev/ttyS5)");
  EXPECT_TRUE(ResolveComDevice(0).error().Is(Errc::kNoSuchPort));

  // A link that dangles is still the user's word for the port: it fails, never falls back.
  std::filesystem::create_symlink(dir.path() / "gone", ports / "COM7");
  EXPECT_EQ(ComDevicePath(7), (ports / "COM7").string());
  Result<std::string> gone = ResolveComDevice(7);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().IsErrno(ENOENT));
  EXPECT_NE(gone.error().message.find("COM7"), std::string::npos) << gone.error().message;
  EXPECT_NE(gone.error().message.find((dir.path() / "gone").string()), std::string::npos)
      << "the message names where the link leads: " << gone.error().message;
}

TEST(ComDevicePath, ReadsTheConfigFolderAtEachCall) {
  testing::ScopedTempDir first;
  testing::ScopedTempDir second;
  first.UseAsConfigHome();
  const std::string first_dir = ComLinkDir();
  second.UseAsConfigHome();
  // A folder remembered from the first call would still give first_dir here.
  EXPECT_NE(ComLinkDir(), first_dir);
  EXPECT_EQ(ComLinkDir(), (second.path() / "config/GPS/ports").string());

  // A relative XDG_CONFIG_HOME is ignored, as the base directory rules say.
  const char* home = std::getenv("HOME");
  // Copied before HOME is changed, since setenv may invalidate the text that getenv returned.
  const std::string old_home = home != nullptr ? home : "";
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  ::setenv("HOME", second.path().c_str(), 1);
  // With the relative value ignored, the folder falls back to .config under HOME, which now is the
  // second temporary directory.
  EXPECT_EQ(ComLinkDir(), (second.path() / ".config/GPS/ports").string());
  if (home != nullptr) ::setenv("HOME", old_home.c_str(), 1);
}

}  // namespace
}  // namespace gpsclock
