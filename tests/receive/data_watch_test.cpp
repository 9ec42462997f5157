// The data watch on a fake clock: silent while fixes come and for the first 3 s, then a
// report of how long and what came instead, whatever the chunking; quiet again at the next
// accepted fix, and nothing at all while stopped.
#include "receive/data_watch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "clock/fake_clock.h"

namespace gpsclock {

// How a failed expectation names a report.
void PrintTo(const NoDataReport& r, std::ostream* os) {
  *os << "{kind " << static_cast<int>(r.kind) << ", " << r.quiet_s << " s, " << r.bytes
      << " bytes, " << r.baud << " baud}";
}
bool operator==(const NoDataReport& a, const NoDataReport& b) {
  return a.kind == b.kind && a.quiet_s == b.quiet_s && a.bytes == b.bytes && a.baud == b.baud;
}

namespace {

using Kind = NoDataReport::Kind;

constexpr std::int64_t kQuietMs =
    std::chrono::duration_cast<std::chrono::milliseconds>(DataWatch::kQuiet).count();

class DataWatchTest : public ::testing::Test {
 protected:
  // Lets `ms` pass on the watch's clock.
  void Pass(std::int64_t ms) { clock_.Advance(static_cast<double>(ms) / 1000); }
  FakeLocalClock clock_;
  DataWatch watch_{clock_};
};

TEST_F(DataWatchTest, SaysWhatCameInsteadOnceNoFixCameFor3s) {
  const std::string rmc = "$GPRMC,101542.00,A,4548.2,N,00911.7,E,0.0,0.0,211224,,*00\r\n";
  struct Row {
    const char* name;
    std::string stream;
    bool reopening;
    Kind kind;
  };
  const std::string gga = "$GPGGA,101542.00,4548.2,N,00911.7,E,1,08,0.9,120.0,M,47.0,M,,*00\r\n";
  const std::vector<Row> rows = {
      {"nothing at all", "", false, Kind::kNoBytes},
      {"sentences but no RMC", gga + "$GPGSV,3,1,12*00\r\n", false, Kind::kNoRmc},
      {"RMC of a talker or checksum the cycle refuses", "$GNRMC,1*00\r\n$GPRMC,2*FF\r\n", false,
       Kind::kRmcRefused},
      {"lines ended by LF alone", "$GPRMC,1*00\n$GPGGA,2*00\n", false, Kind::kLoneLf},
      {"noise of a wrong line speed", std::string(4210, '\xF0'), false, Kind::kNoise},
      {"CR LF in noise, no $ before it", "\x81\x92\r\n\xE3\x14\r\n", false, Kind::kNoise},
      {"the port lost and reopening", gga, true, Kind::kReopening},
  };
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1024}}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + ", chunks of " + std::to_string(chunk));
      watch_.Start();
      for (std::size_t at = 0; at < row.stream.size(); at += chunk) {
        watch_.Received(std::string_view(row.stream).substr(at, chunk));
      }
      Pass(kQuietMs - 1);
      EXPECT_EQ(watch_.Report(row.reopening, 9600), std::nullopt) << "too soon";
      const NoDataReport expected{row.kind, 12, row.stream.size(), 9600};
      Pass(9001);  // 12.000 s
      EXPECT_EQ(watch_.Report(row.reopening, 9600), expected);
      Pass(999);  // whole seconds, rounded down
      EXPECT_EQ(watch_.Report(row.reopening, 9600), expected);
    }
  }
}

TEST_F(DataWatchTest, AnAcceptedFixStartsTheWaitAndTheCountsAfresh) {
  watch_.Start();
  watch_.Received("$GPGGA,1*00\r\n");
  Pass(5000);
  ASSERT_NE(watch_.Report(false, 9600), std::nullopt);
  watch_.Received("$GPRMC,1*00\r\n");
  watch_.AcceptedFix();
  EXPECT_EQ(watch_.Report(false, 9600), std::nullopt);
  Pass(2999);
  EXPECT_EQ(watch_.Report(false, 9600), std::nullopt);
  // What came before the fix is not counted again.
  watch_.Received("xyz");
  Pass(1);
  EXPECT_EQ(watch_.Report(false, 38400), (NoDataReport{Kind::kNoise, 3, 3, 38400}));
}

// RMC the cycle accepted without a fix keep the wait going, and say so; a usable fix ends it.
TEST_F(DataWatchTest, RmcWithoutAFixAreNoFix) {
  const std::string no_fix = "$GPRMC,,V,,,,,,,,,,N*53\r\n";
  watch_.Start();
  for (int s = 0; s < 4; ++s) {
    watch_.Received(no_fix);
    watch_.FixlessRmc();
    Pass(1000);
  }
  EXPECT_EQ(watch_.Report(false, 9600),
            (NoDataReport{Kind::kRmcWithoutFix, 4, 4 * no_fix.size(), 9600}));
  watch_.AcceptedFix();
  EXPECT_EQ(watch_.Report(false, 9600), std::nullopt);
  watch_.Received("$GPGGA,1*00\r\n");
  Pass(kQuietMs);
  EXPECT_EQ(watch_.Report(false, 9600), (NoDataReport{Kind::kNoRmc, 3, 13, 9600}));
}

// The tag and the line end split at every point across two chunks, and a "$" and its CR LF
// in different chunks, are still seen.
TEST_F(DataWatchTest, TagsAndLineEndsSplitAcrossChunks) {
  const std::string stream = "noise$GNRMC,1*00\r\n";
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    watch_.Start();
    watch_.Received(stream.substr(0, cut));
    watch_.Received(stream.substr(cut));
    Pass(kQuietMs);
    EXPECT_EQ(watch_.Report(false, 9600), (NoDataReport{Kind::kRmcRefused, 3, 18, 9600}));
  }
}

TEST_F(DataWatchTest, StoppedItSaysNothingAndCountsNothing) {
  watch_.Received("$GPGGA,1*00\r\n");
  Pass(60'000);
  EXPECT_FALSE(watch_.Running());
  EXPECT_EQ(watch_.Report(true, 9600), std::nullopt);
  watch_.Start();
  watch_.Received("ab");
  watch_.Stop();
  watch_.Received("cd");
  Pass(60'000);
  EXPECT_EQ(watch_.Report(false, 9600), std::nullopt);
  watch_.Start();  // a new connection starts from nothing
  Pass(4'000);
  EXPECT_EQ(watch_.Report(false, 9600), (NoDataReport{Kind::kNoBytes, 4, 0, 9600}));
}

}  // namespace
}  // namespace gpsclock
