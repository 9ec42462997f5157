#include "nmea/rmc.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "nmea/text.h"

namespace gpsclock {

namespace {

// ReadNmeaNumber with the value in `value`: a result in a register pair rather than an
// optional built in memory, as the decoder reads seven numbers per sentence.
bool ParseNmeaNumber(std::string_view text, double& value) {
  // from_chars alone would take a sign, an exponent, "inf", "nan" and hex forms, so the
  // shape is checked first; from_chars then reads "." whatever the locale says.
  bool seen_digit = false;
  bool seen_point = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      seen_digit = true;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      return false;
    }
  }
  if (!seen_digit) return false;
  double read = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), read, std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  value = read;
  return true;
}

}  // namespace

std::optional<double> ReadNmeaNumber(std::string_view text) {
  double value = 0;
  if (!ParseNmeaNumber(text, value)) return std::nullopt;
  return value;
}

std::optional<RmcElements> SplitRmcElements(std::string_view text) {
  // Replacing ",," by ", ," leaves no empty piece between two commas, so SplitFields would
  // close nothing up and element i would be piece i; only the positions move, by one space
  // for each ",," in front.
  static constexpr std::string_view kEmptyField = " ";
  std::optional<RmcElements> result(std::in_place);
  RmcElements& out = *result;
  std::size_t pos = 0;
  std::size_t doubled = 0;  // ",," pairs, each of which the replacing widens by a space
  std::size_t last_comma = std::string_view::npos;
  auto take = [&](std::size_t comma) {
    std::string_view piece = text.substr(pos, comma - pos);
    if (piece.empty()) {
      ++doubled;
      piece = kEmptyField;
    }
    if (out.count < RmcElements::kRead) out.first[out.count] = piece;
    ++out.count;
    last_comma = comma;
    pos = comma + 1;
  };
  // Fields are a few characters long, so commas are looked for eight bytes at a time rather
  // than by a library search per comma.
  static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kLow = 0x7F7F7F7F7F7F7F7Fu;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    const std::uint64_t x = word ^ (kOnes * ',');  // zero where a comma stands
    // The high bit of each zero byte of x, and only of those (no borrow crosses a byte).
    std::uint64_t commas = ~(((x & kLow) + kLow) | x | kLow);
    for (; commas != 0; commas &= commas - 1) {
      take(at + static_cast<std::size_t>(std::countr_zero(commas)) / 8);
    }
  }
  for (; at < text.size(); ++at) {
    if (text[at] == ',') take(at);
  }
  if (last_comma != std::string_view::npos && last_comma + doubled + 1 >= kMaxPosition) {
    result.reset();
    return result;
  }
  // The piece after the last comma is never widened and may be empty.
  out.last = text.substr(pos);
  if (out.count < RmcElements::kRead) out.first[out.count] = out.last;
  ++out.count;
  return result;
}

namespace {

// Decimals kept in Latitude and Longitude.
constexpr std::int16_t kCoordinateDecimals = 8;
// The speed field's knots, scaled by the factor the display has always used.
constexpr double kSpeedFactor = 0.54;

// ddmm.mmmm or dddmm.mmmm: the digits in front of the minutes' two whole digits are degrees.
// `value` changes only when the text is a coordinate.
void ReadCoordinate(std::string_view text, double& value) {
  std::size_t point = text.find('.');
  if (point == std::string_view::npos || point < 3) return;
  double degrees = 0;
  double minutes = 0;
  if (!ParseNmeaNumber(text.substr(0, point - 2), degrees)) return;
  if (!ParseNmeaNumber(text.substr(point - 2), minutes)) return;
  value = RoundDecimals(degrees + minutes / 60, kCoordinateDecimals);
}

// Characters `from` (0-based) to `from + count` of `text`, fewer where it is shorter.
std::string_view Mid(std::string_view text, std::size_t from, std::size_t count) {
  if (from >= text.size()) return {};
  return text.substr(from, count);
}

// Up to eight characters joined in place, for the time and date texts.
class ShortText {
 public:
  ShortText& Append(std::string_view part) {
    part = part.substr(0, sizeof buf_ - size_);
    part.copy(buf_ + size_, part.size());
    size_ += part.size();
    return *this;
  }
  std::string_view View() const { return {buf_, size_}; }

