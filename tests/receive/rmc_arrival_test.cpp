// What the receive cycle tells the clock check of the RMC it cut out: whether its CR LF
// came with this cycle's chunk (a sentence that waited in the buffer was sampled late),
// and how many bytes of that chunk followed it (the direct back end back-dates by them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clock/fake_clock.h"
#include "receive/receive_cycle.h"
#include "support/nmea_sentence.h"

namespace gpsclock {
namespace {

class SampleHooks final : public CycleHooks {
 public:
  bool ClockCheck(const ClockSample& sample) override {
    samples.push_back(sample);
    return true;
  }
  bool CVisualizza() const override { return false; }
  void RefreshDisplay() override {}
  std::vector<ClockSample> samples;
};

struct Arrival {
  bool fresh;
  std::size_t bytes_after;
};

TEST(RmcArrivalTest, FreshnessAndTheBytesAfterTheSentence) {
  const std::string rmc =
      testing::NmeaSentence("GPRMC,094512,A,4548.200,N,00911.700,E,012.5,271.3,150608,002.4,E") +
      "\r\n";
  const std::string gga = "$GPGGA,094512,4548.200,N,00911.700,E,1,08,0.9,545.4,M,,,,*00\r\n";
  struct Row {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<Arrival> checks;  // one per clock check, in order
  };
  const Row rows[] = {
      {"the sentence alone", {rmc}, {{true, 0}}},
      {"a GGA after it in the same read", {rmc + gga}, {{true, gga.size()}}},
      {"the CR in one read, the LF in the next",
       {rmc.substr(0, rmc.size() - 1), "\n" + gga},
       {{true, gga.size()}}},
      {"the LF in one read, a GGA in the next", {rmc, gga}, {{true, 0}}},
      {"two in one read: the second waits for the next cycle",
       {rmc + rmc, gga},
       {{true, rmc.size()}, {false, 0}}},
      {"a backlog: last second's sentence with this second's",
       {rmc + rmc, rmc, rmc},
       {{true, rmc.size()}, {false, 0}, {false, 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RmcFix fix;
    FakeLocalClock clock;
    SampleHooks hooks;
    Receiver receiver(fix, clock, hooks);
    for (const std::string& chunk : row.chunks) receiver.ReceiveCycle(chunk);
    ASSERT_EQ(hooks.samples.size(), row.checks.size());
    for (std::size_t i = 0; i < row.checks.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(hooks.samples[i].rmc_fresh, row.checks[i].fresh);
      EXPECT_EQ(hooks.samples[i].bytes_after_rmc, row.checks[i].bytes_after);
    }
  }
}

// The sample carries both readings of the local clock.
TEST(RmcArrivalTest, TheSampleCarriesBothReadings) {
  RmcFix fix;
  FakeLocalClock clock;
  clock.Set({1734776142, 250'000'000});
  clock.SetMonotonic({5000, 125'000'000});
  SampleHooks hooks;
  Receiver receiver(fix, clock, hooks);
  receiver.ReceiveCycle(
      testing::NmeaSentence("GPRMC,094512,A,4548.200,N,00911.700,E,012.5,271.3,150608,002.4,E") +
      "\r\n");
  ASSERT_EQ(hooks.samples.size(), 1u);
  EXPECT_EQ(hooks.samples[0].realtime.tv_sec, 1734776142);
  EXPECT_EQ(hooks.samples[0].realtime.tv_nsec, 250'000'000);
  EXPECT_EQ(hooks.samples[0].monotonic.tv_sec, 5000);
  EXPECT_EQ(hooks.samples[0].monotonic.tv_nsec, 125'000'000);
}

}  // namespace
}  // namespace gpsclock
