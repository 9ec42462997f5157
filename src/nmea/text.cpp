#include "nmea/text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace gpsclock {

namespace {

// First occurrence of `pattern` at or after `pos`. The patterns here are a character or
// two, where a plain scan beats the library's call per candidate.
std::size_t Find(std::string_view text, std::string_view pattern, std::size_t pos) {
  if (pattern.size() == 1) return text.find(pattern[0], pos);
  if (pattern.size() > text.size()) return std::string_view::npos;
  const char first = pattern[0];
  const std::string_view more = pattern.substr(1);
  for (std::size_t i = pos, last = text.size() - pattern.size(); i <= last; ++i) {
    if (text[i] == first && std::equal(more.begin(), more.end(), text.begin() + i + 1)) return i;
  }
  return std::string_view::npos;
}

}  // namespace

TextResult<std::int16_t> NmeaChecksum(std::string_view text) {
  // The loop's 16-bit position passes 32,767 at the end of a text that long.
  if (text.size() >= kMaxPosition) return TextResult<std::int16_t>::Fail(TextError::kOverflow);
  unsigned sum = 0;
  for (const char c : text) sum ^= static_cast<unsigned char>(c);
  return TextResult<std::int16_t>::Ok(static_cast<std::int16_t>(sum));
}

TextResult<std::int32_t> HexValue(std::string_view text) {
  using R = TextResult<std::int32_t>;
  if (text.empty()) return R::Fail(TextError::kTypeMismatch);
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return R::Fail(TextError::kTypeMismatch);
    }
    // Keep scanning after an overflow: a bad character anywhere is a type mismatch.
    if (!overflow) {
      value = value * 16 + digit;
      if (value > 0xFFFFFFFFu) overflow = true;
    }
  }
  if (overflow) return R::Fail(TextError::kOverflow);
  return R::Ok(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
}

TextResult<Fields> SplitFields(std::string_view text, std::string_view separator) {
  using R = TextResult<Fields>;
  std::size_t found = Find(text, separator, 0);
  if (found == std::string_view::npos) {
    Fields one;
    one.emplace_back(std::string(text));
    return R::Ok(std::move(one));
  }
  // One element per separator plus one, known before filling so the vector grows once.
  std::size_t count = 1;
  if (separator.size() == 1) {
    // The last separator decides the overflow; std::count vectorises the rest.
    if (text.rfind(separator[0]) + 1 >= kMaxPosition) return R::Fail(TextError::kOverflow);
    count += static_cast<std::size_t>(std::count(text.begin(), text.end(), separator[0]));
  } else {
    for (std::size_t at = found; at != std::string_view::npos;
         at = Find(text, separator, at + separator.size())) {
      if (at + separator.size() >= kMaxPosition) return R::Fail(TextError::kOverflow);
      ++count;
    }
  }
  Fields fields(count);  // all unset until written
  std::size_t pos = 0;
  std::size_t write = 0;
  for (; found != std::string_view::npos; found = Find(text, separator, pos)) {
    std::string_view piece = text.substr(pos, found - pos);
    fields[write].emplace(piece);
    pos = found + separator.size();
    // An empty piece is overwritten by the next one; the element count still grew.
    if (!piece.empty()) ++write;
  }
  fields[write].emplace(text.substr(pos));
  return R::Ok(std::move(fields));
}

