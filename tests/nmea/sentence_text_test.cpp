// Sentences written as a receiver sends them: the checksum the decoder accepts, for a body of
// any length, and CR LF line ends that never double a CR already there.
#include "nmea/sentence_text.h"

#include <gtest/gtest.h>

#include <string>

#include "nmea/rmc.h"
#include "nmea/text.h"

namespace gpsclock {
namespace {

TEST(SentenceText, TheChecksumIsOneTheDecoderAccepts) {
  // A receiver's own sentence, checksum and all.
  EXPECT_EQ(
      SentenceWithChecksum("GPRMC,092751.000,A,5321.6802,N,00630.3371,W,0.06,31.66,280511,,,A"),
      "$GPRMC,092751.000,A,5321.6802,N,00630.3371,W,0.06,31.66,280511,,,A*45");
  EXPECT_EQ(SentenceWithChecksum(""), "$*00");
  const std::string body = "GNRMC,120000.00,A,4548.2000,N,00911.7000,E,000.0,000.0,010125,,,A";
  RmcFix fix;
  DecodeRmc(SentenceWithChecksum(body), fix);
  EXPECT_TRUE(fix.ChecksumOk);
}

// NmeaChecksum stops at its 16-bit position; a writer's body may be longer, and its sum is
// still the XOR of every byte, also across the pieces it is taken in.
TEST(SentenceText, ABodyLongerThanTheDecoderReadsIsSummedWhole) {
  ASSERT_FALSE(NmeaChecksum(std::string(kMaxPosition, 'a')));
  struct Row {
    std::string body;
    unsigned sum;
  };
  const Row rows[] = {
      {std::string(kMaxPosition, 'a'), 'a'},  // an odd count of 'a'
      {std::string(kMaxPosition - 1, 'a') + "B", 'B'},
      {std::string(kMaxPosition, 'a') + "B", 'a' ^ 'B'},
      {std::string(3 * kMaxPosition + 1, 'a') + "B", 'B'},  // an even count of 'a'
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body.size());
    EXPECT_EQ(BodyChecksum(row.body), row.sum);
  }
}

TEST(SentenceText, EveryLoneLfGetsItsCr) {
  struct Row {
    const char* text;
    const char* crlf;
  };
  const Row rows[] = {
      {"", ""},
      {"\n", "\r\n"},
      {"$A\n$B\n", "$A\r\n$B\r\n"},
      {"$A\r\n$B\n", "$A\r\n$B\r\n"},  // a CR LF already there stays one
      {"\n\n", "\r\n\r\n"},
      {"\r\r\n", "\r\r\n"},
      {"$A\r", "$A\r"},  // a CR alone is left alone
      {"no line end", "no line end"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(WithCrLf(row.text), row.crlf);
  }
}

}  // namespace
}  // namespace gpsclock
