// Tests of the NMEA text helpers: checksum, hexadecimal value, field splitting, decimal
// rounding and repeated replacement.
#include "nmea/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace gpsclock {
namespace {

// Tables of inputs and results pin down the helpers that sentence decoding builds on. The
// checksum, hexadecimal and splitting helpers return a TextResult, which is false on failure and
// then carries a TextError, so the tests check it before reading the value. RoundDecimals has no
// error result and hands back its input instead. ReplaceAll edits its argument in place and is
// also compared with a slow, literal version of its rule on random texts.
TEST(NmeaChecksumTest, XorOfCharacterCodes) {
  struct Row {
    const char* name;
    std::string text;
    int expected;
  };
  // For "abc", 97 XOR 98 is 3, and 3 XOR 99 is 96. The sentence body is given without "$" and "*",
  // which don't count. 0xE9 XOR 0x01 must be 0xE8; a sign-extended char would make the result
  // negative.
  const Row rows[] = {
      {"empty", "", 0},
      {"abc", "abc", 96},
      {"body of the example sentence",
       "GPRMC,094512,A,4548.200,N,00911.700,E,012.5,271.3,150608,002.4,E", 0x71},
      {"bytes above 127 count as unsigned", std::string("\xE9\x01", 2), 0xE8},
      {"NUL counts as 0", std::string("a\0", 2), 'a'},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TextResult<std::int16_t> r = NmeaChecksum(row.text);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, row.expected);
  }
}

TEST(NmeaChecksumTest, OverflowsFrom32767Characters) {
  // The limit lies one below the largest 16-bit value: 32,766 characters still pass, 32,767 don't.
  EXPECT_TRUE(NmeaChecksum(std::string(32766, 'a')));
  TextResult<std::int16_t> r = NmeaChecksum(std::string(32767, 'a'));
  EXPECT_FALSE(r);
  EXPECT_EQ(r.error, TextError::kOverflow);
  EXPECT_FALSE(NmeaChecksum(std::string(40000, 'a')));
}

TEST(HexValueTest, Values) {
  struct Row {
    const char* text;
    std::int32_t expected;
  };
  // Both cases of a digit are equal, and leading zeros don't count towards the width, so twelve
  // digits can still be 1. All 32 bits may be used, and the result is then read as signed:
  // FFFFFFFF is -1.
  const Row rows[] = {{"6A", 106},      {"6a", 106},        {"06a", 106},
                      {"0", 0},         {"71", 0x71},       {"7fffffff", 0x7fffffff},
                      {"FFFFFFFF", -1}, {"000000000001", 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    TextResult<std::int32_t> r = HexValue(row.text);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, row.expected);
  }
}

TEST(HexValueTest, Errors) {
  struct Row {
    const char* name;
    std::string text;
    TextError error;
  };
  // A bad character outranks an overflow: twenty F and a G give a type mismatch, so the text has
  // to be read to its end even after the value has grown too large. 100000000 is the smallest
  // value that needs 33 bits.
  const Row rows[] = {
      {"empty", "", TextError::kTypeMismatch},
      {"W", "W", TextError::kTypeMismatch},
      {"6*", "6*", TextError::kTypeMismatch},
      {"minus", "-1", TextError::kTypeMismatch},
      {"blank", " 6A", TextError::kTypeMismatch},
      {"7G", "7G", TextError::kTypeMismatch},
      {"NUL", std::string("6\0", 2), TextError::kTypeMismatch},
      {"33 bits", "100000000", TextError::kOverflow},
      {"long run of F", std::string(1000, 'F'), TextError::kOverflow},
      {"bad digit after an overflow", std::string(20, 'F') + "G", TextError::kTypeMismatch},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TextResult<std::int32_t> r = HexValue(row.text);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.error, row.error);
  }
}

// "u" marks an unset element.
std::vector<std::string> Describe(const Fields& fields) {
  std::vector<std::string> out;
  // The quotes keep an element that is set but empty, shown as '', apart from an unset one.
  for (const Field& f : fields) out.push_back(f ? "'" + *f + "'" : "u");
  return out;
}

