// The decoder reads its elements as views into the sentence; these tests hold it to a
// straightforward reading kept here as the reference (replace every ",," by ", ,", split with
// SplitFields, a string per element), on random sentences and at the 16-bit limits.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "nmea/rmc.h"
#include "nmea/text.h"
#include "rmc_test_support.h"
#include "support/nmea_sentence.h"

namespace gpsclock {
namespace {

// The reference: the RMC sentence read element by element, each a string of its own, with
// no shortcut.
namespace reference {

const Field* Element(const Fields& fields, std::size_t n) {
  return n >= 1 && n <= fields.size() ? &fields[n - 1] : nullptr;
}

std::optional<double> ElementNumber(const Field& f) {
  if (!f) return 0.0;
  return ReadNmeaNumber(*f);
}

std::optional<double> ReadCoordinate(std::string_view text) {
  std::size_t point = text.find('.');
  if (point == std::string_view::npos || point < 3) return std::nullopt;
  std::optional<double> degrees = ReadNmeaNumber(text.substr(0, point - 2));
  std::optional<double> minutes = ReadNmeaNumber(text.substr(point - 2));
  if (!degrees || !minutes) return std::nullopt;
  return RoundDecimals(*degrees + *minutes / 60, 8);
}

std::string_view Mid(std::string_view text, std::size_t from, std::size_t count) {
  if (from >= text.size()) return {};
  return text.substr(from, count);
}

template <typename Step>
void RunStep(Step step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

bool Validate(std::string& s, Fields& fields) {
  if (s.size() < 6 || s[0] != '$' || s.compare(3, 3, "RMC") != 0) return false;
  std::size_t star = s.find('*', 1);
  if (star == std::string::npos) return false;
  TextResult<std::int16_t> sum = NmeaChecksum(std::string_view(s).substr(1, star - 1));
  if (!sum) return false;
  const std::int32_t expected = *sum;
  ReplaceAllInPlace(s, ",,", ", ,");
  TextResult<Fields> split = SplitFields(s, ",");
  if (!split) return false;
  fields = std::move(*split.value);
  if (fields.empty()) return false;
  std::string_view check = FieldText(fields.back());
  if (std::size_t at = check.find('*'); at != std::string_view::npos) check.remove_prefix(at + 1);
  TextResult<std::int32_t> given = HexValue(check);
  return given && *given == expected;
}

void DecodeRmc(std::string s, RmcFix& fix) {
  Fields fields;
  bool ok = false;
  try {
    std::size_t end = s.find_last_not_of(' ');
    s.resize(end == std::string::npos ? 0 : end + 1);
    s.erase(0, std::min(s.find_first_not_of(' '), s.size()));
    for (char& c : s) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    ok = Validate(s, fields);
  } catch (...) {
    ok = false;
  }
  fix.ChecksumOk = ok;
  if (!ok) return;
  RunStep([&] {
    const Field* e = Element(fields, 2);
    if (!e) return;
    std::string_view t = Mid(FieldText(*e), 0, 6);
    if (t == " ") {
      fix.GpsTime.clear();
      return;
    }
    std::string_view last_two = t.size() > 2 ? t.substr(t.size() - 2) : t;
    std::string time;
    time.append(Mid(t, 0, 2)).append(":").append(Mid(t, 2, 2)).append(":").append(last_two);
    fix.GpsTime = std::move(time);
  });
  RunStep([&] {
    const Field* e = Element(fields, 3);
    fix.RecWarn = e != nullptr && FieldText(*e) != "A";
  });
  RunStep([&] {
    const Field* e = Element(fields, 4);
    if (!e) return;
    if (std::optional<double> v = ReadCoordinate(FieldText(*e))) fix.Latitude = *v;
  });
  RunStep([&] {
    if (const Field* e = Element(fields, 5)) fix.LatHemisphere = FieldText(*e);
  });
  RunStep([&] {
    const Field* e = Element(fields, 6);
    if (!e) return;
    if (std::optional<double> v = ReadCoordinate(FieldText(*e))) fix.Longitude = *v;
  });
  RunStep([&] {
    if (const Field* e = Element(fields, 7)) fix.LonHemisphere = FieldText(*e);
  });
  RunStep([&] {
    const Field* e = Element(fields, 8);
    if (!e) return;
    if (std::optional<double> v = ElementNumber(*e)) fix.Speed = *v * 0.54;
  });
  RunStep([&] {
    const Field* e = Element(fields, 9);
    if (!e) return;
    if (std::optional<double> v = ElementNumber(*e)) fix.Course = *v;
  });
  RunStep([&] {
    const Field* e = Element(fields, 10);
    if (!e) return;
    std::string_view d = Mid(FieldText(*e), 0, 6);
    if (d == " ") {
      fix.DateText.clear();
      return;
    }
    std::string date;
    date.append(Mid(d, 0, 2)).append(".").append(Mid(d, 2, 2)).append(".").append(Mid(d, 4, 2));
    fix.DateText = std::move(date);
  });
  RunStep([&] {
    const Field* e = Element(fields, 11);
    if (!e) return;
    if (std::optional<double> v = ElementNumber(*e)) fix.MagDec = *v;
  });
}

}  // namespace reference

// SplitRmcElements must give what the replacing and SplitFields give, element by element.
void ExpectSameSplit(const std::string& text) {
  std::string replaced = text;
  ReplaceAllInPlace(replaced, ",,", ", ,");
  const TextResult<Fields> fields = SplitFields(replaced, ",");
  const std::optional<RmcElements> elements = SplitRmcElements(text);
  ASSERT_EQ(elements.has_value(), static_cast<bool>(fields));
  if (!elements) return;
  ASSERT_EQ(elements->count, fields->size());
  for (std::size_t n = 1; n <= fields->size(); ++n) {
    const Field& f = (*fields)[n - 1];
    ASSERT_TRUE(f.has_value()) << "element " << n;  // nothing left to close up
    if (const std::string_view* e = elements->Element(n)) {
      ASSERT_EQ(*e, *f) << "element " << n;
    } else {
      ASSERT_GT(n, RmcElements::kRead);
    }
  }
  EXPECT_EQ(elements->last, FieldText(fields->back()));
}

std::string RandomText(std::mt19937& rng, std::size_t max_size) {
  static const std::string kChars = ",,,,**.A1 $e";
  std::string text(std::uniform_int_distribution<std::size_t>(0, max_size)(rng), ' ');
  for (char& c : text) c = kChars[rng() % kChars.size()];
  // The decoder only splits texts that begin with its "$".
  if (!text.empty() && text[0] == ',') text[0] = '$';
  return text;
}

TEST(SplitRmcElementsTest, MatchesReplacingAndSplittingOnRandomTexts) {
  std::mt19937 rng(20240611);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = RandomText(rng, 40);
    SCOPED_TRACE("'" + text + "'");
    ExpectSameSplit(text);
  }
}

TEST(SplitRmcElementsTest, MatchesAtTheSeparatorLimit) {
  // A comma run widens by a space per ",,", so the last comma can pass 32,767 in the
  // replaced text while the text itself is shorter.
  struct Row {
    const char* name;
    std::string text;
  };
  const Row rows[] = {
      {"16,380 commas", "$GPRMC" + std::string(16380, ',') + "*00"},
      {"16,381 commas", "$GPRMC" + std::string(16381, ',') + "*00"},
      {"last comma at 32,765", std::string(32765, 'X') + ",*00"},
      {"last comma at 32,766", std::string(32766, 'X') + ",*00"},
      {"one pair in front of a comma at 32,765", "$,," + std::string(32762, 'X') + ",1"},
      {"no comma, 40,000 characters", std::string(40000, 'X')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectSameSplit(row.text);
  }
  std::mt19937 rng(5);
  for (int i = 0; i < 200; ++i) {
    std::string text = "$" + std::string(32700 + rng() % 200, 'X');
    for (int k = 0; k < 30; ++k) text[1 + rng() % (text.size() - 1)] = ',';
    for (int k = 0; k < 10; ++k) text[1 + rng() % 60] = ',';
    SCOPED_TRACE("random text of " + std::to_string(text.size()));
    ExpectSameSplit(text);
  }
}

TEST(NmeaChecksumTest, MatchesAByteByByteXorAtEveryLength) {
  std::mt19937 rng(11);
  for (std::size_t size = 0; size <= 80; ++size) {
    for (int round = 0; round < 20; ++round) {
      std::string text(size, '\0');
      for (char& c : text) c = static_cast<char>(rng());
      const TextResult<std::int16_t> got = NmeaChecksum(text);
      ASSERT_TRUE(got);
      ASSERT_EQ(*got, static_cast<std::int16_t>(testing::BodySum(text))) << "size " << size;
    }
  }
}

// The checksum as the decoder reads it: over the body upper-cased.
constexpr testing::SentenceStyle kAsRead{.sum_upper_cased = true};

// Sentences near the ones a receiver sends, with the damage a line can take: odd fields,
// missing and extra fields, case, blanks, wrong and odd checksums, text after the star.
std::string RandomSentence(std::mt19937& rng) {
  static const std::vector<std::string> kFields = {
      "",      "094512", "094512.00",  "0945",  "09", "A",         "V",       "a",  "4548.200",
      "4548",  "45.1",   "12345.6789", "N",     "s",  "00911.700", "E",       "w",  "012.5",
      "271.3", "12.",    ".5",         "1.2.3", "+1", "1e5",       "inf",     " ",  "150608",
      "1506",  "1",      "002.4",      "*",     "6C", " 1",        "4548.2 ", "1*2"};
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  std::string body = std::string(pick(4) == 0 ? "gn" : "GP") + (pick(20) == 0 ? "RMX" : "RMC");
  const std::size_t count = pick(16);
  for (std::size_t i = 0; i < count; ++i) {
    body += ',';
    body += pick(5) == 0 ? RandomText(rng, 6) : kFields[pick(kFields.size())];
  }
  const unsigned sum = testing::BodySum(body, kAsRead);
  std::string sentence = std::string(pick(4) == 0 ? "  " : "") + "$" + body;
  switch (pick(8)) {
    case 0:
      sentence += "*" + testing::HexDigits(sum ^ 1);
      break;
    case 1:
      sentence += "*";
      break;
    case 2:
      break;
    case 3:
      sentence += "*" + testing::HexDigits(sum, {.lower_hex = true}) + "," + RandomText(rng, 5);
      break;
    default:
      sentence += "*" + testing::HexDigits(sum, {.lower_hex = pick(2) == 0});
  }
  if (pick(4) == 0) sentence += "   ";
  return sentence;
}

using testing::ExpectSameFix;

TEST(DecodeRmcFastPathTest, MatchesTheStraightforwardDecoderSentenceAfterSentence) {
  // One fix per decoder, carried over from sentence to sentence as the window's is.
  std::mt19937 rng(42);
  RmcFix fast;
  RmcFix slow;
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string sentence = RandomSentence(rng);
    SCOPED_TRACE("'" + sentence + "'");
    DecodeRmc(sentence, fast);
    reference::DecodeRmc(sentence, slow);
    ExpectSameFix(fast, slow);
    if (::testing::Test::HasFailure()) return;
    accepted += slow.ChecksumOk ? 1 : 0;
  }
  // Both outcomes must be well represented for the comparison to mean anything.
  EXPECT_GT(accepted, 2000);
  EXPECT_LT(accepted, 18000);
}

TEST(DecodeRmcFastPathTest, EveryByteIsUpperCasedAsTheReferenceDoes) {
  // Every byte value, at every place in an eight-byte word, in a field that is read back.
  for (int b = 0; b < 256; ++b) {
    for (std::size_t shift = 0; shift < 8; ++shift) {
      const std::string field =
          std::string(shift, 'n') + std::string(9, static_cast<char>(b)) + "z";
      std::string body = "gprmc,094512,A,4548.200," + field + ",00911.700,e,012.5";
      const std::string sentence = testing::NmeaSentence(body, kAsRead);
      SCOPED_TRACE("byte " + std::to_string(b) + " after " + std::to_string(shift));
      RmcFix fast;
      RmcFix slow;
      DecodeRmc(sentence, fast);
      reference::DecodeRmc(sentence, slow);
      ExpectSameFix(fast, slow);
      if (b != ',' && b != '*') {
        EXPECT_TRUE(fast.ChecksumOk);
        EXPECT_EQ(fast.LonHemisphere, "E");
      }
    }
  }
}

TEST(DecodeRmcFastPathTest, MatchesAtTheLimits) {
  auto with_sum = [](const std::string& body, const std::string& after = "") {
    return testing::NmeaSentence(body) + after;
  };
  // The checksum stands in the last element, behind text after the star.
  auto after_star = [](const std::string& body, const std::string& after) {
    return "$" + body + "*" + after + testing::HexDigits(testing::BodySum(body));
  };
  const std::string head = "GPRMC,094512,A,4548.200,N,00911.700,E,012.5,271.3,150608,002.4,E,";
  const std::size_t a = head.size() + 2;  // just after the star
  enum Outcome { kAccepted, kRejected };
  struct Row {
    const char* name;
    std::string sentence;
    Outcome outcome;
  };
  const Row rows[] = {
      {"16,380 commas", with_sum("GPRMC" + std::string(16380, ',')), kAccepted},
      {"16,381 commas", with_sum("GPRMC" + std::string(16381, ',')), kRejected},
      {"body of 32,766", with_sum(head + std::string(32766 - head.size(), 'X')), kAccepted},
      {"body of 32,767", with_sum(head + std::string(32767 - head.size(), 'X')), kRejected},
      // "*" at a - 1, then ",," and the last comma: the replacing moves that one by a space.
      {"a pair after the star, last comma at 32,765 once widened",
       after_star(head, ",," + std::string(32765 - 3 - a, 'X') + ","), kAccepted},
      {"a pair after the star, last comma at 32,766 once widened",
       after_star(head, ",," + std::string(32766 - 3 - a, 'X') + ","), kRejected},
      {"commas after the star past 32,767",
       with_sum(head, "," + std::string(32766 - head.size(), ',')), kRejected},
      {"only blanks", "      ", kRejected},
      {"empty", "", kRejected},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RmcFix fast;
    RmcFix slow;
    DecodeRmc(with_sum(head.substr(0, head.size() - 1)), fast);
    reference::DecodeRmc(with_sum(head.substr(0, head.size() - 1)), slow);
    DecodeRmc(row.sentence, fast);
    reference::DecodeRmc(row.sentence, slow);
    ExpectSameFix(fast, slow);
    // The row lands on the side of the limit it names.
    EXPECT_EQ(fast.ChecksumOk, row.outcome == kAccepted);
  }
}

}  // namespace
}  // namespace gpsclock
