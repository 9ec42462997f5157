// What an RMC sentence says of itself, for setting the clock: its time with decimals, a
// date of its own, status "A" and a mode that is a fix. Nothing of it is kept from the
// sentence before, unlike the display fields.
#include <gtest/gtest.h>

#include <string>

#include "nmea/rmc.h"
#include "support/nmea_sentence.h"

namespace gpsclock {
namespace {

using testing::NmeaSentence;

// Each test passes RMC bodies through NmeaSentence to DecodeRmc and reads back five results that
// belong to one sentence: the time flag, its decimals, and the flags for date, status and mode.
// The table decodes every row into a fresh fix and compares it with an Own, whose members follow
// the order of the expectations. The second test uses one fix for a chain of sentences, so a flag
// or fraction left over from an earlier call would show. The order of its calls therefore matters.
struct Own {
  bool time_valid;
  double fraction;
  bool date_valid;
  bool status_valid;
  bool mode_valid;
};

TEST(RmcOwnFieldsTest, EachSentenceSaysWhatItSupplies) {
  struct Row {
    const char* name;
    const char* body;
    Own own;
  };
  // Most rows spoil one element and expect the other flags to stand, so the checks are
  // independent: a bad date doesn't cost the time. A missing mode counts as valid, while N and E
  // don't. The date is checked against the calendar: 290224 passes because 2024 is a leap year,
  // 290223 fails. "+11224" has six characters, but one is no digit. Hour 24 and second 60 are out
  // of range.
  const Row rows[] = {
      {"NMEA 2.3, whole seconds",
       "GPRMC,094512,A,4548.200,N,00911.700,E,012.5,271.3,150608,002.4,E,A",
       {true, 0, true, true, true}},
      {"decimals of a fix stamped .809",
       "GPRMC,095257.809,A,4548.200,N,00911.700,E,012.5,271.3,150608,002.4,E,A",
       {true, 0.809, true, true, true}},
      {"two decimals",
       "GPRMC,095257.25,A,4548.200,N,00911.700,E,0,0,150608,,,D",
       {true, 0.25, true, true, true}},
      {"before NMEA 2.3: no mode",
       "GPRMC,094512,A,4548.200,N,00911.700,E,012.5,271.3,150608,,",
       {true, 0, true, true, true}},
      {"NMEA 4.1: mode and navigational status",
       "GNRMC,094512.00,A,4548.200,N,00911.700,E,0.1,,150608,,,A,V",
       {true, 0, true, true, true}},
      {"mode N",
       "GPRMC,094512,A,4548.200,N,00911.700,E,0,0,150608,,,N",
       {true, 0, true, true, false}},
      {"mode E",
       "GPRMC,094512,A,4548.200,N,00911.700,E,0,0,150608,,,E",
       {true, 0, true, true, false}},
      {"status V", "GPRMC,094512,V,,,,,,,150608,,,N", {true, 0, true, false, false}},
      {"an empty status", "GPRMC,094512,,,,,,,,150608,,", {true, 0, true, false, true}},
      {"status AA", "GPRMC,094512,AA,,,,,,,150608,,", {true, 0, true, false, true}},
      {"no date field",
       "GPRMC,000000,A,4548.200,N,00911.700,E,012.5,271.3",
       {true, 0, false, true, true}},
      {"no status either", "GPRMC,000000", {true, 0, false, false, true}},
      {"an empty date", "GPRMC,094512,A,,,,,,,,,", {true, 0, false, true, true}},
      {"a date of five digits", "GPRMC,094512,A,,,,,,,15060,,", {true, 0, false, true, true}},
      {"a date of seven digits", "GPRMC,094512,A,,,,,,,1506080,,", {true, 0, false, true, true}},
      {"31 April", "GPRMC,094512,A,,,,,,,310424,,", {true, 0, false, true, true}},
      {"29 February 2023", "GPRMC,094512,A,,,,,,,290223,,", {true, 0, false, true, true}},
      {"29 February 2024", "GPRMC,094512,A,,,,,,,290224,,", {true, 0, true, true, true}},
      {"month 13", "GPRMC,094512,A,,,,,,,011324,,", {true, 0, false, true, true}},
      {"day 00", "GPRMC,094512,A,,,,,,,001224,,", {true, 0, false, true, true}},
      {"a date with a sign", "GPRMC,094512,A,,,,,,,+11224,,", {true, 0, false, true, true}},
      {"an empty time", "GPRMC,,A,,,,,,,150608,,", {false, 0, true, true, true}},
      {"hour 24", "GPRMC,240000,A,,,,,,,150608,,", {false, 0, true, true, true}},
      {"second 60", "GPRMC,235960,A,,,,,,,150608,,", {false, 0, true, true, true}},
      {"four digits", "GPRMC,0945,A,,,,,,,150608,,", {false, 0, true, true, true}},
      {"decimals without a point",
       "GPRMC,094512809,A,,,,,,,150608,,",
       {false, 0, true, true, true}},
      {"a point without decimals", "GPRMC,094512.,A,,,,,,,150608,,", {false, 0, true, true, true}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RmcFix fix;
    DecodeRmc(NmeaSentence(row.body), fix);
    // Stops here if the sentence was refused, since the flags below would then be those of an
    // untouched fix.
    ASSERT_TRUE(fix.ChecksumOk);
    EXPECT_EQ(fix.TimeValid, row.own.time_valid);
    // Compared within a tolerance because .809 has no exact binary form. Rows with an invalid time
    // expect 0.
    EXPECT_NEAR(fix.TimeFraction, row.own.fraction, 1e-12);
    EXPECT_EQ(fix.DateValid, row.own.date_valid);
    EXPECT_EQ(fix.StatusValid, row.own.status_valid);
    EXPECT_EQ(fix.ModeValid, row.own.mode_valid);
  }
}

// Right after midnight a sentence without a date keeps the previous day in DateText, for
// the display; it says nothing of a date of its own.
TEST(RmcOwnFieldsTest, NothingIsKeptFromTheSentenceBefore) {
  RmcFix fix;
  DecodeRmc(NmeaSentence("GPRMC,235959.500,A,4548.200,N,00911.700,E,012.5,271.3,211224,002.4,E,A"),
            fix);
  // All three must be true first, or the false values expected further down would prove nothing.
  ASSERT_TRUE(fix.DateValid && fix.StatusValid && fix.TimeValid);
  EXPECT_NEAR(fix.TimeFraction, 0.5, 1e-12);
  // This body ends after the course, so there is no date element at all: DateText stays, DateValid
  // falls.
  DecodeRmc(NmeaSentence("GPRMC,000000,A,4548.200,N,00911.700,E,012.5,271.3"), fix);
  EXPECT_EQ(fix.DateText, "21.12.24");
  EXPECT_FALSE(fix.DateValid);
  // Exact, unlike the check of 0.5 above: without decimals the fraction is plain zero, and a
  // leftover 0.5 would fail.
  EXPECT_EQ(fix.TimeFraction, 0.0);
  // With the status element missing, RecWarn reads as no warning while StatusValid still says no
  // "A" was seen.
  DecodeRmc(NmeaSentence("GPRMC,000001"), fix);
  EXPECT_FALSE(fix.RecWarn) << "the display's reading of a missing status is unchanged";
  EXPECT_FALSE(fix.StatusValid);
  // A rejected sentence changes none of them, like any other field.
  DecodeRmc(NmeaSentence("GPRMC,000002,A,,,,,,,221224,,,A"), fix);
  // The date and status flags were cleared by the sentences before, so they have to be set again
  // before the rejection can show that it keeps them.
  ASSERT_TRUE(fix.DateValid);
  // Had this been decoded, the V, the empty date and the mode N would have cleared all three
  // flags.
  DecodeRmc("$GPRMC,000003,V,,,,,,,,,,N*00", fix);
  EXPECT_FALSE(fix.ChecksumOk);
  EXPECT_TRUE(fix.DateValid && fix.StatusValid && fix.ModeValid);
}

}  // namespace
}  // namespace gpsclock
