#include "common/locale_format.h"

#include <langinfo.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <ctime>

namespace gpsclock {
namespace {

// Significant digits of a shown number: what a double holds reliably.
constexpr int kNumberDigits = 15;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::tm ToTm(const LocalReading& r) {
  std::tm tm{};
  tm.tm_year = r.year - 1900;
  tm.tm_mon = r.month - 1;
  tm.tm_mday = r.day;
  tm.tm_hour = r.hour;
  tm.tm_min = r.minute;
  tm.tm_sec = r.second;
  // Weekday and day of the year for formats that show them; timegm leaves the zone alone.
  std::tm copy = tm;
  if (::timegm(&copy) != -1) {
    tm.tm_wday = copy.tm_wday;
    tm.tm_yday = copy.tm_yday;
  }
  return tm;
}

std::string Format(const char* format, const LocalReading& r) {
  const std::tm tm = ToTm(r);
  char buf[256];
  const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

}  // namespace

char DecimalSeparator() {
  const char* point = std::localeconv()->decimal_point;
  return point != nullptr && point[0] != '\0' ? point[0] : '.';
}

std::string NumberText(double value) {
  if (value == 0.0) return "0";  // negative zero too
  // to_chars' general form with 15 digits is printf's %.15G without the locale: fixed
  // notation from 1E-04 up to below 1E+15, trailing zeros dropped.
  char buf[64];
  const auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, kNumberDigits);
  if (ec != std::errc()) return {};
  std::string text(buf, end);
  const char separator = DecimalSeparator();
  for (char& c : text) {
    if (c == '.') c = separator;
    if (c == 'e') c = 'E';
  }
  return text;
}

std::optional<double> LocaleNumber(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  text = text.substr(begin, end - begin);

  const char separator = DecimalSeparator();
  std::string plain;  // the number with "." for from_chars, which never reads the locale
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool digits = false;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (IsDigit(c)) {
      digits = true;
      plain += c;
    } else if (c == separator && !point) {
      point = true;
      plain += '.';
    } else {
      return std::nullopt;
    }
  }
  if (!digits) return std::nullopt;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  if (ec != std::errc() || ptr != plain.data() + plain.size()) return std::nullopt;
  return negative ? -value : value;
}

std::optional<std::int16_t> RoundToInt16(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  // Halves to even, whatever rounding mode the process runs in.
  double rounded = std::round(value);
  if (std::fabs(value - std::trunc(value)) == 0.5 && std::fmod(rounded, 2.0) != 0.0) {
    rounded -= std::copysign(1.0, value);
  }
  if (rounded < -32768.0 || rounded > 32767.0) return std::nullopt;
  return static_cast<std::int16_t>(rounded);
}

std::optional<std::int16_t> IntegerReading16(std::string_view text) {
  const std::optional<double> value = LocaleNumber(text);
  if (!value) return std::nullopt;
  return RoundToInt16(*value);
}

std::string ShortDateText(const LocalReading& r) { return Format(::nl_langinfo(D_FMT), r); }

std::string TimeOfDayText(const LocalReading& r) {
  // The PC's zone name says nothing the user needs and varies with the machine.
  std::string format = ::nl_langinfo(T_FMT);
  for (std::size_t at; (at = format.find("%Z")) != std::string::npos;) {
    std::size_t from = at;
    std::size_t to = at + 2;
    if (from > 0 && format[from - 1] == ' ') {
      --from;
    } else if (to < format.size() && format[to] == ' ') {
      ++to;
    }
    format.erase(from, to - from);
  }
  return Format(format.c_str(), r);
}

}  // namespace gpsclock
