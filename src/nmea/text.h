// Text helpers of the NMEA module: sentence checksum, hexadecimal value, field splitting,
// decimal rounding and repeated replacement. None keeps state between calls.
//
// Positions and counts inside these helpers are 16-bit, the width the decoder's limits are
// set in: an overlong text is an overflow error, never a wrap-around.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gpsclock {

// Why a helper gave up; the caller's own handling decides what that means.
enum class TextError { kOverflow, kTypeMismatch };

template <typename T>
struct TextResult {
  std::optional<T> value;
  TextError error = TextError::kOverflow;  // meaningful only without a value

  explicit operator bool() const { return value.has_value(); }
  const T& operator*() const { return *value; }
  const T* operator->() const { return &*value; }
  static TextResult Fail(TextError e) { return {std::nullopt, e}; }
  static TextResult Ok(T v) { return {std::move(v), TextError::kOverflow}; }
};

// Largest 16-bit signed position.
inline constexpr std::size_t kMaxPosition = 32767;

// XOR of the character codes. A text of 32,767 characters or more is an overflow.
TextResult<std::int16_t> NmeaChecksum(std::string_view text);

// One or more hex digits, nothing else ('6A', '06a'); more than 32 bits is an overflow,
// anything else a type mismatch. Values from 2^31 to 2^32-1 come back as their
// two's-complement negative.
TextResult<std::int32_t> HexValue(std::string_view text);

// An element of SplitFields' result: unset (never written) or a text, possibly empty.
using Field = std::optional<std::string>;
// Index 0 here is element 1.
using Fields = std::vector<Field>;

// The pieces between separators, non-empty ones closed up towards the front; always one
// element more than there are separators, the ones behind the last written left unset.
// A separator ending at position 32,767 or beyond is an overflow. `separator` must not be empty.
TextResult<Fields> SplitFields(std::string_view text, std::string_view separator);

// Text of an element: unset reads as the empty text.
inline std::string_view FieldText(const Field& f) { return f ? std::string_view(*f) : ""; }

// `value` rounded half away from zero to `digits` decimals (negative: tens, hundreds...),
// computed on a 96-bit decimal (nmea/decimal.h) taken from the value's 15 significant
// digits. Any failure (no power of ten for `digits`, overflow) gives the value back
// unchanged.
double RoundDecimals(double value, std::int16_t digits);

// Replaces every occurrence of `find`, searching again from the start after each
// replacement, so occurrences made by a replacement are replaced too; the result is also
// left in `text`. Runs in linear time for the pattern the decoder uses (",," by ", ,").
// `find` must not be empty and `replacement` must not contain it.
std::string ReplaceAll(std::string& text, std::string_view find, std::string_view replacement);

// ReplaceAll without the copy of the result, for callers that only need `text`.
void ReplaceAllInPlace(std::string& text, std::string_view find, std::string_view replacement);

}  // namespace gpsclock
