// Tests of the RMC decoder: validation, field decoding step by step, number reading
// whatever the locale, and input that must neither crash nor hang it.
#include "nmea/rmc.h"

#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <random>
#include <string>

#include "rmc_test_support.h"
#include "support/nmea_sentence.h"
#include "support/test_env.h"

namespace gpsclock {
namespace {

// Sentences go through DecodeRmc, and the resulting RmcFix is compared either with the values of
// this example or with a copy taken before the call. Tests about keeping or clearing start from
// ExampleFix, whose fields are already filled, so an unwanted reset is visible. Tests about what
// one sentence yields start from an empty fix. ReadNmeaNumber is also tested directly, since a
// field it refuses leaves the old number in the fix. The last tests push lengths and comma counts
// to the 16-bit limit and far beyond it.
const std::string kExample = "$GPRMC,094512,A,4548.200,N,00911.700,E,012.5,271.3,150608,002.4,E*71";
// Only one letter differs from the example, and the checksum follows it: 'P' XOR 'N' is 0x1E, and
// 0x71 XOR 0x1E is 0x6F.
const std::string kGnExample =
    "$GNRMC,094512,A,4548.200,N,00911.700,E,012.5,271.3,150608,002.4,E*6F";

using testing::NmeaSentence;

// Shifts A to Z by hand, so the result doesn't depend on the locale; digits, commas, "$" and "*"
// stay as they are.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// A fix holding the example's values, and a sentence text DecodeRmc must leave alone.
RmcFix ExampleFix() {
  RmcFix fix;
  // ExpectFieldsEqual compares this text too, so a decoder that wrote to Sentence would be caught
  // in each test that starts here.
  fix.Sentence = "as cut from the buffer";
  DecodeRmc(kExample, fix);
  return fix;
}

void ExpectExampleFields(const RmcFix& fix) {
  EXPECT_TRUE(fix.ChecksumOk);
  EXPECT_EQ(fix.GpsTime, "09:45:12");
  EXPECT_FALSE(fix.RecWarn);
  // Degrees and minutes become decimal degrees, rounded to eight places: 4548.200 is 45 + 48.2 /
  // 60 = 45.80333333, and 00911.700 is 9 + 11.7 / 60 = 9.195.
  EXPECT_EQ(fix.Latitude, 45.80333333);
  EXPECT_EQ(fix.LatHemisphere, "N");
  EXPECT_EQ(fix.Longitude, 9.195);
  EXPECT_EQ(fix.LonHemisphere, "E");
  // The speed is the field times 0.54, so 12.5 gives 6.75. The comparison allows for the last bits
  // of that product.
  EXPECT_DOUBLE_EQ(fix.Speed, 6.75);
  EXPECT_EQ(fix.Course, 271.3);
  EXPECT_EQ(fix.DateText, "15.06.08");
  EXPECT_EQ(fix.MagDec, 2.4);
}

// A rejected sentence clears ChecksumOk and leaves every other field of the fix as it was.
void ExpectRejected(const std::string& sentence) {
  // Starts from a filled fix with ChecksumOk true. From an empty one, a decoder that reset the
  // fields or never touched the flag would pass unnoticed.
  RmcFix fix = ExampleFix();
  const RmcFix before = fix;
  DecodeRmc(sentence, fix);
  EXPECT_FALSE(fix.ChecksumOk);
  testing::ExpectFieldsEqual(fix, before);
}

TEST(DecodeRmcTest, ExampleSentence) {
  RmcFix fix;
  DecodeRmc(kExample, fix);
  ExpectExampleFields(fix);
  EXPECT_EQ(fix.Sentence, "");
}

TEST(DecodeRmcTest, AcceptedForms) {
  struct Row {
    const char* name;
    std::string sentence;
  };
  // Cuts the two checksum digits but keeps the star. The row below puts back 71, the sum of the
  // upper-case text, which shows that the decoder raises the case before it sums.
  const std::string lower_body = Lower(kExample.substr(0, kExample.size() - 2));
  const Row rows[] = {
      {"other talker", kGnExample},
      {"lower-case checksum digits", kGnExample.substr(0, kGnExample.size() - 2) + "6f"},
      {"lower case, checksum of the upper-cased text", lower_body + "71"},
      {"blanks before and after", "   " + kExample + "  "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RmcFix fix;
    DecodeRmc(row.sentence, fix);
    ExpectExampleFields(fix);
  }
}

TEST(DecodeRmcTest, RejectedSentenceChangesOnlyChecksumOk) {
  // Three characters go this time, the star included, so that each row can add an ending of its
  // own.
  const std::string no_sum = kExample.substr(0, kExample.size() - 3);
  struct Row {
    const char* name;
    std::string sentence;
  };
  // The lower-case row carries the sum of its own bytes and still fails. Its body has nine
  // letters, and each case change flips bit 0x20; an odd count turns 0x71 into 0x51, while the
  // decoder expects the sum of the upper-cased text. Blanks at the ends are trimmed in the
  // accepted forms, but a tab is not.
  const Row rows[] = {
      {"wrong checksum", no_sum + "*72"},
      {"star without digits", no_sum + "*"},
      {"checksum not hexadecimal", no_sum + "*7G"},
      {"no checksum", no_sum},
      {"lower case with the checksum of its own characters", Lower(no_sum) + "*51"},
      {"no dollar", kExample.substr(1)},
      {"not RMC", "$GPGGA,094512,A,4548.200,N,00911.700,E,012.5,271.3,150608,002.4,E*71"},
      {"too short for a prefix", "$GPRM"},
      {"blank inside the prefix", " $ GPRMC,094512*6C"},
      {"empty", ""},
      {"tab is not trimmed", "\t" + kExample},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectRejected(row.sentence);
  }
}

TEST(DecodeRmcTest, EmptyFieldsAfterAFullSentence) {
  RmcFix fix = ExampleFix();
  DecodeRmc("$GPRMC,,V,,,,,,,,,,N*53", fix);
  EXPECT_TRUE(fix.ChecksumOk);
  EXPECT_EQ(fix.GpsTime, "");
  EXPECT_TRUE(fix.RecWarn);
  // An empty element between two commas has been widened to a blank before the split, and the
  // hemispheres take that blank as it is. Time and date come out empty instead.
  EXPECT_EQ(fix.LatHemisphere, " ");
  EXPECT_EQ(fix.LonHemisphere, " ");
  EXPECT_EQ(fix.DateText, "");
  // A blank is no number, so the numeric fields keep the values of the sentence before, while the
  // text fields above are overwritten.
  EXPECT_EQ(fix.Latitude, 45.80333333);
  EXPECT_EQ(fix.Longitude, 9.195);
  EXPECT_DOUBLE_EQ(fix.Speed, 6.75);
  EXPECT_EQ(fix.Course, 271.3);
  EXPECT_EQ(fix.MagDec, 2.4);
}

TEST(DecodeRmcTest, SentenceWithOnlyATime) {
  RmcFix fix;
  fix.RecWarn = true;  // a missing status element clears the warning
  DecodeRmc("$GPRMC,094512*6C", fix);
  EXPECT_TRUE(fix.ChecksumOk);
  EXPECT_EQ(fix.GpsTime, "09:45:12");
  EXPECT_FALSE(fix.RecWarn);
  EXPECT_EQ(fix.Latitude, 0);
  // Empty, not a blank as after ",,": the element is missing, so there was no pair of commas to
  // widen.
  EXPECT_EQ(fix.LatHemisphere, "");
  EXPECT_EQ(fix.Speed, 0);
  EXPECT_EQ(fix.DateText, "");
}

// One field varied in an otherwise complete sentence; the other fields decode as usual.
TEST(DecodeRmcTest, SingleFieldForms) {
  struct Row {
    const char* name;
    std::string body;
    // Each row checks one member, named by a pointer to member: either a text or a number. The
    // pointer left null skips its comparison below.
    std::string RmcFix::*text = nullptr;
    std::string text_expected;
    double RmcFix::*number = nullptr;
    double number_expected = 0;
  };
  const std::string tail = ",A,4548.200,N,00911.700,E,012.5,271.3,150608,002.4,E";
  // The time is built from characters 1-2, 3-4 and the last two, so "0945" gives 09:45:45. The
  // date takes what follows character 4, which is nothing for "1506". Minutes are the two digits
  // before the point and what follows it, degrees whatever stands before them: 17959.999 is 179 +
  // 59.999 / 60 = 179.99998333. A speed of .5 gives 0.5 * 0.54 = 0.27.
  const Row rows[] = {
      {"time with decimals", "GPRMC,094512.00" + tail, &RmcFix::GpsTime, "09:45:12"},
      {"short time keeps its last two characters", "GPRMC,0945" + tail, &RmcFix::GpsTime,
       "09:45:45"},
      {"short date keeps from character 5",
       "GPRMC,094512,A,4548.200,N,00911.700,E,012.5,271.3,"
       "1506,002.4,E",
       &RmcFix::DateText, "15.06."},
      {"south and west kept as written",
       "GPRMC,094512,A,4548.200,S,00911.700,W,012.5,271.3,150608,002.4,W", &RmcFix::LatHemisphere,
       "S"},
      {"hemisphere text unchanged", "GPRMC,094512,A,4548.200,NORTH,00911.700,E,0,0,150608,0,E",
       &RmcFix::LatHemisphere, "NORTH"},
      {"three-digit degrees", "GPRMC,094512,A,4548.200,N,17959.999,E,012.5,271.3,150608,002.4,E",
       nullptr, "", &RmcFix::Longitude, 179.99998333},
      {"minutes without decimals", "GPRMC,094512,A,4548.,N,00911.700,E,012.5,271.3,150608,1,E",
       nullptr, "", &RmcFix::Latitude, 45.8},
      {"speed without leading digits", "GPRMC,094512,A,4548.200,N,00911.700,E,.5,271.3,150608,1,E",
       nullptr, "", &RmcFix::Speed, 0.27},
      {"magnetic variation unsigned", "GPRMC,094512,A,4548.200,N,00911.700,E,0,0,150608,002.4,W",
       nullptr, "", &RmcFix::MagDec, 2.4},
      {"magnetic variation in the last element is no number",
       "GPRMC,094512,A,4548.200,N,00911.700,E,0,0,150608,7.5", nullptr, "", &RmcFix::MagDec, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh fix for each row, so a step that fails shows as the default; the last row relies on
    // this and expects 0 for MagDec.
    RmcFix fix;
    DecodeRmc(NmeaSentence(row.body), fix);
    EXPECT_TRUE(fix.ChecksumOk);
    if (row.text) {
      EXPECT_EQ(fix.*row.text, row.text_expected);
    }
    if (row.number) {
      EXPECT_DOUBLE_EQ(fix.*row.number, row.number_expected);
    }
  }
}

TEST(DecodeRmcTest, FailingStepsKeepTheirFieldsAndLaterStepsRun) {
  // Starts from the example's values, so a kept field can be told from one that was decoded anew.
  RmcFix fix = ExampleFix();
  // Latitude without ".", longitude with a letter in its minutes, speed no number, magnetic
  // variation with a second ".": those four stay; every other field is new.
  DecodeRmc(NmeaSentence("GPRMC,101010,V,4548,S,0091X.7,W,ABC,90.5,010199,1.2.3,W"), fix);
  EXPECT_TRUE(fix.ChecksumOk);
  EXPECT_EQ(fix.GpsTime, "10:10:10");
  EXPECT_TRUE(fix.RecWarn);
  EXPECT_EQ(fix.Latitude, 45.80333333);
  // A coordinate and its hemisphere are separate steps. The latitude failed and is still the old
  // one, but the hemisphere is already that of the new sentence.
  EXPECT_EQ(fix.LatHemisphere, "S");
  EXPECT_EQ(fix.Longitude, 9.195);
  EXPECT_EQ(fix.LonHemisphere, "W");
  EXPECT_DOUBLE_EQ(fix.Speed, 6.75);
  EXPECT_EQ(fix.Course, 90.5);
  EXPECT_EQ(fix.DateText, "01.01.99");
  EXPECT_EQ(fix.MagDec, 2.4);
  EXPECT_EQ(fix.Sentence, "as cut from the buffer");

  struct Row {
    const char* name;
    const char* latitude;
  };
  // In "45.48" the two digits before the point are all taken by the minutes, leaving none for the
  // degrees. The other rows hold a character that the strict number reading refuses, or nothing at
  // all.
  const Row bad_latitudes[] = {{"two characters before the point", "45.48"},
                               {"second point", "4548.2.0"},
                               {"sign", "-4548.200"},
                               {"blank inside", "45 48.200"},
                               {"exponent", "4548.2E1"},
                               {"empty field", ""}};
  for (const Row& row : bad_latitudes) {
    SCOPED_TRACE(row.name);
    RmcFix f = ExampleFix();
    // The hemisphere and date after the bad latitude differ from the example's, so the checks
    // below prove that decoding went on past the failure.
    DecodeRmc(NmeaSentence(std::string("GPRMC,101010,A,") + row.latitude + ",S,0,W,0,0,010199,0,W"),
              f);
    EXPECT_TRUE(f.ChecksumOk);
    EXPECT_EQ(f.Latitude, 45.80333333);
    EXPECT_EQ(f.LatHemisphere, "S");
    EXPECT_EQ(f.DateText, "01.01.99");
  }
}

TEST(ReadNmeaNumberTest, DigitsWithAtMostOnePoint) {
  struct Row {
    const char* text;
    std::optional<double> expected;
  };
  // One digit on either side of the point is enough, so ".5" and "5." are numbers but "." is not.
  // Signs, blanks, exponents, "inf" and hexadecimal forms, which the C library's strtod would
  // take, give no value.
  const Row rows[] = {
      {"4807.038", 4807.038},
      {"012.5", 12.5},
      {"0", 0},
      {".5", 0.5},
      {"5.", 5},
      {"000", 0},
      {"", std::nullopt},
      {".", std::nullopt},
      {" ", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {"1e5", std::nullopt},
      {"1E5", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"0x1A", std::nullopt},
      {"1.2.3", std::nullopt},
      {"4807,038", std::nullopt},
      {"12a", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("'") + row.text + "'");
    EXPECT_EQ(ReadNmeaNumber(row.text), row.expected);
  }
  // The length is given explicitly, because a plain literal would end at the NUL and read as a
  // valid "1".
  EXPECT_FALSE(ReadNmeaNumber(std::string("1\0", 2)));
  EXPECT_EQ(ReadNmeaNumber(std::string(400, '9')), std::nullopt);  // beyond double range
  // This is 1e-401, too small for a double. It is refused like the overflow above, not read as 0.
  EXPECT_EQ(ReadNmeaNumber("0." + std::string(400, '0') + "1"), std::nullopt);
}

class LocaleTest : public ::testing::TestWithParam<const char*> {
 protected:
  // setlocale acts on the whole process, so without this the tests that run afterwards would
  // inherit the locale.
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_P(LocaleTest, NumbersReadWithAPointWhateverTheLocale) {
  // Both locales write decimals with a comma. If the locale can't be set, the test must stop,
  // since the checks below would pass under "C" without showing anything.
  ASSERT_TRUE(testing::PinLocale(GetParam()));
  EXPECT_EQ(ReadNmeaNumber("4807.038"), 4807.038);
  RmcFix fix;
  DecodeRmc(kExample, fix);
  ExpectExampleFields(fix);
  DecodeRmc(NmeaSentence("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"), fix);
  // 4807.038 is 48 + 7.038 / 60 = 48.1173, and 01131.000 is 11 + 31 / 60 = 11.51666667.
  EXPECT_EQ(fix.Latitude, 48.1173);
  EXPECT_EQ(fix.Longitude, 11.51666667);
  EXPECT_EQ(fix.Course, 84.4);
}

// GoogleTest allows only letters, digits and underscores in these names, so ".UTF-8" is cut:
// "it_IT.UTF-8" becomes "it_IT". The first five characters must differ between the locales listed.
std::string LocaleName(const ::testing::TestParamInfo<const char*>& param) {
  return std::string(param.param).substr(0, 5);
}

INSTANTIATE_TEST_SUITE_P(Locales, LocaleTest, ::testing::Values("it_IT.UTF-8", "de_DE.UTF-8"),
                         LocaleName);

TEST(DecodeRmcTest, OddBytesAreKeptAndOnlyAsciiIsUpperCased) {
  RmcFix fix;
  // The checksum is that of the upper-cased text: 'n' becomes 'N', 0xE9 stays.
  const std::string upper_body = "GPRMC,094512,A,4548.200,N\xE9,00911.700," +
                                 std::string("E\0X", 3) + ",012.5,271.3,150608,002.4,E";
  // The sum is taken while the text still has its 'N'. Changing the letter afterwards leaves a
  // sentence that passes only if the decoder upper-cases it before summing.
  std::string sentence = NmeaSentence(upper_body);
  sentence[sentence.find("N\xE9")] = 'n';
  DecodeRmc(sentence, fix);
  EXPECT_TRUE(fix.ChecksumOk);
  EXPECT_EQ(fix.LatHemisphere, "N\xE9");
  // The NUL is kept inside the field and doesn't end the sentence: the date after it is still
  // decoded.
  EXPECT_EQ(fix.LonHemisphere, std::string("E\0X", 3));
  EXPECT_EQ(fix.DateText, "15.06.08");
}

TEST(DecodeRmcTest, LongSentencesAtThe16BitLimit) {
  // The body between "$" and "*" may hold up to 32,766 characters.
  const std::string head = "GPRMC,094512,A,4548.200,N,00911.700,E,012.5,271.3,150608,002.4,E,";
  {
    SCOPED_TRACE("body of 32,766 characters");
    RmcFix fix;
    // The filler stands behind the last field of the example, so it changes the length and not the
    // values. Subtracting head.size() makes the body exactly 32,766 characters.
    DecodeRmc(NmeaSentence(head + std::string(32766 - head.size(), 'X')), fix);
    EXPECT_TRUE(fix.ChecksumOk);
    EXPECT_EQ(fix.DateText, "15.06.08");
  }
  {
    SCOPED_TRACE("body of 32,767 characters");
    // One character more is the length at which NmeaChecksum reports an overflow, and the whole
    // sentence is rejected.
    ExpectRejected(NmeaSentence(head + std::string(32767 - head.size(), 'X')));
  }
}

// Every ",," widens by a space before the split, so a sentence may overflow the 16-bit
// positions in the widened text while the text itself is shorter. Each row lands on the side
// of the limit it names.
TEST(DecodeRmcTest, CommaRunsAtThe16BitLimit) {
  const auto with_sum = [](const std::string& body, const std::string& after = "") {
    return NmeaSentence(body) + after;
  };
  // The checksum digits stand last, behind the text after the star.
  const auto after_star = [](const std::string& body, const std::string& after) {
    const std::string sentence = NmeaSentence(body);
    const std::size_t star = sentence.rfind('*');
    return sentence.substr(0, star + 1) + after + sentence.substr(star + 1);
  };
  const std::string head = "GPRMC,094512,A,4548.200,N,00911.700,E,012.5,271.3,150608,002.4,E,";
  // Counted from 0: "$" is at 0, the body fills 1 to head.size(), and the star is at head.size() +
  // 1.
  const std::size_t a = head.size() + 2;  // just after the star
  struct Row {
    const char* name;
    std::string sentence;
    bool accepted;
  };
  // After widening, the commas stand two apart, the first being character 7 counted from 1. The
  // last of 16,380 is then character 7 + 2 * 16,379 = 32,765, and one more comma puts it at
  // 32,767, which overflows. The rows with a pair after the star count from 0, so their 32,765 and
  // 32,766 are characters 32,766 and 32,767.
  const Row rows[] = {
      {"16,380 commas", with_sum("GPRMC" + std::string(16380, ',')), true},
      {"16,381 commas", with_sum("GPRMC" + std::string(16381, ',')), false},
      // "*" at a - 1, then ",," and the last comma: the widening moves that one by a space.
      {"a pair after the star, last comma at 32,765 once widened",
       after_star(head, ",," + std::string(32765 - 3 - a, 'X') + ","), true},
      {"a pair after the star, last comma at 32,766 once widened",
       after_star(head, ",," + std::string(32766 - 3 - a, 'X') + ","), false},
      {"commas after the star past 32,767",
       with_sum(head, "," + std::string(32766 - head.size(), ',')), false},
      {"only blanks", "      ", false},
      {"empty", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RmcFix fix = ExampleFix();
    const RmcFix before = fix;
    DecodeRmc(row.sentence, fix);
    EXPECT_EQ(fix.ChecksumOk, row.accepted);
    // An accepted row overwrites fields, so only rejected rows can be compared with the copy.
    if (!row.accepted) testing::ExpectFieldsEqual(fix, before);
  }
}

TEST(DecodeRmcTest, BadInputIsRejectedWithoutHarm) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string random_bytes(1 << 20, '\0');
  for (char& c : random_bytes) c = static_cast<char>(rng());
  struct Row {
    const char* name;
    std::string sentence;
  };
  // These lengths are far past the limit, where a 16-bit position that wrapped could loop or index
  // wrongly. The run of F does the same to the checksum value, which must count as an error and
  // not wrap round to a match.
  const Row rows[] = {
      {"40,000-character sentence", NmeaSentence("GPRMC," + std::string(40000, '1'))},
      {"40,000 commas", NmeaSentence("GPRMC" + std::string(40000, ','))},
      {"commas after the star", "$GPRMC,1*" + std::string(40000, ',')},
      {"a megabyte without a line end", std::string(1 << 20, 'A')},
      {"a megabyte of random bytes after the tag", "$GPRMC," + random_bytes},
      {"NUL bytes only", std::string(100, '\0')},
      {"checksum text beyond 32 bits", "$GPRMC,1*" + std::string(50000, 'F')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectRejected(row.sentence);
  }
}

TEST(DecodeRmcTest, LongCommaRunWithinTheLimitDecodesAsEmptyFields) {
  RmcFix fix = ExampleFix();
  // Widened, the last comma is character 7 + 2 * 9,999 = 20,005, well inside the limit. The
  // elements beyond those of an RMC sentence do no harm.
  DecodeRmc(NmeaSentence("GPRMC" + std::string(10000, ',')), fix);
  EXPECT_TRUE(fix.ChecksumOk);
  EXPECT_EQ(fix.GpsTime, "");
  // An empty status sets the warning, whereas a status element that is missing altogether clears
  // it.
  EXPECT_TRUE(fix.RecWarn);
  EXPECT_EQ(fix.LatHemisphere, " ");
  EXPECT_EQ(fix.DateText, "");
  EXPECT_EQ(fix.Latitude, 45.80333333);
}

}  // namespace
}  // namespace gpsclock
