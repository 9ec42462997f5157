/*
 * Checks the conversions between values and the text a user sees or types: numbers out, 16-bit
 * integers in, and dates and times of day. The locale is process-wide state, so the tests pin it
 * before converting and again whenever they move to another. Tables are written once with a point
 * and rewritten for the locale under test. A locale that can't be pinned fails the test at once.
 */
#include "common/locale_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "support/test_env.h"

namespace gpsclock {
namespace {

using testing::PinLocale;
using testing::PinZone;

struct LocaleCase {
  const char* name;
  char separator;
};
constexpr LocaleCase kLocales[] = {
    {"it_IT.UTF-8", ','}, {"de_DE.UTF-8", ','}, {"en_US.UTF-8", '.'}};

// `text` written with "." as the decimal point, in the locale's own separator.
std::string InLocale(std::string text, char separator) {
  // Every point is replaced, so a malformed row such as "1.2.3" becomes "1,2,3" and stays
  // malformed in a comma locale.
  for (char& c : text) {
    if (c == '.') c = separator;
  }
  return text;
}

// Fifteen significant digits hide binary noise: 0.1 + 0.2 is stored as 0.30000000000000004 and
// prints as 0.3. The exponent form starts below 0.0001 and at 1e15. Negative zero loses its sign,
// where printf would write "-0".
TEST(NumberTextTest, GeneralFormInEachLocale) {
  struct Row {
    double value;
    const char* text;  // with "." for the decimal separator
  };
  const Row rows[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {12, "12"},
      {-12.5, "-12.5"},
      {45.80333333, "45.80333333"},
      {123456.789, "123456.789"},  // no group separators
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {0.1 + 0.2, "0.3"},
      {0.0001, "0.0001"},
      {0.00001, "1E-05"},
      {-0.00001, "-1E-05"},
      {0.000012345, "1.2345E-05"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1E+15"},
      {1.5e20, "1.5E+20"},
      {9999999999999999.0, "1E+16"},
      {1e100, "1E+100"},
      {6.75, "6.75"},
  };
  for (const LocaleCase& loc : kLocales) {
    ASSERT_TRUE(PinLocale(loc.name));
    EXPECT_EQ(DecimalSeparator(), loc.separator) << loc.name;
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(loc.name) + " " + row.text);
      EXPECT_EQ(NumberText(row.value), InLocale(row.text, loc.separator));
    }
  }
}

// The general form is printf's %.15G in the same locale, digit for digit.
TEST(NumberTextTest, MatchesPrintfG) {
  // A fixed seed makes a failing value come back on the next run. The exponents span both the
  // plain and the E form.
  std::mt19937_64 rng(20241221);
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  std::uniform_int_distribution<int> exponent(-25, 25);
  for (const LocaleCase& loc : kLocales) {
    ASSERT_TRUE(PinLocale(loc.name));
    for (int i = 0; i < 5000; ++i) {
      const double value = mantissa(rng) * std::pow(10.0, exponent(rng));
      char expected[64];
      std::snprintf(expected, sizeof expected, "%.15G", value);
      ASSERT_EQ(NumberText(value), expected) << loc.name << " value " << value;
    }
  }
}

// Halves round to the even neighbour, so 12.5 gives 12 and 13.5 gives 14, and the range applies to
// the rounded result: -32768.5 becomes -32768 and passes, while 32767.5 becomes 32768 and fails.
// Blanks around a number are ignored, but not inside it. Unreadable text gives nullopt, distinct
// from the 0 read from "0.5".
TEST(IntegerReadingTest, ReadsInEachLocale) {
  struct Row {
    const char* text;  // with "." for the decimal separator
    std::optional<std::int16_t> expected;
  };
  const Row rows[] = {
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {".", std::nullopt},
      {"abc", std::nullopt},
      {"   ", std::nullopt},
      {" 5", 5},
      {"5 ", 5},
      {"\t5\t", 5},
      {"+7", 7},
      {"-7", -7},
      {"08", 8},
      {"5.0", 5},
      {"12.5", 12},
      {"13.5", 14},
      {"-12.5", -12},
      {"-13.5", -14},
      {"0.5", 0},
      {"1.5", 2},
      {"2.4999", 2},
      {".5", 0},
      {"5.", 5},
      {"32767", 32767},
      {"32767.4", 32767},
      {"32767.5", std::nullopt},  // rounds to 32768
      {"32768", std::nullopt},
      {"-32768", -32768},
      {"-32768.5", -32768},
      {"-32769", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"- 5", std::nullopt},
      {"5 5", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
  };
  for (const LocaleCase& loc : kLocales) {
    ASSERT_TRUE(PinLocale(loc.name));
    for (const Row& row : rows) {
      const std::string text = InLocale(row.text, loc.separator);
      SCOPED_TRACE(std::string(loc.name) + " '" + text + "'");
      EXPECT_EQ(IntegerReading16(text), row.expected);
    }
  }
}

// The same text changes meaning with the locale, and the wrong separator must refuse the whole
// text, not stop at it: "1.000" in German yields neither 1 nor 1000.
TEST(IntegerReadingTest, OnlyTheLocalesSeparatorCounts) {
  ASSERT_TRUE(PinLocale("de_DE.UTF-8"));
  EXPECT_EQ(IntegerReading16("5,0"), 5);
  EXPECT_EQ(IntegerReading16("5.0"), std::nullopt);    // "." is no decimal separator here
  EXPECT_EQ(IntegerReading16("1.000"), std::nullopt);  // nor are group separators read
  ASSERT_TRUE(PinLocale("en_US.UTF-8"));
  EXPECT_EQ(IntegerReading16("5.0"), 5);
  EXPECT_EQ(IntegerReading16("5,0"), std::nullopt);
  EXPECT_EQ(IntegerReading16("1,000"), std::nullopt);
}

TEST(LocaleDateTimeTest, ShortDateAndTimeOfDay) {
  PinZone("CET-1");
  struct Row {
    const char* locale;
    const char* date;
    const char* time;
  };
  const Row rows[] = {
      {"it_IT.UTF-8", "21/12/2024", "14:03:27"},
      {"de_DE.UTF-8", "21.12.2024", "14:03:27"},
      {"en_US.UTF-8", "12/21/2024", "02:03:27 PM"},
  };
  // Filled by hand, so no clock is involved; hour 14 shows whether a locale uses the 12-hour form.
  LocalReading r;
  r.year = 2024;
  r.month = 12;
  r.day = 21;
  r.hour = 14;
  r.minute = 3;
  r.second = 27;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.locale);
    ASSERT_TRUE(PinLocale(row.locale));
    EXPECT_EQ(ShortDateText(r), row.date);
    EXPECT_EQ(TimeOfDayText(r), row.time);
  }
}

}  // namespace
}  // namespace gpsclock
