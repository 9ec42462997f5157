// --state-dir: the installed program writes its time log into the user's state folder,
// made private when missing, whatever folder it was started in.
#include "app/state_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_env.h"

namespace gpsclock {
namespace {

namespace fs = std::filesystem;

// XDG_STATE_HOME names a folder that does not exist yet, so EnterStateDir has to make both `state`
// and the `gpsclock` below it.
TEST(StateDirTest, MadePrivateWhenMissingAndEntered) {
  testing::ScopedTempDir temp;
  const fs::path state = temp.path() / "state";
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  // The working directory belongs to the whole process, so it is kept here and put back before the
  // second call and again at the end.
  const fs::path before = fs::current_path();

  const Result<std::string> entered = EnterStateDir();
  ASSERT_TRUE(entered) << entered.error().message;
  EXPECT_EQ(*entered, (state / "gpsclock").string());
  EXPECT_EQ(fs::current_path(), state / "gpsclock");
  struct stat st {};
  ASSERT_EQ(::stat((state / "gpsclock").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds, leaving the permissions: 0700 is
  // the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Entering again finds it.
  fs::current_path(before);
  ASSERT_TRUE(EnterStateDir());
  fs::current_path(before);
  ::unsetenv("XDG_STATE_HOME");
}

TEST(StateDirTest, ARelativeXdgStateHomeIsIgnoredAndAFileInTheWayIsAnError) {
  testing::ScopedTempDir temp;
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  const std::string old_home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  ::setenv("HOME", temp.path().c_str(), 1);
  ::setenv("XDG_STATE_HOME", "relative/state", 1);
  EXPECT_EQ(StateDir(), (temp.path() / ".local/state/gpsclock").string());

  // Only `.local` is made, so that `state` can be a plain file, under which no `gpsclock` folder
  // can exist.
  fs::create_directories(temp.path() / ".local");
  { std::ofstream(temp.path() / ".local/state") << "not a folder"; }
  const fs::path before = fs::current_path();
  const Result<std::string> entered = EnterStateDir();
  ASSERT_FALSE(entered);
  EXPECT_NE(entered.error().SystemErrno(), 0);
  // A failed entry must leave the process in the folder it was in.
  EXPECT_EQ(fs::current_path(), before);
  ::unsetenv("XDG_STATE_HOME");
  ::setenv("HOME", old_home.c_str(), 1);
}

}  // namespace
}  // namespace gpsclock