 private:
  char buf_[8];
  std::size_t size_ = 0;
};

// Element `n` (1-based) of `s` split on "," with nothing replaced, the checksum cut off the
// last one; nothing when there are fewer.
std::optional<std::string_view> RawElement(std::string_view s, std::size_t n) {
  std::size_t from = 0;
  for (std::size_t i = 1; i < n; ++i) {
    const std::size_t comma = s.find(',', from);
    if (comma == std::string_view::npos) return std::nullopt;
    from = comma + 1;
  }
  std::string_view e = s.substr(from, s.find(',', from) - from);
  return e.substr(0, e.find('*'));
}

bool AllDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int DigitPair(std::string_view text, std::size_t at) {
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// Added to the two-digit year of the date element, as the date box reads it.
constexpr int kCentury = 2000;
// The RMC mode indicators of a fix that is none: not valid, estimated (dead reckoning).
constexpr std::string_view kNoFixModes[] = {"N", "E"};

// The flags of this sentence's own time, date, status and mode, read exactly.
void ReadOwnFields(std::string_view s, RmcFix& fix) {
  fix.TimeValid = false;
  fix.TimeFraction = 0;
  if (std::optional<std::string_view> t = RawElement(s, 2);
      t && t->size() >= 6 && AllDigits(t->substr(0, 6)) && DigitPair(*t, 0) < 24 &&
      DigitPair(*t, 2) < 60 && DigitPair(*t, 4) < 60) {
    double fraction = 0;
    if (t->size() == 6) {
      fix.TimeValid = true;
    } else if ((*t)[6] == '.' && ParseNmeaNumber(t->substr(6), fraction)) {
      fix.TimeValid = true;
      fix.TimeFraction = fraction;
    }
  }
  std::optional<std::string_view> d = RawElement(s, 10);
  fix.DateValid = false;
  if (d && d->size() == 6 && AllDigits(*d)) {
    const int day = DigitPair(*d, 0);
    const int month = DigitPair(*d, 2);
    const int year = kCentury + DigitPair(*d, 4);
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    fix.DateValid = month >= 1 && month <= 12 && day >= 1 &&
                    day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  }
  fix.StatusValid = RawElement(s, 3) == std::optional<std::string_view>("A");
  const std::optional<std::string_view> mode = RawElement(s, 13);
  fix.ModeValid = true;
  for (std::string_view no_fix : kNoFixModes) {
    if (mode == no_fix) fix.ModeValid = false;
  }
}

// ASCII a-z to A-Z, every other byte kept; eight bytes at a time, since every sentence
// goes through it whole.
void UpperCaseAscii(std::string& text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  char* p = text.data();
  const std::size_t size = text.size();
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + at, sizeof word);
    // Per byte, on its low seven bits (no carry crosses a byte): the high bit of
    // low + (0x80 - 'a') says >= 'a', that of low + (0x80 - 'z' - 1) says > 'z'.
    const std::uint64_t low = word & ~kHigh;
    const std::uint64_t from_a = low + kOnes * (0x80 - 'a');
    const std::uint64_t past_z = low + kOnes * (0x80 - 'z' - 1);
    const std::uint64_t lower = from_a & ~past_z & ~word & kHigh;
    word ^= lower >> 2;  // 0x80 >> 2 is the 0x20 between the cases
    std::memcpy(p + at, &word, sizeof word);
  }
  for (; at < size; ++at) {
    if (p[at] >= 'a' && p[at] <= 'z') p[at] = static_cast<char>(p[at] - 'a' + 'A');
  }
}