namespace {

// The decimal number type: magnitude / 10^scale with a 96-bit magnitude and a scale of 0
// to 28. The sign stays outside, since rounding works on the absolute value.
__extension__ typedef unsigned __int128 U128;

constexpr U128 kMaxMagnitude = (U128{1} << 96) - 1;
constexpr int kMaxScale = 28;

struct Decimal {
  U128 magnitude = 0;
  int scale = 0;
};

constexpr std::array<U128, 39> MakeIntPowers() {
  std::array<U128, 39> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}
constexpr std::array<U128, 39> kIntPow10 = MakeIntPowers();

constexpr int kMinTableExponent = -28;
constexpr int kMaxTableExponent = 28;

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

std::optional<Decimal> AddHalf(Decimal a) {
  // 0.5 is 5 at scale 1; both operands below 2^97 after alignment, so no U128 wrap.
  U128 magnitude = a.scale == 0
                       ? a.magnitude * 10 + 5
                       : a.magnitude + 5 * kIntPow10[static_cast<std::size_t>(a.scale - 1)];
  int scale = a.scale == 0 ? 1 : a.scale;
  if (magnitude <= kMaxMagnitude) return Decimal{magnitude, scale};
  return Fit(magnitude, scale);
}

Decimal Truncate(Decimal a) {
  const U128 divisor = kIntPow10[static_cast<std::size_t>(a.scale)];
  if (a.magnitude <= UINT64_MAX) {  // the common case, without a 128-bit division
    return Decimal{static_cast<std::uint64_t>(a.magnitude) / static_cast<std::uint64_t>(divisor),
                   0};
  }
  return Decimal{a.magnitude / divisor, 0};
}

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

// The value to 15 significant digits, as the decimal type takes a double.
std::optional<Decimal> FromDouble(double value, bool& negative) {
  negative = std::signbit(value);
  const double abs_value = std::fabs(value);
  if (abs_value >= 1e-5 && abs_value < 1e15) {
    if (std::optional<Decimal> d = FifteenDigitsInRange(abs_value)) return d;
  }
  char buf[40];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  if (ec != std::errc()) return std::nullopt;
  const char* p = buf;
  negative = *p == '-';
  if (negative) ++p;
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

double ToDouble(Decimal d) {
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

}  // namespace

double RoundDecimals(double value, std::int16_t digits) {
  if (digits < kMinTableExponent || digits > kMaxTableExponent) return value;
  bool negative = false;
  std::optional<Decimal> d = FromDouble(value, negative);
  if (!d) return value;
  // Halves go away from zero: round the absolute value, then put the sign back.
  d = Multiply(*d, kPowerTable[static_cast<std::size_t>(digits - kMinTableExponent)]);
  if (d) d = AddHalf(*d);
  if (!d) return value;
  d = Multiply(Truncate(*d), kPowerTable[static_cast<std::size_t>(-digits - kMinTableExponent)]);
  if (!d) return value;
  if (d->magnitude == 0) return 0.0;
  double result = ToDouble(*d);
  return negative ? -result : result;
}

void ReplaceAllInPlace(std::string& text, std::string_view find, std::string_view replacement) {
  // Starting again from the start after each replacement finds nothing before
  // p - (find.size() - 1), p being where the last replacement went in: the text in front of
  // p is unchanged and held no occurrence. So the search resumes there, and the result is
  // built once, as committed output followed by the untouched rest of the input.
  const std::string_view input = text;
  std::size_t first = Find(input, find, 0);
  if (first == std::string_view::npos) return;

  const std::size_t back = find.size() - 1;
  std::string out;
  out.reserve(input.size() + input.size() / 2 + replacement.size());
  std::string_view rest = input;
  std::size_t search_from = 0;  // position in out + rest
  std::size_t hit = first;      // position in out + rest of the next occurrence
  for (;;) {
    // Replace the occurrence at `hit`, which may start inside out and run into rest.
    if (hit + find.size() <= out.size()) {
      // Wholly inside out: at most find.size() - 1 + replacement.size() characters follow.
      out.replace(hit, find.size(), replacement);
    } else if (hit < out.size()) {
      std::size_t in_out = out.size() - hit;
      out.resize(hit);
      out.append(replacement);
      rest.remove_prefix(find.size() - in_out);
    } else {
      std::size_t skip = hit - out.size();
      out.append(rest.substr(0, skip));
      out.append(replacement);
      rest.remove_prefix(skip + find.size());
    }
    search_from = hit > back ? hit - back : 0;

    // The next occurrence at or after search_from: inside out, across the seam, or in rest.
    hit = std::string::npos;
    if (search_from < out.size()) {
      std::size_t in_out = Find(out, find, search_from);
      if (in_out != std::string::npos) {
        hit = in_out;
      } else {
        // Occurrences starting in the last find.size() - 1 characters of out.
        std::size_t seam_start = std::max(search_from, out.size() > back ? out.size() - back : 0);
        for (std::size_t s = seam_start; s < out.size(); ++s) {
          std::size_t in_out_len = out.size() - s;
          if (in_out_len + rest.size() < find.size()) break;
          if (std::string_view(out).substr(s) == find.substr(0, in_out_len) &&
              rest.substr(0, find.size() - in_out_len) == find.substr(in_out_len)) {
            hit = s;
            break;
          }
        }
      }
    }
    if (hit == std::string::npos) {
      std::size_t in_rest = Find(rest, find, 0);
      if (in_rest == std::string_view::npos) break;
      hit = out.size() + in_rest;
    }
  }
  out.append(rest);
  text.swap(out);
}

std::string ReplaceAll(std::string& text, std::string_view find, std::string_view replacement) {
  ReplaceAllInPlace(text, find, replacement);
  return text;
}

}  // namespace gpsclock
