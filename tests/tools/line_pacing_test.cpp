// The groups each kind of port makes of the line's bytes, and the moment each is handed
// over: 8-byte bursts of each piece written, a 16550 FIFO of 14 across piece ends with its
// character timeout, USB frames of at most 64 bytes on the whole milliseconds; and every byte
// handed over once, in order.
#include "tools/line_pacing.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace gpsclock {
namespace {

// The rows count nanoseconds on the pacer's clock.
using Nanos = std::int64_t;
RealtimeInstant At(Nanos ns) { return RealtimeInstant{Duration{ns}}; }

constexpr Nanos kMs = 1'000'000;
constexpr Nanos kContiguous = -1;  // the next piece starts as the line is free
constexpr Nanos kNoAdd = -2;       // a Flush step

struct Step {
  Nanos first_at;     // kContiguous, kNoAdd or a moment
  std::size_t bytes;  // of an Add
  Nanos until;        // of a Flush
};
Step AddAt(Nanos at, std::size_t n) { return {at, n, 0}; }
Step AddNext(std::size_t n) { return {kContiguous, n, 0}; }
Step FlushTo(Nanos until) { return {kNoAdd, 0, until}; }

struct Group {
  Nanos at;
  std::size_t bytes;
  bool operator==(const Group&) const = default;
};
void PrintTo(const Group& g, std::ostream* os) { *os << g.bytes << " bytes at " << g.at; }

TEST(LinePacing, EachPortHandsOverItsGroupsAtTheirMoments) {
  constexpr Nanos b = 100'000;    // 10 bytes a millisecond
  constexpr Nanos fast = 10'000;  // 100 bytes a millisecond: more than a USB frame takes
  constexpr Nanos kEnd = std::numeric_limits<Nanos>::max();
  struct Row {
    const char* name;
    Pacing pacing;
    Nanos byte_nanos;
    std::vector<Step> steps;
    std::vector<Group> groups;
  };
  const Row rows[] = {
      {"bytes8: 8 at a time from each piece's start, the last one shorter",
       Pacing::kBytes8,
       b,
       {AddAt(kMs, 20), AddNext(5), FlushTo(kEnd)},
       {{kMs + 7 * b, 8}, {kMs + 15 * b, 8}, {kMs + 19 * b, 4}, {kMs + 24 * b, 5}}},
      {"bytes8: a piece asked for while the line is busy follows it",
       Pacing::kBytes8,
       b,
       {AddAt(kMs, 4), AddAt(kMs, 4)},
       {{kMs + 3 * b, 4}, {kMs + 7 * b, 4}}},
      {"uart14: 14 at a time across piece ends, the rest 4 character times after the last byte",
       Pacing::kUart14,
       b,
       {AddAt(kMs, 20), AddNext(10), FlushTo(kMs + 32 * b), FlushTo(kMs + 33 * b)},
       {{kMs + 13 * b, 14}, {kMs + 27 * b, 14}, {kMs + 33 * b, 2}}},
      {"uart14: a byte within the timeout joins the FIFO, one after it waits for the next group",
       Pacing::kUart14,
       b,
       {AddAt(kMs, 3), AddAt(kMs + 5 * b, 3), AddAt(kMs + 20 * b, 14), FlushTo(kEnd)},
       {{kMs + 11 * b, 6}, {kMs + 33 * b, 14}}},
      {"uart14: the timeout fires before the bytes after a quiet line",
       Pacing::kUart14,
       b,
       {AddAt(kMs, 3), AddAt(kMs + 7 * b, 13), FlushTo(kEnd)},
       {{kMs + 6 * b, 3}, {kMs + 23 * b, 13}}},
      {"usb: once a frame what arrived in it, on the whole milliseconds",
       Pacing::kUsb,
       b,
       {AddAt(5 * kMs + b / 2, 25), FlushTo(8 * kMs - 1), FlushTo(8 * kMs)},
       {{6 * kMs, 10}, {7 * kMs, 10}, {8 * kMs, 5}}},
      {"usb: at most 64 bytes a frame, the rest in the frames after",
       Pacing::kUsb,
       fast,
       {AddAt(kMs, 200), FlushTo(kEnd)},
       {{2 * kMs, 64}, {3 * kMs, 64}, {4 * kMs, 64}, {5 * kMs, 8}}},
      {"usb: a quiet line skips the frames without bytes",
       Pacing::kUsb,
       b,
       {AddAt(kMs, 3), AddAt(9 * kMs + b, 2), FlushTo(kEnd)},
       {{2 * kMs, 3}, {10 * kMs, 2}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LinePacer pacer(row.pacing, Duration{row.byte_nanos});
    std::string sent;
    std::vector<Handover> out;
    RealtimeInstant free{};
    for (const Step& step : row.steps) {
      if (step.first_at == kNoAdd) {
        pacer.Flush(At(step.until), out);
        continue;
      }
      std::string piece;
      for (std::size_t i = 0; i < step.bytes; ++i) {
        piece += static_cast<char>('A' + (sent.size() + i) % 26);
      }
      const RealtimeInstant first = step.first_at == kContiguous ? free : At(step.first_at);
      free = pacer.Add(piece, first, out);
      sent += piece;
    }
    std::vector<Group> groups;
    std::string handed;
    for (const Handover& h : out) {
      groups.push_back({h.at.time_since_epoch().count(), h.bytes.size()});
      handed += h.bytes;
    }
    EXPECT_EQ(groups, row.groups);
    EXPECT_EQ(handed, sent) << "every byte once, unchanged, in order";
  }
}

TEST(LinePacing, KnowsItsModelsByName) {
  EXPECT_EQ(PacingFromName("bytes8"), Pacing::kBytes8);
  EXPECT_EQ(PacingFromName("uart14"), Pacing::kUart14);
  EXPECT_EQ(PacingFromName("usb"), Pacing::kUsb);
  for (const char* name : {"", "USB", "uart16", "bytes8 ", "bytes"}) {
    EXPECT_EQ(PacingFromName(name), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace gpsclock
