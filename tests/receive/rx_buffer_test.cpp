/*
 * Checks that the buffer behaves like a string that grows at the back and loses characters at the
 * front, either by request or because it went over kMaxSize. Each test compares View() with text
 * worked out separately, and FrontOffset() with the number of characters gone from the front so
 * far. That count includes both removals and drops at the bound, so the two are checked together.
 */
#include "receive/rx_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace gpsclock {
namespace {

constexpr std::size_t kMax = RxBuffer::kMaxSize;

TEST(RxBufferTest, AppendsAndRemovesFromTheFront) {
  RxBuffer rx;
  EXPECT_TRUE(rx.empty());
  rx.Append("$GPGGA,1*00\r\n");
  rx.Append("$GPRMC");
  EXPECT_EQ(rx.View(), "$GPGGA,1*00\r\n$GPRMC");
  EXPECT_EQ(rx.View().find("$GPRMC"), 13u);
  EXPECT_EQ(rx.View().find("$GPGGA", 1), std::string::npos);
  // The first sentence is 13 characters with its CR LF, so removing 12 leaves the LF in front and
  // moves the offset to 12.
  rx.RemoveFront(12);
  EXPECT_EQ(rx.View(), "\n$GPRMC");
  EXPECT_EQ(rx.FrontOffset(), 12u);
  // Asking for more than is held empties the buffer, and the offset grows only by the 7 characters
  // really there: 12 + 7 = 19.
  rx.RemoveFront(100);
  EXPECT_TRUE(rx.empty());
  EXPECT_EQ(rx.FrontOffset(), 19u);
}

// The content must match a plain string that appends and erases, across many compactions
// and drops at the bound; chunk and removal sizes vary so every path is taken.
TEST(RxBufferTest, MatchesAPlainStringModel) {
  RxBuffer rx;
  std::string model;
  std::uint64_t gone = 0;
  unsigned seed = 12345;
  const auto next = [&seed](unsigned mod) {
    seed = seed * 1103515245u + 12345u;
    // The low bits of this generator repeat after short periods, so they are shifted out before
    // the modulo. The fixed seed makes a failing round repeatable.
    return (seed >> 8) % mod;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string chunk(next(round % 97 == 0 ? 70000 : 200), ' ');
    for (char& c : chunk) c = static_cast<char>(next(256));
    rx.Append(chunk);
    model += chunk;
    if (model.size() > kMax) {
      gone += model.size() - kMax;
      model.erase(0, model.size() - kMax);
    }
    // About one round in three removes up to 399 characters, which may be more than is held; the
    // model therefore clamps the count before adding it to gone.
    const std::size_t remove = next(3) == 0 ? next(400) : 0;
    rx.RemoveFront(remove);
    const std::size_t removed = std::min(remove, model.size());
    model.erase(0, removed);
    gone += removed;
    ASSERT_EQ(rx.size(), model.size()) << "round " << round;
    ASSERT_EQ(rx.FrontOffset(), gone) << "round " << round;
    ASSERT_TRUE(rx.View() == model) << "round " << round;
  }
}

TEST(RxBufferTest, KeepsTheNewestCharactersAtTheBound) {
  struct Row {
    const char* name;
    std::size_t held;   // filled before
    std::size_t chunk;  // then appended
  };
  const Row rows[] = {
      {"exactly at the bound", kMax - 10, 10},
      {"one over", kMax, 1},
      {"chunk of exactly the bound", 100, kMax},
      {"chunk larger than the bound", 100, 1'000'000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RxBuffer rx;
    std::string all(row.held, 'a');
    // The repeating digits differ from the 'a' filler and from their neighbours, so a window
    // shifted by one character fails the comparison. With 100 held and a chunk of kMax, all 100
    // 'a's go and the offset is 100.
    for (std::size_t i = 0; i < row.chunk; ++i) all.push_back(static_cast<char>('0' + i % 10));
    rx.Append(std::string_view(all).substr(0, row.held));
    rx.Append(std::string_view(all).substr(row.held));
    const std::size_t expect = std::min(all.size(), kMax);
    EXPECT_EQ(rx.size(), expect);
    EXPECT_TRUE(rx.View() == std::string_view(all).substr(all.size() - expect));
    EXPECT_EQ(rx.FrontOffset(), all.size() - expect);
  }
}

}  // namespace
}  // namespace gpsclock
