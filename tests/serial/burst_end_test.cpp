// Foreseeing a burst's end from the sizes of the last bursts, and only for receivers whose
// bursts repeat them.
#include "serial/burst_end.h"

#include <gtest/gtest.h>

#include <vector>

namespace gpsclock {
namespace {

std::vector<std::size_t> Repeat(std::vector<std::size_t> pattern, int times) {
  std::vector<std::size_t> all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), pattern.begin(), pattern.end());
  return all;
}

BurstEnd After(const std::vector<std::size_t>& ended) {
  BurstEnd end;
  for (std::size_t size : ended) {
    end.Read(size);
    end.Ended();
  }
  return end;
}

// Each row: the sizes of the bursts that ended, then the bytes of the current one so far.
TEST(BurstEndTest, ForeseenAtTheLargestOfTheLastBurstsWhileThatRuleHolds) {
  std::vector<std::size_t> growing;
  for (std::size_t size = 400; size < 440; ++size) growing.push_back(size);
  struct Row {
    const char* what;
    std::vector<std::size_t> ended;
    std::size_t now;
    bool foreseen;
  };
  const Row rows[] = {
      {"nothing learnt", {}, 500, false},
      {"eight bursts: the rule not yet tried", Repeat({400}, 8), 400, false},
      {"nine of one size, reached", Repeat({400}, 9), 400, true},
      {"nine of one size, not yet", Repeat({400}, 9), 399, false},
      {"a larger burst every fifth second: at its size", Repeat({460, 400, 400, 400, 400}, 4), 460,
       true},
      {"a larger burst every fifth second: not at the usual size",
       Repeat({460, 400, 400, 400, 400}, 4), 400, false},
      {"bursts that keep growing: never", growing, 500, false},
      {"a quiet moment without bytes is no burst", Repeat({400, 0}, 9), 400, true},
  };
  for (const Row& row : rows) {
    BurstEnd end = After(row.ended);
    end.Read(row.now);
    EXPECT_EQ(end.Foreseen(), row.foreseen) << row.what;
  }
}

// A burst that went on is not foreseen again; and the rule, wrong once, waits until it has
// been right twice as often again.
TEST(BurstEndTest, ABurstThatWentOnCountsAgainstTheRule) {
  BurstEnd end = After(Repeat({400}, 9));
  end.Read(400);
  ASSERT_TRUE(end.Foreseen());
  end.WentOn();
  end.Read(70);
  EXPECT_FALSE(end.Foreseen());
  end.Ended();  // 470: the rule was wrong once, and right once before
  for (int right = 1; right <= 2; ++right) {
    end.Read(470);
    EXPECT_FALSE(end.Foreseen()) << "right " << right << " times, wrong once";
    end.Ended();
  }
  end.Read(470);
  EXPECT_TRUE(end.Foreseen());
  end.Reset();
  end.Read(470);
  EXPECT_FALSE(end.Foreseen());
}

}  // namespace
}  // namespace gpsclock
