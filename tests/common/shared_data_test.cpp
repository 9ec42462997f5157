// The shared receiver logs: a row that needs them skips without them on a developer's
// machine, but under CI=true their absence fails the run, so that a missing folder is never
// mistaken for a pass.
#include "support/shared_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace gpsclock::testing {
namespace {

TEST(SharedData, TheLogsAreThereWhenCiRuns) {
  const char* ci = std::getenv("CI");
  if (ci == nullptr || std::string_view(ci) != "true") {
    GTEST_SKIP() << "not under CI=true: rows without the shared logs skip";
  }
  const std::filesystem::path folder = SharedDataDir();
  ASSERT_TRUE(std::filesystem::is_directory(folder))
      << "no shared receiver logs at " << folder << " (set GPSCLOCK_SHARED_DATA)";
  int logs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".log") ++logs;
  }
  EXPECT_GT(logs, 0) << "no .log file in " << folder;
}

}  // namespace
}  // namespace gpsclock::testing
