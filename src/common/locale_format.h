// The user's locale formats, one source for the whole tool: the decimal separator
// (LC_NUMERIC) for shown and typed numbers, the short date (D_FMT) for the time log and the
// time of day (T_FMT) for the PC time. Call setlocale(LC_ALL, "") once at start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/local_reading.h"

namespace gpsclock {

// The locale's decimal separator (first character of localeconv()->decimal_point).
char DecimalSeparator();

// The number text of a double: 15 significant digits, no trailing zeros, no group
// separators, the locale's decimal separator, exponent form ('1E-05', '1.5E+20') only below
// 0.0001 or from 10^15 up.
std::string NumberText(double value);

// A text read as a number in the user's locale: blanks around it, an optional sign, digits
// with at most one locale decimal separator (at least one digit). No group separators, no
// exponent. Nothing for anything else.
std::optional<double> LocaleNumber(std::string_view text);

// `value` rounded to the nearest integer, halves to even; nothing outside -32768..32767.
std::optional<std::int16_t> RoundToInt16(double value);

// The integer reading of a text: read as a number in the user's locale (blanks around it,
// a sign, the locale's decimal separator), rounded to the nearest integer with halves to
// even. Nothing for an empty or non-numeric text or a result outside -32768..32767.
std::optional<std::int16_t> IntegerReading16(std::string_view text);

// The date of `r` in the user's short date format ('21/12/2024' under it_IT).
std::string ShortDateText(const LocalReading& r);

// The time of day of `r` in the user's time format with seconds, no time-zone name
// ('14:03:27' under it_IT).
std::string TimeOfDayText(const LocalReading& r);

}  // namespace gpsclock
