#include "nmea/rmc.h"

#include <charconv>
#include <cstdint>
#include <system_error>
#include <utility>

#include "nmea/text.h"

namespace gpsclock {

std::optional<double> ReadNmeaNumber(std::string_view text) {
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
      return std::nullopt;
    }
  }
  if (!seen_digit) return std::nullopt;
  double value = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

namespace {

// Decimals kept in Latitude and Longitude.
constexpr std::int16_t kCoordinateDecimals = 8;
// The speed field's knots times the factor the display shows speeds in.
constexpr double kSpeedFactor = 0.54;
// An empty field between two commas, once every ",," has become ", ,".
constexpr std::string_view kEmptyField = " ";

// ddmm.mmmm or dddmm.mmmm: the digits in front of the minutes' two whole digits are degrees.
std::optional<double> ReadCoordinate(std::string_view text) {
  const std::size_t point = text.find('.');
  if (point == std::string_view::npos || point < 3) return std::nullopt;
  const std::optional<double> degrees = ReadNmeaNumber(text.substr(0, point - 2));
  const std::optional<double> minutes = ReadNmeaNumber(text.substr(point - 2));
  if (!degrees || !minutes) return std::nullopt;
  return RoundDecimals(*degrees + *minutes / 60, kCoordinateDecimals);
}

// Characters `from` (0-based) to `from + count` of `text`, fewer where it is shorter.
std::string_view Mid(std::string_view text, std::size_t from, std::size_t count) {
  if (from >= text.size()) return {};
  return text.substr(from, count);
}

// hhmmss (decimals ignored) as hh:mm:ss, empty for an empty field. The last two characters
// are the seconds, not 5-6: '0945' gives '09:45:45'.
std::string ReadTime(std::string_view field) {
  const std::string_view t = Mid(field, 0, 6);
  if (t == kEmptyField) return {};
  const std::string_view seconds = t.size() > 2 ? t.substr(t.size() - 2) : t;
  std::string time;
  time.append(Mid(t, 0, 2)).append(":").append(Mid(t, 2, 2)).append(":").append(seconds);
  return time;
}

// ddmmyy as dd.mm.yy, empty for an empty field; '1506' gives '15.06.'.
std::string ReadDate(std::string_view field) {
  const std::string_view d = Mid(field, 0, 6);
  if (d == kEmptyField) return {};
  std::string date;
  date.append(Mid(d, 0, 2)).append(".").append(Mid(d, 2, 2)).append(".").append(Mid(d, 4, 2));
  return date;
}

// The elements of a trimmed, upper-cased sentence when its prefix ("$", any two characters,
// "RMC") and its checksum are right: every ",," made ", ," first, so an empty field reads as
// " " and element i is field i.
std::optional<Fields> Validate(std::string& s) {
  if (s.size() < 6 || s[0] != '$' || s.compare(3, 3, "RMC") != 0) return std::nullopt;
  const std::size_t star = s.find('*', 1);
  if (star == std::string::npos) return std::nullopt;
  const TextResult<std::int16_t> expected = NmeaChecksum(std::string_view(s).substr(1, star - 1));
  if (!expected) return std::nullopt;
  ReplaceAllInPlace(s, ",,", ", ,");
  TextResult<Fields> fields = SplitFields(s, ",");
  if (!fields) return std::nullopt;
  // The checksum digits follow the star in the last element.
  std::string_view check = FieldText(fields->back());
  if (const std::size_t at = check.find('*'); at != std::string_view::npos) {
    check.remove_prefix(at + 1);
  }
  const TextResult<std::int32_t> given = HexValue(check);
  if (!given || *given != *expected) return std::nullopt;
  return std::move(*fields.value);
}

}  // namespace

void DecodeRmc(std::string sentence, RmcFix& fix) {
  // Blanks only at both ends; the checksum is computed on the upper-cased text, so only
  // ASCII a-z change, whatever the locale.
  const std::size_t end = sentence.find_last_not_of(' ');
  sentence.resize(end == std::string::npos ? 0 : end + 1);
  sentence.erase(0, sentence.find_first_not_of(' '));
  for (char& c : sentence) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const std::optional<Fields> fields = Validate(sentence);
  fix.ChecksumOk = fields.has_value();
  if (!fields) return;

  // Element n (1-based), when the sentence has that many. A step whose element is missing
  // or unreadable leaves its field as the last sentence left it.
  const auto element = [&](std::size_t n) -> std::optional<std::string_view> {
    if (n > fields->size()) return std::nullopt;
    return FieldText((*fields)[n - 1]);
  };
  if (const auto e = element(2)) fix.GpsTime = ReadTime(*e);
  fix.RecWarn = element(3).value_or("A") != "A";
  if (const auto e = element(4)) fix.Latitude = ReadCoordinate(*e).value_or(fix.Latitude);
  if (const auto e = element(5)) fix.LatHemisphere = *e;
  if (const auto e = element(6)) fix.Longitude = ReadCoordinate(*e).value_or(fix.Longitude);
  if (const auto e = element(7)) fix.LonHemisphere = *e;
  if (const auto e = element(8)) {
    if (const std::optional<double> knots = ReadNmeaNumber(*e)) fix.Speed = *knots * kSpeedFactor;
  }
  if (const auto e = element(9)) fix.Course = ReadNmeaNumber(*e).value_or(fix.Course);
  if (const auto e = element(10)) fix.DateText = ReadDate(*e);
  // Unsigned: the east/west element after it is not read.
  if (const auto e = element(11)) fix.MagDec = ReadNmeaNumber(*e).value_or(fix.MagDec);
}

}  // namespace gpsclock
