// What the receive cycle tells the clock check of each RMC it cuts out: whether it is fresh
// (its burst's start was seen, the whole sentence came in that burst and its CR LF with this
// cycle's chunk) and the instant it is timed from: its burst's start, with the chunk's own
// arrival beside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "clock/fake_clock.h"
#include "clock/fix_coherence.h"
#include "clock/measure.h"
#include "receive/receive_cycle.h"
#include "support/instants.h"
#include "support/nmea_sentence.h"

namespace gpsclock {
namespace {

class SampleHooks final : public CycleHooks {
 public:
  explicit SampleHooks(const RmcFix& fix) : fix_(fix) {}
  bool ClockCheck(const ClockSample& sample) override {
    samples.push_back(sample);
    times.push_back(fix_.GpsTime);
    return true;
  }
  bool CVisualizza() const override { return false; }
  void RefreshDisplay() override {}
  std::vector<ClockSample> samples;
  std::vector<std::string> times;

 private:
  const RmcFix& fix_;
};

std::string Rmc(const char* talker, const char* hhmmss) {
  return testing::NmeaSentence(std::string(talker) + "RMC," + hhmmss +
                               ",A,4548.200,N,00911.700,E,012.5,271.3,150608,002.4,E") +
         "\r\n";
}

struct Check {
  const char* time;
  bool fresh;
  double timed_before_arrival_s;  // how long before its chunk's arrival it is timed from
};

TEST(RmcArrivalTest, FreshnessAndTheInstantEachRmcIsTimedFrom) {
  const std::string a = Rmc("GP", "094512");
  const std::string a_gn = Rmc("GN", "094512");
  const std::string b = Rmc("GP", "094513");
  const std::string c = Rmc("GP", "094514");
  const std::string gga = "$GPGGA,094512,4548.200,N,00911.700,E,1,08,0.9,545.4,M,,,,*00\r\n";
  struct Chunk {
    double at_s;  // after the receiver was made, on both clocks
    std::string text;
  };
  struct Row {
    const char* name;
    std::vector<Chunk> chunks;
    std::vector<Check> checks;  // one per clock check, in order
  };
  const Row rows[] = {
      {"a sentence after a quiet line", {{1.0, a}}, {{"09:45:12", true, 0}}},
      {"bytes already waiting as the line was opened", {{0.001, a}}, {{"09:45:12", false, 0}}},
      {"GP and GN for one second in one read: one fix", {{1.0, a + a_gn}}, {{"09:45:12", true, 0}}},
      {"the burst's start came with an earlier chunk",
       {{1.0, gga}, {1.1, a}},
       {{"09:45:12", true, 0.1}}},
      {"two seconds in one read, after a stall: both now, both timed from the read",
       {{1.0, a + b}},
       {{"09:45:12", true, 0}, {"09:45:13", true, 0}}},
      {"a sentence begun before the quiet and ended after it is not fresh",
       {{1.0, a.substr(0, 30)}, {2.0, a.substr(30) + b}},
       {{"09:45:12", false, 0}, {"09:45:13", true, 0}}},
      {"the CR in one read, the LF after the next quiet",
       {{1.0, a.substr(0, a.size() - 1)}, {2.0, "\n" + c}},
       {{"09:45:12", false, 0}, {"09:45:14", true, 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RmcFix fix;
    FakeLocalClock clock;
    clock.Set(testing::RealAt(1734776000));
    SampleHooks hooks(fix);
    Receiver receiver(fix, clock, hooks);
    double now = 0;
    for (const Chunk& chunk : row.chunks) {
      clock.Advance(chunk.at_s - now);
      now = chunk.at_s;
      receiver.ReceiveCycle(chunk.text);
    }
    ASSERT_EQ(hooks.samples.size(), std::size(row.checks));
    for (std::size_t i = 0; i < hooks.samples.size(); ++i) {
      SCOPED_TRACE(i);
      const ClockSample& s = hooks.samples[i];
      EXPECT_EQ(hooks.times[i], row.checks[i].time);
      EXPECT_EQ(s.rmc_fresh, row.checks[i].fresh);
      EXPECT_NEAR(SecondsBetween(s.realtime, s.arrival_realtime),
                  row.checks[i].timed_before_arrival_s, 1e-9);
      EXPECT_NEAR(SecondsBetween(s.monotonic, s.arrival_monotonic),
                  row.checks[i].timed_before_arrival_s, 1e-9);
    }
  }
}

// A connection watched afresh forgets the bursts before it: the next chunk right after the
// open is not a seen start, the one after a quiet line is.
TEST(RmcArrivalTest, WatchingTheLineAfreshForgetsTheEarlierBursts) {
  RmcFix fix;
  FakeLocalClock clock;
  SampleHooks hooks(fix);
  Receiver receiver(fix, clock, hooks);
  clock.Advance(1);
  receiver.ReceiveCycle(Rmc("GP", "094512"));
  receiver.WatchLine(Duration::zero(), 0, 0);
  clock.Advance(0.002);
  receiver.ReceiveCycle(Rmc("GP", "094513"));
  clock.Advance(1);
  receiver.ReceiveCycle(Rmc("GP", "094514"));
  ASSERT_EQ(hooks.samples.size(), 3u);
  EXPECT_TRUE(hooks.samples[0].rmc_fresh);
  EXPECT_FALSE(hooks.samples[1].rmc_fresh);
  EXPECT_TRUE(hooks.samples[2].rmc_fresh);
}

// What a fresh fix measures: its burst's start against the instant its burst pairs with.
// A receiver of one fix a second pairs each burst with the top of the second, whatever
// decimals it reports; one of several a second starts a burst at each fix's epoch, which
// its first RMC names, decimals and all. A time with decimals before the rate is known
// (two distinct times) pairs with neither and is not fresh; nor is a fix a second or more
// after the first of bursts that ran into each other.
TEST(RmcArrivalTest, EachBurstPairsWithTheTopOfTheSecondOrItsFixsEpoch) {
  constexpr std::int64_t kSecond = 1213523112;  // 2008-06-15 09:45:12 UTC, the fixes' date
  constexpr double kDelay = 0.040;              // each burst's first byte after its instant
  struct Burst {
    double instant_s;                // after kSecond: the instant the burst pairs with
    std::vector<std::string> times;  // its RMCs' time fields
  };
  struct Row {
    const char* name;
    std::vector<Burst> bursts;
    std::size_t not_fresh;  // how many first fixes are not fresh
    // From this fix on none is: bursts that ran into each other for a second or more.
    std::size_t fresh_until = SIZE_MAX;
    double line_bytes_per_second = 0;  // the line's, as opened; 0: unknown
  };
  // `count` fixes at `per_second`, a burst each, the first `first` fixes after kSecond.
  const auto rate = [](int per_second, int first, int count) {
    std::vector<Burst> bursts;
    for (int k = first; k < first + count; ++k) {
      const int hundredths = k * 100 / per_second;
      char time[32];
      std::snprintf(time, sizeof time, "0945%02d.%02d", 12 + hundredths / 100, hundredths % 100);
      bursts.push_back({hundredths / 100.0, {time}});
    }
    return bursts;
  };
  const Row rows[] = {
      {"one a second, whole seconds", {{0, {"094512"}}, {1, {"094513"}}, {2, {"094514"}}}, 0},
      {"one a second, with decimals that are no epoch",
       {{0, {"094512.799"}}, {1, {"094513.797"}}, {2, {"094514.801"}}},
       1},
      {"two a second, a burst a fix, from .5", rate(2, 1, 6), 1},
      {"four a second, a burst a fix, from .0", rate(4, 0, 8), 0},
      {"five a second, a burst a second holding them all",
       {{0, {"094512.0", "094512.2", "094512.4", "094512.6", "094512.8"}},
        {1, {"094513.0", "094513.2", "094513.4", "094513.6", "094513.8"}}},
       0},
      {"five a second, the burst begun at .4",
       {{0.4, {"094512.4", "094512.6", "094512.8", "094513.0", "094513.2"}},
        {1.4, {"094513.4", "094513.6", "094513.8", "094514.0", "094514.2"}}},
       1},
      // 200 ms apart, less than an unknown rate's quiet: one burst, as far as the line shows.
      {"five a second, bursts run together", rate(5, 0, 8), 0, 5},
      // An RMC alone (73 ms at 9600 baud) every 100 ms: the line's speed shows the quiet.
      {"ten a second, an RMC a fix, the line's speed known", rate(10, 0, 12), 0, SIZE_MAX, 960},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RmcFix fix;
    FakeLocalClock clock;
    clock.Set(testing::RealAt(kSecond - 1));
    std::vector<Measure> measures;
    struct MeasuringHooks final : CycleHooks {
      MeasuringHooks(const RmcFix& f, std::vector<Measure>& m) : fix(f), measures(m) {}
      bool ClockCheck(const ClockSample& sample) override {
        const std::optional<Measure> measure = MeasureRmc(fix, sample, {});
        if (measure) measures.push_back(*measure);
        return true;
      }
      bool CVisualizza() const override { return false; }
      void RefreshDisplay() override {}
      const RmcFix& fix;
      std::vector<Measure>& measures;
    } hooks(fix, measures);
    Receiver receiver(fix, clock, hooks);
    receiver.WatchLine(Duration::zero(), 0, row.line_bytes_per_second);
    double now = -1;
    std::size_t sentences = 0;
    for (const Burst& burst : row.bursts) {
      // The whole burst in one chunk, at once: its start is the chunk's arrival.
      clock.Advance(burst.instant_s + kDelay - now);
      now = burst.instant_s + kDelay;
      std::string text;
      for (const std::string& time : burst.times) text += Rmc("GP", time.c_str());
      receiver.ReceiveCycle(text);
      sentences += burst.times.size();
    }
    ASSERT_EQ(measures.size(), sentences);
    FixCoherence coherence;
    for (std::size_t i = 0; i < measures.size(); ++i) {
      SCOPED_TRACE(i);
      const Measure& m = measures[i];
      EXPECT_EQ(m.fresh, i >= row.not_fresh && i < row.fresh_until);
      if (!m.fresh) continue;
      EXPECT_NEAR(ToMs(m.gross_offset), kDelay * 1000, 1e-3);
      const FixCourse course = coherence.Check(m.utc, m.monotonic);
      EXPECT_TRUE(course == FixCourse::kFirst || course == FixCourse::kAgrees)
          << static_cast<int>(course);
    }
  }
}

}  // namespace
}  // namespace gpsclock