TEST(SplitFieldsTest, WorkedTable) {
  struct Row {
    std::string text;
    const char* separator;
    std::vector<std::string> expected;
  };
  // The list has one element more than there are separators, but an empty piece in front of a
  // separator is dropped and the later ones move up; unset elements fill the end. The last piece
  // is kept even when empty. So "a,,,b," gives a, b, an empty text and two unset. This is why a
  // sentence has its ",," widened by a blank before the split: otherwise the fields would lose
  // their places.
  const Row rows[] = {
      {"a,b", ",", {"'a'", "'b'"}},
      {"a,,b", ",", {"'a'", "'b'", "u"}},
      {"a,b,", ",", {"'a'", "'b'", "''"}},
      {",a", ",", {"'a'", "u"}},
      {",", ",", {"''", "u"}},
      {"a,,,b,", ",", {"'a'", "'b'", "''", "u", "u"}},
      {"abc", ",", {"'abc'"}},
      {"", ",", {"''"}},
      {"15.06.08", ".", {"'15'", "'06'", "'08'"}},
      {"a::b::", "::", {"'a'", "'b'", "''"}},
      {":::", "::", {"':'", "u"}},  // occurrences do not overlap
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("'" + row.text + "' on '" + row.separator + "'");
    TextResult<Fields> r = SplitFields(row.text, row.separator);
    ASSERT_TRUE(r);
    EXPECT_EQ(Describe(*r), row.expected);
  }
}

TEST(SplitFieldsTest, UnsetReadsAsEmptyText) {
  TextResult<Fields> r = SplitFields("a,,b", ",");
  ASSERT_TRUE(r);
  // The unset element counts in the size; the check also guards the index 2 used below.
  ASSERT_EQ(r->size(), 3u);
  EXPECT_FALSE((*r)[2].has_value());
  EXPECT_EQ(FieldText((*r)[2]), "");
}

TEST(SplitFieldsTest, OverflowsWhenASeparatorEndsAt32767OrBeyond) {
  enum Outcome { kSplits, kOverflows };
  struct Row {
    const char* name;
    std::string text;
    const char* separator;
    Outcome outcome;
  };
  // Positions count from 1, and the end of the separator decides: 32,764 characters and "::" end
  // at 32,766 and split, one character more overflows. The length of the text itself is no limit,
  // as the row without a separator shows.
  const Row rows[] = {
      {"comma at 32766", std::string(32765, 'a') + ",b", ",", kSplits},
      {"comma at 32767", std::string(32766, 'a') + ",b", ",", kOverflows},
      {"two-character separator ending at 32766", std::string(32764, 'a') + "::b", "::", kSplits},
      {"two-character separator ending at 32767", std::string(32765, 'a') + "::b",
       "::", kOverflows},
      {"long text without separator", std::string(40000, 'a'), ",", kSplits},
      {"40,000 commas", std::string(40000, ','), ",", kOverflows},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TextResult<Fields> r = SplitFields(row.text, row.separator);
    EXPECT_EQ(static_cast<bool>(r), row.outcome == kSplits);
    // The error is read only after a failure; a successful split has none to compare.
    if (!r) {
      EXPECT_EQ(r.error, TextError::kOverflow);
    }
  }
}

TEST(RoundDecimalsTest, HalvesAwayFromZeroOnTheDecimalValue) {
  struct Row {
    double value;
    int digits;
    double expected;
  };
  // The value is first taken to 15 significant digits in decimal, and halves are judged there. The
  // double 2.675 lies just below the half, yet gives 2.68. Negative digits round to the left of
  // the point: 1250 to -2 is 1300. For 123456789012345678 the 15 digits are 123456789012346000,
  // which to -10 gives 123456790000000000.
  const Row rows[] = {
      {2.675, 2, 2.68},
      {-2.675, 2, -2.68},
      {1.5, 0, 2},
      {-1.5, 0, -2},
      {2.5, 0, 3},
      {0.5, 0, 1},
      {0, 8, 0},
      {1234.5, -2, 1200},
      {1250, -2, 1300},
      {-1250, -2, -1300},
      {45.803333333333335, 8, 45.80333333},
      {9.195, 8, 9.195},
      {48.1173, 3, 48.117},
      {1.005, 2, 1.01},
      {0.000015, 5, 0.00002},
      {1e-20, 2, 0},
      {123456789012345678.0, -10, 123456790000000000.0},  // 15 digits first
      {1.23456789012345e-10, 28, 1.23456789012345e-10},
      {0.1 + 0.2, 15, 0.3},  // 15 significant digits first: 0.300000000000000
      {1, 28, 1},
      {5e27, -28, 1e28},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.value << " to " << row.digits << " decimals");
    // The comparison is exact, so the result must be the very double nearest to the decimal value.
    EXPECT_EQ(RoundDecimals(row.value, static_cast<std::int16_t>(row.digits)), row.expected);
  }
}