// A failing step leaves its field and lets the next step run; no error leaves DecodeRmc.
template <typename Step>
void RunStep(Step step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

// The body's checksum, when the prefix is right and a star ends a body that is not overlong.
std::optional<std::int32_t> BodyChecksum(std::string_view s) {
  // Prefix: "$", any two characters, "RMC".
  if (s.size() < 6 || s[0] != '$' || s.substr(3, 3) != "RMC") return std::nullopt;
  std::size_t star = s.find('*', 1);
  if (star == std::string_view::npos) return std::nullopt;
  TextResult<std::int16_t> sum = NmeaChecksum(s.substr(1, star - 1));
  // An overlong body cannot pass; stop before the splitting.
  if (!sum) return std::nullopt;
  return *sum;
}

// `s` is trimmed and upper-cased; the elements come back as views into it. Built in place
// all the way up, as they are a couple of hundred bytes.
std::optional<RmcElements> Validate(std::string_view s) {
  const std::optional<std::int32_t> expected = BodyChecksum(s);
  std::optional<RmcElements> elements = expected ? SplitRmcElements(s) : std::nullopt;
  if (!elements) return elements;
  std::string_view check = elements->last;
  if (std::size_t at = check.find('*'); at != std::string_view::npos) check.remove_prefix(at + 1);
  TextResult<std::int32_t> given = HexValue(check);
  if (!given || *given != *expected) elements.reset();
  return elements;
}

}  // namespace

void DecodeRmc(std::string sentence, RmcFix& fix) {
  // The sentence is this call's own copy, so it is upper-cased in place and every element is
  // a view into it. Blanks only at both ends; the checksum is computed on the upper-cased
  // text, so only ASCII a-z change, whatever the locale.
  UpperCaseAscii(sentence);
  std::string_view s = sentence;
  const std::size_t begin = s.find_first_not_of(' ');
  s = begin == std::string_view::npos ? std::string_view()
                                      : s.substr(begin, s.find_last_not_of(' ') - begin + 1);
  const std::optional<RmcElements> validated = Validate(s);
  fix.ChecksumOk = validated.has_value();
  if (!validated) return;
  const RmcElements& elements = *validated;

  RunStep([&] {
    const std::string_view* e = elements.Element(2);
    if (!e) return;
    std::string_view t = Mid(*e, 0, 6);
    if (t == " ") {
      fix.GpsTime.clear();
      return;
    }
    // The last two characters, not 5-6: '0945' gives '09:45:45'.
    std::string_view last_two = t.size() > 2 ? t.substr(t.size() - 2) : t;
    ShortText time;
    time.Append(Mid(t, 0, 2)).Append(":").Append(Mid(t, 2, 2)).Append(":").Append(last_two);
    fix.GpsTime = time.View();
  });
  RunStep([&] {
    const std::string_view* e = elements.Element(3);
    fix.RecWarn = e != nullptr && *e != "A";
  });
  RunStep([&] {
    const std::string_view* e = elements.Element(4);
    if (!e) return;
    ReadCoordinate(*e, fix.Latitude);
  });
  RunStep([&] {
    if (const std::string_view* e = elements.Element(5)) fix.LatHemisphere = *e;
  });
  RunStep([&] {
    const std::string_view* e = elements.Element(6);
    if (!e) return;
    ReadCoordinate(*e, fix.Longitude);
  });
  RunStep([&] {
    if (const std::string_view* e = elements.Element(7)) fix.LonHemisphere = *e;
  });
  RunStep([&] {
    const std::string_view* e = elements.Element(8);
    if (!e) return;
    if (double v = 0; ParseNmeaNumber(*e, v)) fix.Speed = v * kSpeedFactor;
  });
  RunStep([&] {
    const std::string_view* e = elements.Element(9);
    if (!e) return;
    ParseNmeaNumber(*e, fix.Course);
  });
  RunStep([&] {
    const std::string_view* e = elements.Element(10);
    if (!e) return;
    std::string_view d = Mid(*e, 0, 6);
    if (d == " ") {
      fix.DateText.clear();
      return;
    }
    ShortText date;
    date.Append(Mid(d, 0, 2)).Append(".").Append(Mid(d, 2, 2)).Append(".").Append(Mid(d, 4, 2));
    fix.DateText = date.View();
  });
  RunStep([&] { ReadOwnFields(s, fix); });
  RunStep([&] {
    // Unsigned: the east/west element after it is not read.
    const std::string_view* e = elements.Element(11);
    if (!e) return;
    ParseNmeaNumber(*e, fix.MagDec);
  });
}

}  // namespace gpsclock
