// A failing handler never crosses the event loop, and says so once per trap.
#include "common/handler_traps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "support/said.h"

namespace gpsclock {
namespace {

TEST(HandlerTrapsTest, TheFirstFailureAtATrapIsToldAndTheRestCounted) {
  std::string err;
  {
    HandlerTraps traps;
    testing::StartCapturingSaid();
    int ran = 0;
    for (int i = 0; i < 3; ++i) {
      traps.Run("Connetti", [&] {
        ++ran;
        throw std::runtime_error("no such device");
      });
    }
    traps.Run("a check box", [] { throw 42; });
    traps.Run("the tolerance box", [&] { ++ran; });
    EXPECT_EQ(ran, 4);
    EXPECT_EQ(traps.Failures("Connetti"), 3);
    EXPECT_EQ(traps.Failures("a check box"), 1);
    EXPECT_EQ(traps.Failures("the tolerance box"), 0);
  }  // the counts are told as the traps go
  err = testing::TakeCapturedSaid();
  EXPECT_NE(err.find("gpsclock: Connetti failed: no such device"), std::string::npos) << err;
  EXPECT_NE(err.find("gpsclock: a check box failed: an exception of unknown type"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("gpsclock: Connetti failed 3 times"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
}

}  // namespace
}  // namespace gpsclock
