// Tests of the 96-bit decimal: a double taken at its 15 significant digits on both of its
// paths, scaling by powers of ten with half-to-even rounding past scale 28, the half added
// before truncation, and the way back to a double.
#include "nmea/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <string>

namespace gpsclock {
namespace {

Uint128 Pow10(int n) {
  Uint128 p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

std::string Show(const std::optional<Decimal96>& d) {
  if (!d) return "none";
  std::string digits;
  Uint128 m = d->magnitude;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m != 0);
  return digits + "e-" + std::to_string(d->scale);
}

// The value printf writes with 15 significant digits, read back: what the decimal must hold.
double FifteenDigits(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.14e", std::fabs(value));
  return std::strtod(text, nullptr);
}

TEST(Decimal96Test, FromDoubleKeepsFifteenSignificantDigits) {
  struct Row {
    double value;
    std::optional<Decimal96> expected;
  };
  const Row rows[] = {
      {2.675, Decimal96{267500000000000, 14}},  // not the 2.67499999... of the double
      {-2.675, Decimal96{267500000000000, 14}},
      {0.1, Decimal96{100000000000000, 15}},
      {45.80333333333333, Decimal96{458033333333333, 13}},
      {1e-7, Decimal96{1, 7}},  // below 1e-5: the printed digits, zeros dropped
      {1.5e20, Decimal96{Pow10(19) * 15, 0}},
      {123456789012345678.0, Decimal96{Uint128{123456789012346} * 1000, 0}},
      {1e40, std::nullopt},  // beyond 96 bits
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(Show(Decimal96FromDouble(row.value)), Show(row.expected));
  }
  const std::optional<Decimal96> zero = Decimal96FromDouble(-0.0);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->magnitude, 0u);
}

// Both ways of taking a double (its bits in range, its printed digits outside) agree with
// printf's 15 digits, and ToDouble brings the decimal back to the nearest double.
TEST(Decimal96Test, FromDoubleAndBackMatchPrintfOnRandomValues) {
  std::mt19937_64 rng(96);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  std::uniform_int_distribution<int> exponent(-12, 26);
  for (int i = 0; i < 50000; ++i) {
    const double value = mantissa(rng) * std::pow(10.0, exponent(rng)) * (i % 2 ? -1 : 1);
    SCOPED_TRACE(value);
    const std::optional<Decimal96> d = Decimal96FromDouble(value);
    ASSERT_TRUE(d);
    ASSERT_LE(d->scale, kMaxDecimalScale);
    ASSERT_EQ(ToDouble(*d), FifteenDigits(value)) << Show(d);
  }
}

TEST(Decimal96Test, ScaleByPowerOfTen) {
  struct Row {
    const char* name;
    Decimal96 a;
    int exponent;
    std::optional<Decimal96> expected;
  };
  const Uint128 max = kMaxDecimalMagnitude;
  const Row rows[] = {
      {"a smaller power raises the scale", {25, 1}, -1, Decimal96{25, 2}},
      {"a larger power spends the scale first", {25, 1}, 2, Decimal96{250, 0}},
      {"10^0", {7, 3}, 0, Decimal96{7, 3}},
      {"past scale 28, half to even: odd goes up", {15, 28}, -1, Decimal96{2, 28}},
      {"past scale 28, half to even: even stays", {25, 28}, -1, Decimal96{2, 28}},
      {"past scale 28, below half goes down", {2549, 28}, -2, Decimal96{25, 28}},
      {"past scale 28, a half with a digit below it goes up", {2451, 28}, -2, Decimal96{25, 28}},
      {"past scale 28, an exact half of an even stays", {2450, 28}, -2, Decimal96{24, 28}},
      {"the largest magnitude times 10 does not fit", {max, 0}, 1, std::nullopt},
      {"the largest magnitude at a scale becomes an integer", {max, 1}, 1, Decimal96{max, 0}},
      {"no power beyond 28", {1, 0}, 29, std::nullopt},
      {"no power below -28", {1, 0}, -29, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Show(ScaleByPowerOfTen(row.a, row.exponent)), Show(row.expected));
  }
}

TEST(Decimal96Test, AddHalfTruncateAndToDouble) {
  EXPECT_EQ(Show(AddHalf({12, 1})), Show(Decimal96{17, 1}));
  EXPECT_EQ(Show(AddHalf({3, 0})), Show(Decimal96{35, 1}));
  EXPECT_EQ(Show(AddHalf({1, 28})), Show(Decimal96{Pow10(27) * 5 + 1, 28}));
  // 2^96 - 1 at scale 1 plus a half no longer fits at scale 1 and drops a digit.
  EXPECT_TRUE(AddHalf({kMaxDecimalMagnitude, 1}));
  EXPECT_FALSE(AddHalf({kMaxDecimalMagnitude, 0}));

  EXPECT_EQ(Show(Truncate({1799, 2})), Show(Decimal96{17, 0}));
  EXPECT_EQ(Show(Truncate({Pow10(25) * 3 + 7, 5})), Show(Decimal96{Pow10(20) * 3, 0}));
  EXPECT_EQ(Show(Truncate({4, 28})), Show(Decimal96{0, 0}));
  // A 64-bit magnitude under a divisor that is not.
  EXPECT_EQ(Show(Truncate({UINT64_MAX, 20})), Show(Decimal96{0, 0}));
  EXPECT_EQ(Show(Truncate({UINT64_MAX, 19})), Show(Decimal96{1, 0}));

  EXPECT_EQ(ToDouble({45803333333, 9}), 45.803333333);
  EXPECT_EQ(ToDouble({Pow10(22) + 1, 3}), 1e19);  // past 2^53: read back from its digits
  EXPECT_EQ(ToDouble({1, 28}), 1e-28);
  EXPECT_EQ(ToDouble({0, 5}), 0.0);
}

}  // namespace
}  // namespace gpsclock
