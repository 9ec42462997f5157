// The burst clock on chunk arrivals written out by hand: where bursts start, which starts
// count as seen, the delivery rate it learns (a reader woken per group of bytes, a polling
// reader with its idle tail, full reads) and the first byte's instant it works out.
#include "receive/burst_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "clock/local_clock.h"

namespace gpsclock {
namespace {

constexpr double kT0 = 1000.0;  // the monotonic second the line is watched from

// An instant `seconds` after the origin of whichever clock it is given to.
struct At {
  double seconds;
  template <typename Clock>
  operator Instant<Clock>() const {  // NOLINT: converts where the clock is named
    return AddSeconds(Instant<Clock>{}, seconds);
  }
};

// Feeds chunks and remembers the stream's end.
struct Feeder {
  BurstClock clock;
  std::uint64_t end = 0;
  void Chunk(double at, std::size_t bytes) {
    end += bytes;
    // The realtime clock reads 500 s ahead of the monotonic one.
    clock.Arrived(At{at + 500}, At{at}, bytes, end);
  }
  // `bytes` sent back to back at `rate` from `first` on, handed over `group` at a time as
  // the group's last byte arrives.
  void Line(double first, std::size_t bytes, double rate, std::size_t group) {
    for (std::size_t sent = 0; sent < bytes;) {
      const std::size_t n = std::min(group, bytes - sent);
      sent += n;
      Chunk(first + static_cast<double>(sent - 1) / rate, n);
    }
  }
  // The same bytes taken by a reader polling every `interval` from `phase` on, at most
  // `max_read` a read.
  void Polled(double first, std::size_t bytes, double rate, double phase, double interval,
              std::size_t max_read) {
    std::size_t taken = 0;
    for (double t = phase; taken < bytes; t += interval) {
      if (t < first) continue;
      const double arrived = std::floor((t - first) * rate) + 1;
      const std::size_t there = std::min<std::size_t>(bytes, static_cast<std::size_t>(arrived));
      const std::size_t n = std::min(there - taken, max_read);
      if (n == 0) continue;
      taken += n;
      Chunk(t, n);
    }
  }
};

double StartOf(const BurstClock& clock) {
  return SecondsBetween(MonotonicInstant{}, clock.Current()->start_monotonic);
}

TEST(BurstClockTest, AWokenReaderLearnsTheRateAndDatesTheFirstByte) {
  struct Row {
    const char* name;
    double rate;        // bytes a second on the line
    std::size_t group;  // bytes the port hands over at once
  };
  const Row rows[] = {{"9600 baud, 8 bytes a write", 960, 8},
                      {"9600 baud, a 14-byte FIFO", 960, 14},
                      {"115200 baud, 8 bytes a write", 11520, 8}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Feeder f;
    f.clock.Reset(At{kT0}, Duration::zero(), 0, 0);
    f.Line(kT0 + 1.1, 400, row.rate, row.group);
    ASSERT_TRUE(f.clock.Current()->seen);
    EXPECT_FALSE(f.clock.Current()->rate_known);
    // Unknown at the first burst's start: its first chunk is its start.
    EXPECT_NEAR(StartOf(f.clock), kT0 + 1.1 + (row.group - 1) / row.rate, 1e-9);
    for (int second = 2; second < 5; ++second) {
      const double first = kT0 + second + 0.1;
      f.Line(first, 400, row.rate, row.group);
      const auto& burst = f.clock.Current();
      ASSERT_TRUE(burst->seen);
      EXPECT_TRUE(burst->rate_known);
      EXPECT_EQ(burst->first_byte, 400u * second - 400u);
      EXPECT_NEAR(StartOf(f.clock), first, 1e-6);
      EXPECT_NEAR(ToSeconds(burst->start_realtime.time_since_epoch() -
                            burst->start_monotonic.time_since_epoch()),
                  500, 1e-6);
    }
    ASSERT_TRUE(f.clock.BytesPerSecond());
    EXPECT_NEAR(*f.clock.BytesPerSecond(), row.rate, row.rate * 1e-6);
  }
}

// A polling reader finds up to a poll's worth of bytes: the first read is dated back by its
// bytes at the learnt rate; the last read's idle tail does not slow the rate; a full read
// (bytes left waiting) tells no rate, and a burst merely read in pieces starts no new one.
TEST(BurstClockTest, APolledReaderLearnsTheLineBusyAndFullReadsTellNothing) {
  Feeder f;
  f.clock.Reset(At{kT0}, FromSeconds(0.033), 1024, 0);
  double phase = kT0 + 0.005;
  for (int second = 1; second < 6; ++second) {
    const double first = kT0 + second + 0.1;
    f.Polled(first, 500, 960, phase, 0.033, 1024);
    phase += 1.0;
    const auto& burst = f.clock.Current();
    ASSERT_TRUE(burst->seen);
    EXPECT_EQ(burst->first_byte, 500u * second - 500u);
    if (second > 1) {
      // Within a byte's time of the first byte (the poll sees whole bytes only).
      EXPECT_NEAR(StartOf(f.clock), first, 1.0 / 960 + 1e-6);
    }
  }
  ASSERT_TRUE(f.clock.BytesPerSecond());
  EXPECT_NEAR(*f.clock.BytesPerSecond(), 960, 960 * 0.01);

  Feeder full;
  full.clock.Reset(At{kT0}, FromSeconds(0.033), 1024, 0);
  for (int second = 1; second < 4; ++second) {
    full.Polled(kT0 + second, 4000, 64000, kT0 + second + 0.030, 0.033, 1024);
  }
  EXPECT_FALSE(full.clock.BytesPerSecond());
  EXPECT_EQ(full.clock.Current()->first_byte, 8000u);
  EXPECT_FALSE(full.clock.Current()->rate_known);
}

TEST(BurstClockTest, WhichStartsAreSeen) {
  struct Row {
    const char* name;
    std::vector<std::pair<double, std::size_t>> chunks;  // since the watch began, bytes
    bool starts_new;                                     // the last chunk began a burst of its own
    bool seen;                                           // and that burst's start was seen
    double line_bytes_per_second = 0;                    // as opened; 0: unknown
  };
  // 96 bytes at 960 bytes a second (100 ms) as one line each, after one learning burst. A
  // receiver of one 70-byte line a fix at 10 a second never tells a rate (one chunk a burst):
  // the line's speed tells its 27 ms of quiet, which kUnknownRateQuiet cannot see.
  const Row rows[] = {
      {"bytes waiting as the line is opened", {{0.002, 96}}, true, false},
      {"a first burst after a quiet line", {{1.0, 96}}, true, true},
      {"lines back to back, the rate unknown", {{1.0, 96}, {1.1, 96}}, false, true},
      {"a pause shorter than the quiet",
       {{1.0, 96}, {1.1, 96}, {1.2, 96}, {1.315, 96}},
       false,
       true},
      {"a quiet line after the rate is known",
       {{1.0, 96}, {1.1, 96}, {1.2, 96}, {1.3, 96}, {1.425, 96}},
       true,
       true},
      {"one line a fix at 10 a second, the speed unknown", {{1.0, 70}, {1.1, 70}}, false, true},
      {"one line a fix at 10 a second at 9600 baud", {{1.0, 70}, {1.1, 70}}, true, true, 960},
      {"lines back to back at 9600 baud", {{1.0, 96}, {1.1, 96}}, false, true, 960},
      {"a long quiet line, whatever the speed", {{1.0, 96}, {1.3, 96}}, true, true, 480},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Feeder f;
    f.clock.Reset(At{kT0}, Duration::zero(), 0, row.line_bytes_per_second);
    std::uint64_t last_first = 0;
    for (const auto& [at, bytes] : row.chunks) {
      last_first = f.end;
      f.Chunk(kT0 + at, bytes);
    }
    EXPECT_EQ(f.clock.Current()->first_byte == last_first, row.starts_new);
    EXPECT_EQ(f.clock.Current()->seen, row.seen);
  }
}

}  // namespace
}  // namespace gpsclock
