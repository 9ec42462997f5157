// A 96-bit decimal number, magnitude / 10^scale, the type decimal rounding works in: a
// double is taken at its 15 significant digits, so 2.675 is exactly 2.675 here and a half
// is decided on the digits a user sees, not on the binary value just below them.
#pragma once

#include <optional>

namespace gpsclock {

__extension__ typedef unsigned __int128 Uint128;

// The largest magnitude (2^96 - 1) and scale of the type.
inline constexpr Uint128 kMaxDecimalMagnitude = (Uint128{1} << 96) - 1;
inline constexpr int kMaxDecimalScale = 28;
// The powers of ten ScaleByPowerOfTen takes: the exact ones of the type.
inline constexpr int kMinDecimalExponent = -kMaxDecimalScale;
inline constexpr int kMaxDecimalExponent = kMaxDecimalScale;

// Unsigned: callers keep the sign, as rounding works on the absolute value.
struct Decimal96 {
  Uint128 magnitude = 0;  // at most kMaxDecimalMagnitude
  int scale = 0;          // 0 to kMaxDecimalScale

  friend bool operator==(const Decimal96&, const Decimal96&) = default;
};

// The absolute value of `value` at 15 significant digits (halves to even), trailing zeros
// kept only where the exact digits give them; none for infinities, NaN and magnitudes
// whose integer part does not fit in 96 bits.
std::optional<Decimal96> Decimal96FromDouble(double value);

// `a` times 10^exponent, exponent from kMinDecimalExponent to kMaxDecimalExponent. Digits
// beyond scale 28 are dropped, rounding half to even; none when the result does not fit (or
// the exponent is out of range).
std::optional<Decimal96> ScaleByPowerOfTen(Decimal96 a, int exponent);

// a + 0.5; none when it does not fit.
std::optional<Decimal96> AddHalf(Decimal96 a);

// The integer part, at scale 0.
Decimal96 Truncate(Decimal96 a);

// The nearest double.
double ToDouble(Decimal96 a);

}  // namespace gpsclock
