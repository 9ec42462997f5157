// Foreseeing a burst's end from the sizes of the last bursts.
#include "serial/burst_end.h"

#include <gtest/gtest.h>

#include <vector>

namespace gpsclock {
namespace {

// Each row: the sizes of the bursts that ended, then the bytes of the current one so far.
TEST(BurstEndTest, ForeseenOnceTheBurstHoldsTheLargestOfTheLastFour) {
  struct Row {
    const char* what;
    std::vector<std::size_t> ended;
    std::size_t now;
    bool foreseen;
  };
  const Row rows[] = {
      {"nothing learnt", {}, 500, false},
      {"three bursts are too few", {400, 400, 400}, 400, false},
      {"four of one size, reached", {400, 400, 400, 400}, 400, true},
      {"four of one size, not yet", {400, 400, 400, 400}, 399, false},
      {"the largest of the four counts", {400, 460, 400, 400}, 420, false},
      {"the largest reached", {400, 460, 400, 400}, 460, true},
      {"only the last four count", {900, 400, 400, 400, 400}, 400, true},
      {"a quiet moment without bytes is no burst", {400, 0, 400, 400, 400}, 400, true},
      {"nothing read yet", {0, 0, 0, 0}, 0, false},
  };
  for (const Row& row : rows) {
    BurstEnd end;
    for (std::size_t size : row.ended) {
      end.Read(size);
      end.Ended();
    }
    end.Read(row.now);
    EXPECT_EQ(end.Foreseen(), row.foreseen) << row.what;
  }
}

TEST(BurstEndTest, ABurstThatWentOnIsNotForeseenAgainUntilItEnds) {
  BurstEnd end;
  for (int i = 0; i < 4; ++i) {
    end.Read(400);
    end.Ended();
  }
  end.Read(400);
  ASSERT_TRUE(end.Foreseen());
  end.WentOn();
  end.Read(70);
  EXPECT_FALSE(end.Foreseen());
  end.Ended();  // 470 counts now
  end.Read(400);
  EXPECT_FALSE(end.Foreseen());
  end.Read(70);
  EXPECT_TRUE(end.Foreseen());
  end.Reset();
  end.Read(470);
  EXPECT_FALSE(end.Foreseen());
}

}  // namespace
}  // namespace gpsclock