TEST(RoundDecimalsTest, FailureGivesTheValueUnchanged) {
  struct Row {
    const char* name;
    double value;
    int digits;
  };
  // Powers of ten reach 28 in either direction. The scaled value must fit in 96 bits, about
  // 7.92e28: 1e20 with ten decimals would need 1e30. The result must fit as well: 7.92e28 to -28
  // rounds up to 8e28, which is too large, so the input comes back.
  const Row rows[] = {
      {"no power of ten for 29", 1, 29},
      {"no power of ten for -29", 1234.5, -29},
      {"no power of ten for 32767", 2.675, 32767},
      {"beyond 96 bits", 1e29, 0},
      {"product beyond 96 bits", 1e20, 10},
      {"rounding up beyond the range", 7.92e28, -28},
      {"infinity", std::numeric_limits<double>::infinity(), 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(RoundDecimals(row.value, static_cast<std::int16_t>(row.digits)), row.value);
  }
  // Checked with isnan because a NaN is not equal even to itself, so the comparison in the loop
  // would fail.
  EXPECT_TRUE(std::isnan(RoundDecimals(std::numeric_limits<double>::quiet_NaN(), 2)));
}

TEST(ReplaceAllTest, SearchesAgainFromTheStart) {
  struct Row {
    std::string text;
    const char* find;
    const char* replacement;
    const char* expected;
  };
  // A replacement can complete a new match with the text before it, and that match counts too:
  // "bbba" becomes "bba", then "ba", then "a". A single pass that only moved forward would stop at
  // "bba".
  const Row rows[] = {
      {",,,,", ",,", ", ,", ", , , ,"},
      {",,,", ",,", ", ,", ", , ,"},
      {"a,,b,,,c", ",,", ", ,", "a, ,b, , ,c"},
      {"abc", ",,", ", ,", "abc"},
      {"x..y", ".", "", "xy"},
      {"", ",,", ", ,", ""},
      {"bbba", "ba", "a", "a"},  // each replacement makes the next one in front of it
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("'" + row.text + "' '" + row.find + "' by '" + row.replacement + "'");
    std::string text = row.text;
    // Both the returned text and the argument are checked, as the function changes the string it
    // is given.
    EXPECT_EQ(ReplaceAll(text, row.find, row.replacement), row.expected);
    EXPECT_EQ(text, row.expected);
  }
}

// The definition itself: replace the first occurrence and search again from the start.
std::string RestartFromStart(std::string text, const std::string& find, const std::string& repl) {
  // Searching from the start each time is slow but follows the rule literally. It ends only if the
  // replacements run out of matches: replacing "a" by "aa" would never finish.
  for (std::size_t pos; (pos = text.find(find)) != std::string::npos;) {
    text = text.substr(0, pos) + repl + text.substr(pos + find.size());
  }
  return text;
}

TEST(ReplaceAllTest, MatchesRestartFromStartOnRandomTexts) {
  struct Pair {
    const char* find;
    const char* replacement;
  };
  // Each pair ends: the replacement holds no occurrence and the passes run out.
  const Pair pairs[] = {{",,", ", ,"}, {",", " "},  {", ", ","},  {"a,", ","},
                        {" ", ""},     {",a", "a"}, {" a", "a "}, {",,", ","},
                        {", ,", ","},  {"a", ", "}, {",", "aa"}};
  // Just the characters used in the pairs, so short random texts are full of matches, overlaps and
  // matches formed by a replacement.
  const char alphabet[] = {',', ' ', 'a'};
  std::mt19937 rng(20240601);
  // Length 0 is included, so the empty text is tried as well.
  std::uniform_int_distribution<int> length(0, 14);
  std::uniform_int_distribution<int> pick(0, 2);
  for (const Pair& pair : pairs) {
    for (int i = 0; i < 2000; ++i) {
      std::string text;
      for (int n = length(rng); n > 0; --n) text += alphabet[pick(rng)];
      std::string expected = RestartFromStart(text, pair.find, pair.replacement);
      std::string got = text;
      ReplaceAll(got, pair.find, pair.replacement);
      if (got != expected) {
        // The first difference is reported with its inputs and ends the test; otherwise one
        // mistake could fail up to 22,000 times, 2,000 for each of the 11 pairs.
        ADD_FAILURE() << "'" << text << "' '" << pair.find << "' by '" << pair.replacement
                      << "': got '" << got << "', expected '" << expected << "'";
        return;
      }
    }
  }
}

TEST(ReplaceAllTest, LongCommaRun) {
  std::string text(10000, ',');
  ReplaceAll(text, ",,", ", ,");
  // A blank goes into each gap between neighbours: 10,000 commas and 9,999 blanks.
  ASSERT_EQ(text.size(), 19999u);
  for (std::size_t i = 0; i < text.size(); ++i) {
    ASSERT_EQ(text[i], i % 2 == 0 ? ',' : ' ') << "at " << i;
  }
  // A megabyte of commas finishes too; the benchmark measures the time.
  std::string big(1 << 20, ',');
  // Restarting from the front for each of about a million matches would take far too long, so this
  // also holds ReplaceAll to a better way than RestartFromStart.
  ReplaceAll(big, ",,", ", ,");
  EXPECT_EQ(big.size(), 2u * (1 << 20) - 1);
}

}  // namespace
}  // namespace gpsclock
