// The gate of every test that could reach a real clock setter: it fails, with no fallback,
// while the process holds CAP_SYS_TIME in any set. Use ASSERT_TRUE(RequireNoClockRight())
// before the test starts a program or builds anything with a real clock.
#pragma once

#include <gtest/gtest.h>

#include "support/clock_right.h"

namespace gpsclock::testing {

inline ::testing::AssertionResult RequireNoClockRight(
    const char* status_path = "/proc/self/status") {
  const ClockRightReport report = ReadClockRight(status_path);
  if (report.Held()) return ::testing::AssertionFailure() << ClockRightRefusal(report);
  return ::testing::AssertionSuccess();
}

}  // namespace gpsclock::testing
