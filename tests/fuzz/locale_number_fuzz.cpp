// Fuzz target: the integer reading of a typed text (the tolerance box) and the number text
// of a shown double, under a comma-decimal locale (it_IT) and a point-decimal one (en_US).
//
// Input: byte 0 chooses the check (low two bits) and the locale (bit 2); the rest is its data.
//   0: IntegerReading16 of arbitrary text. The two locales differ only in their decimal
//      separator (and group separator, the other of ',' and '.'), so a text read under one
//      reads the same under the other once ',' and '.' are swapped.
//   1: IntegerReading16 of a well-formed number built from the data, against its value
//      rounded with halves to even.
//   2, 3: NumberText of the double in the next 8 bytes: no group separator, only the
//      characters of a number, no trailing zeros, exponent form only for small and large
//      magnitudes, and read back it gives the value to 15 significant digits.
#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/locale_format.h"

namespace {

constexpr const char* kComma = "it_IT.UTF-8";
constexpr const char* kPoint = "en_US.UTF-8";

void Require(bool ok, const char* what, std::string_view text) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s; text '%.*s'\n", what, static_cast<int>(text.size()),
                 text.data());
    std::abort();
  }
}

const char* current = nullptr;

void Use(const char* name) {
  if (current == name) return;
  if (std::setlocale(LC_ALL, name) == nullptr) {
    std::fprintf(stderr, "locale %s is not installed (scripts/deps.sh generates it)\n", name);
    std::exit(2);
  }
  current = name;
}

std::string Swapped(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == ',') {
      c = '.';
    } else if (c == '.') {
      c = ',';
    }
  }
  return out;
}

void CheckReadingSymmetry(std::string_view text) {
  Use(kPoint);
  const std::optional<std::int16_t> point = gpsclock::IntegerReading16(text);
  Use(kComma);
  const std::optional<std::int16_t> comma = gpsclock::IntegerReading16(Swapped(text));
  Require(point == comma, "the reading depends on more than the decimal separator", text);
}

// [blanks][sign][digits][separator digits][blanks], its value rounded half to even from the
// digits themselves.
void CheckWellFormed(std::string_view data, bool comma_locale) {
  if (data.size() < 6) return;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  const unsigned flags = byte(0);
  const std::uint32_t whole = (byte(1) | byte(2) << 8 | (byte(3) & 1u) << 16) % 100000;
  const std::size_t frac_digits = std::min<std::size_t>((flags >> 4) % 7, data.size() - 4);
  std::string frac;
  for (std::size_t i = 0; i < frac_digits; ++i)
    frac.push_back(static_cast<char>('0' + byte(4 + i) % 10));
  const bool negative = (flags & 1) != 0;
  const bool plus = !negative && (flags & 2) != 0;
  const bool no_whole = (flags & 4) != 0 && !frac.empty() && whole == 0;
  const std::string blanks((flags >> 3) & 1 ? 2 : 0, ' ');

  std::string text = blanks + (negative ? "-" : plus ? "+" : "");
  if (!no_whole) text += std::to_string(whole);
  if (!frac.empty()) text += (comma_locale ? "," : ".") + frac;
  text += blanks;

  // Round the magnitude half to even on the decimal digits, then apply the sign.
  std::int64_t magnitude = whole;
  if (!frac.empty()) {
    const std::string half = "5" + std::string(frac.size() - 1, '0');
    if (frac > half || (frac == half && magnitude % 2 == 1)) ++magnitude;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  const std::optional<std::int16_t> expected =
      value >= -32768 && value <= 32767
          ? std::optional<std::int16_t>(static_cast<std::int16_t>(value))
          : std::nullopt;

  Use(comma_locale ? kComma : kPoint);
  Require(gpsclock::IntegerReading16(text) == expected, "wrong integer reading", text);
}

void CheckNumberText(double value, bool comma_locale) {
  Use(comma_locale ? kComma : kPoint);
  const char decimal = comma_locale ? ',' : '.';
  const char group = comma_locale ? '.' : ',';
  const std::string text = gpsclock::NumberText(value);
  Require(!text.empty(), "empty number text", text);
  Require(text.find(group) == std::string::npos, "a group separator in the number text", text);
  Require(gpsclock::DecimalSeparator() == decimal, "the locale's decimal separator", text);
  if (!std::isfinite(value)) return;

  for (const char c : text) {
    const bool ok = (c >= '0' && c <= '9') || c == decimal || c == '-' || c == '+' || c == 'E';
    Require(ok, "a character that is not part of a number", text);
  }
  const std::size_t exponent = text.find('E');
  const std::string_view mantissa = std::string_view(text).substr(0, exponent);
  if (mantissa.find(decimal) != std::string_view::npos) {
    Require(mantissa.back() != '0' && mantissa.back() != decimal, "trailing zeros", text);
  }
  const double magnitude = std::fabs(value);
  if (magnitude != 0 && (magnitude < 1e-5 || magnitude >= 1e16)) {
    Require(exponent != std::string::npos, "no exponent form for a tiny or huge value", text);
  }
  if (magnitude >= 1e-3 && magnitude < 1e14) {
    Require(exponent == std::string::npos, "exponent form for an ordinary value", text);
  }

  std::string plain = text;
  for (char& c : plain) {
    if (c == decimal) c = '.';
  }
  double back = 0;
  const auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), back);
  if (ec == std::errc::result_out_of_range) return;  // rounded to 15 digits past the range
  Require(ec == std::errc() && end == plain.data() + plain.size(), "number text unreadable", text);
  // 15 significant digits are within half a unit of the 15th digit: 5e-15 of the value.
  // Subnormal values have fewer digits of their own; their text is only required to read.
  if (magnitude < 1e-300) return;
  Require(std::fabs(back - value) <= magnitude * 1e-14, "number text is not the value to 15 digits",
          text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned mode = data[0] & 3;
  const bool comma_locale = (data[0] & 4) != 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (mode) {
    case 0:
      CheckReadingSymmetry(rest);
      break;
    case 1:
      CheckWellFormed(rest, comma_locale);
      break;
    default: {
      if (rest.size() < sizeof(double)) return 0;
      double value = 0;
      std::memcpy(&value, rest.data(), sizeof value);
      CheckNumberText(value, comma_locale);
      break;
    }
  }
  return 0;
}
