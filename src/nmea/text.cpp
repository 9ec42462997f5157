#include "nmea/text.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "nmea/decimal.h"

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

double RoundDecimals(double value, std::int16_t digits) {
  if (digits < kMinDecimalExponent || digits > kMaxDecimalExponent) return value;
  std::optional<Decimal96> d = Decimal96FromDouble(value);
  if (!d) return value;
  // Halves go away from zero: round the absolute value, then put the sign back.
  d = ScaleByPowerOfTen(*d, digits);
  if (d) d = AddHalf(*d);
  if (!d) return value;
  d = ScaleByPowerOfTen(Truncate(*d), -digits);
  if (!d) return value;
  if (d->magnitude == 0) return 0.0;
  const double result = ToDouble(*d);
  return std::signbit(value) ? -result : result;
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
