#include "nmea/rmc.h"

#include <algorithm>
#include <charconv>
#include <system_error>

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
// The speed field's knots, scaled by the factor the display has always used.
constexpr double kSpeedFactor = 0.54;

// Element `n` (1-based) of the split sentence, or null when the sentence has fewer.
const Field* Element(const Fields& fields, std::size_t n) {
  return n >= 1 && n <= fields.size() ? &fields[n - 1] : nullptr;
}

// An unset element reads as 0; a set one must hold a number.
std::optional<double> ElementNumber(const Field& f) {
  if (!f) return 0.0;
  return ReadNmeaNumber(*f);
}

// ddmm.mmmm or dddmm.mmmm: the digits in front of the minutes' two whole digits are degrees.
std::optional<double> ReadCoordinate(std::string_view text) {
  std::size_t point = text.find('.');
  if (point == std::string_view::npos || point < 3) return std::nullopt;
  std::optional<double> degrees = ReadNmeaNumber(text.substr(0, point - 2));
  std::optional<double> minutes = ReadNmeaNumber(text.substr(point - 2));
  if (!degrees || !minutes) return std::nullopt;
  return RoundDecimals(*degrees + *minutes / 60, kCoordinateDecimals);
}

// Characters `from` (0-based) to `from + count` of `text`, fewer where it is shorter.
std::string_view Mid(std::string_view text, std::size_t from, std::size_t count) {
  if (from >= text.size()) return {};
  return text.substr(from, count);
}

// A failing step leaves its field and lets the next step run; no error leaves DecodeRmc.
template <typename Step>
void RunStep(Step step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

bool Validate(std::string& s, Fields& fields) {
  // Prefix: "$", any two characters, "RMC".
  if (s.size() < 6 || s[0] != '$' || s.compare(3, 3, "RMC") != 0) return false;
  std::size_t star = s.find('*', 1);
  if (star == std::string::npos) return false;
  std::string_view body = std::string_view(s).substr(1, star - 1);
  TextResult<std::int16_t> sum = NmeaChecksum(body);
  // An overlong body cannot pass; stop before the replacing and splitting.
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

}  // namespace

void DecodeRmc(std::string sentence, RmcFix& fix) {
  // Blanks only at both ends; the checksum is computed on the upper-cased text, so only
  // ASCII a-z change, whatever the locale.
  std::string& s = sentence;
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
    // The last two characters, not 5-6: '0945' gives '09:45:45'.
    std::string_view last_two = t.size() > 2 ? t.substr(t.size() - 2) : t;
    std::string time;
    time.reserve(8);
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
    if (std::optional<double> v = ElementNumber(*e)) fix.Speed = *v * kSpeedFactor;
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
    date.reserve(8);
    date.append(Mid(d, 0, 2)).append(".").append(Mid(d, 2, 2)).append(".").append(Mid(d, 4, 2));
    fix.DateText = std::move(date);
  });
  RunStep([&] {
    // Unsigned: the east/west element after it is not read.
    const Field* e = Element(fields, 11);
    if (!e) return;
    if (std::optional<double> v = ElementNumber(*e)) fix.MagDec = *v;
  });
}

}  // namespace gpsclock
