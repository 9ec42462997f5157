#include "nmea/decimal.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <system_error>

namespace gpsclock {

namespace {

using U128 = Uint128;
using Decimal = Decimal96;
constexpr U128 kMaxMagnitude = kMaxDecimalMagnitude;
constexpr int kMaxScale = kMaxDecimalScale;

constexpr std::array<U128, 39> MakeIntPowers() {
  std::array<U128, 39> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}
constexpr std::array<U128, 39> kIntPow10 = MakeIntPowers();

constexpr int kMinTableExponent = kMinDecimalExponent;
constexpr int kMaxTableExponent = kMaxDecimalExponent;

// The exact powers of ten 10^-28 ... 10^28: 10^-5 is magnitude 1 at scale 5, not a double.
constexpr std::array<Decimal, 57> MakePowerTable() {
  std::array<Decimal, 57> t{};
  for (int e = kMinTableExponent; e <= kMaxTableExponent; ++e) {
    t[static_cast<std::size_t>(e - kMinTableExponent)] =
        e >= 0 ? Decimal{kIntPow10[static_cast<std::size_t>(e)], 0} : Decimal{1, -e};
  }
  return t;
}
constexpr std::array<Decimal, 57> kPowerTable = MakePowerTable();

// Brings an exact magnitude/scale into range the way the decimal type does: digits are
// dropped, rounding half to even, until the scale is at most 28 and the magnitude fits;
// an integer part too large for 96 bits is an overflow.
std::optional<Decimal> Fit(U128 magnitude, int scale) {
  bool sticky = false;  // a non-zero digit dropped below the last dropped one
  int last_dropped = 0;
  bool dropped = false;
  while (scale > kMaxScale || (magnitude > kMaxMagnitude && scale > 0)) {
    if (magnitude == 0) {
      last_dropped = 0;  // only zeros left to drop: nothing to round up
      scale = kMaxScale;
      break;
    }
    if (dropped && last_dropped != 0) sticky = true;
    last_dropped = static_cast<int>(magnitude % 10);
    magnitude /= 10;
    --scale;
    dropped = true;
  }
  if (dropped && (last_dropped > 5 || (last_dropped == 5 && (sticky || magnitude % 2 == 1)))) {
    ++magnitude;
    if (magnitude > kMaxMagnitude && scale > 0) {
      // Only a carry into a new digit gets here; the dropped digit is then 0.
      magnitude /= 10;
      --scale;
    }
  }
  if (magnitude > kMaxMagnitude) return std::nullopt;
  return Decimal{magnitude, scale};
}

// Product with a table entry. Entries are 10^k at scale 0 or 1 at scale k, so the exact
// product is the magnitude times 10^k, or the scale raised by k.
std::optional<Decimal> Multiply(Decimal a, const Decimal& power) {
  int scale = a.scale + power.scale;
  int zeros = 0;
  while (kIntPow10[static_cast<std::size_t>(zeros)] < power.magnitude) ++zeros;
  // m * 10 at scale s is m at scale s - 1: spend the zeros on the scale first.
  int from_scale = std::min(zeros, scale);
  scale -= from_scale;
  zeros -= from_scale;
  U128 magnitude = a.magnitude;
  if (zeros > 0) {
    if (magnitude > kMaxMagnitude / kIntPow10[static_cast<std::size_t>(zeros)]) {
      return std::nullopt;
    }
    magnitude *= kIntPow10[static_cast<std::size_t>(zeros)];
  }
  if (scale <= kMaxScale) return Decimal{magnitude, scale};
  return Fit(magnitude, scale);
}

}  // namespace

std::optional<Decimal96> ScaleByPowerOfTen(Decimal96 a, int exponent) {
  if (exponent < kMinTableExponent || exponent > kMaxTableExponent) return std::nullopt;
  return Multiply(a, kPowerTable[static_cast<std::size_t>(exponent - kMinTableExponent)]);
}

std::optional<Decimal96> AddHalf(Decimal96 a) {
  // 0.5 is 5 at scale 1; both operands below 2^97 after alignment, so no U128 wrap.
  U128 magnitude = a.scale == 0
                       ? a.magnitude * 10 + 5
                       : a.magnitude + 5 * kIntPow10[static_cast<std::size_t>(a.scale - 1)];
  int scale = a.scale == 0 ? 1 : a.scale;
  if (magnitude <= kMaxMagnitude) return Decimal{magnitude, scale};
  return Fit(magnitude, scale);
}

Decimal96 Truncate(Decimal96 a) {
  const U128 divisor = kIntPow10[static_cast<std::size_t>(a.scale)];
  // The common case without a 128-bit division: both operands fit in 64 bits (10^19 does,
  // 10^20 does not).
  if (a.magnitude <= UINT64_MAX && a.scale <= 19) {
    return Decimal{static_cast<std::uint64_t>(a.magnitude) / static_cast<std::uint64_t>(divisor),
                   0};
  }
  return Decimal{a.magnitude / divisor, 0};
}

namespace {

// The value to 15 significant digits, for a value from 1e-5 to below 1e15, worked out
// exactly from the double's bits: digits = round(m * 2^k * 10^p), p = 14 - decimal exponent.
std::optional<Decimal> FifteenDigitsInRange(double magnitude) {
  const auto bits = std::bit_cast<std::uint64_t>(magnitude);
  const int biased = static_cast<int>(bits >> 52);
  const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int k = biased - 1075;  // magnitude = m * 2^k, and k < 0 in this range
  // floor(log10(2^(biased - 1023))), possibly one short; corrected below.
  int e = ((biased - 1023) * 78913) >> 18;
  for (int tries = 0; tries < 3; ++tries) {
    const int p = 14 - e;
    if (p < 0 || p > 21 || k >= 0) return std::nullopt;  // m * 10^21 < 2^123
    const U128 product = static_cast<U128>(m) * kIntPow10[static_cast<std::size_t>(p)];
    const int shift = -k;
    U128 digits = product >> shift;
    const U128 rest = product - (digits << shift);
    const U128 half = U128{1} << (shift - 1);
    if (rest > half || (rest == half && (digits & 1) != 0)) ++digits;  // half to even
    if (digits >= kIntPow10[15]) {
      ++e;
    } else if (digits < kIntPow10[14]) {
      --e;
    } else {
      return Decimal{digits, p};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Decimal96> Decimal96FromDouble(double value) {
  const double abs_value = std::fabs(value);
  if (abs_value >= 1e-5 && abs_value < 1e15) {
    if (std::optional<Decimal> d = FifteenDigitsInRange(abs_value)) return d;
  }
  char buf[40];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  if (ec != std::errc()) return std::nullopt;
  const char* p = buf;
  if (*p == '-') ++p;
  if (*p < '0' || *p > '9') return std::nullopt;  // inf, nan
  std::uint64_t digits = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  if (p == end) return std::nullopt;
  int exponent = 0;
  auto [exp_end, exp_ec] = std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
  if (exp_ec != std::errc() || exp_end != end) return std::nullopt;
  int shift = exponent - 14;  // value = digits * 10^shift
  if (shift >= 0) {
    U128 magnitude = digits;
    for (int i = 0; i < shift; ++i) {
      magnitude *= 10;
      if (magnitude > kMaxMagnitude) return std::nullopt;
    }
    return Decimal{magnitude, 0};
  }
  U128 magnitude = digits;
  int scale = -shift;
  while (scale > 0 && magnitude % 10 == 0 && magnitude != 0) {
    magnitude /= 10;
    --scale;
  }
  if (scale > kMaxScale + 20) return Decimal{0, 0};  // far below the smallest step
  return Fit(magnitude, scale);
}

double ToDouble(Decimal96 d) {
  constexpr U128 kExactInDouble = U128{1} << 53;
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (d.magnitude < kExactInDouble && d.scale <= 22) {
    // Both operands exact, so the one IEEE division is correctly rounded.
    return static_cast<double>(d.magnitude) / kPow10[d.scale];
  }
  char buf[64];
  char* p = buf + 40;
  char* digits_end = p;
  U128 m = d.magnitude;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(m % 10));
    m /= 10;
  } while (m != 0);
  char* q = digits_end;
  *q++ = 'e';
  *q++ = '-';
  auto [exp_end, ec] = std::to_chars(q, buf + sizeof buf, d.scale);
  (void)ec;
  double result = 0;
  std::from_chars(p, exp_end, result);
  return result;
}

}  // namespace gpsclock
