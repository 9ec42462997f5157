// Test and bench support: NMEA sentences around a body, with the checksum a receiver writes
// or a deliberately odd one (lower-case hex, a sum over the upper-cased body), and CR LF line
// ends for text kept with LF alone. Plain C++: the bench programs use it too.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "nmea/sentence_text.h"

namespace gpsclock::testing {

// How a sentence is written. The defaults are a receiver's: the XOR of the body as sent, in
// two upper-case hex digits, and no line end.
struct SentenceStyle {
  // XOR the body with a-z upper-cased (ASCII only), the way the decoder reads a sentence
  // sent in lower case, so that such a sentence still checks.
  bool sum_upper_cased = false;
  bool lower_hex = false;  // "*6f" rather than "*6F"
  bool crlf = false;       // CR LF after the checksum
};

// The XOR of the body's bytes (the text between "$" and "*").
inline unsigned BodySum(std::string_view body, SentenceStyle style = {}) {
  if (!style.sum_upper_cased) return BodyChecksum(body);
  std::string upper(body);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return BodyChecksum(upper);
}

// `value` (0-255) as the two hex digits of a checksum.
inline std::string HexDigits(unsigned value, SentenceStyle style = {}) {
  char hex[3];
  std::snprintf(hex, sizeof hex, style.lower_hex ? "%02x" : "%02X", value & 0xFFu);
  return hex;
}

// "$" + body + "*" + the checksum, then CR LF when the style asks for it.
inline std::string NmeaSentence(std::string_view body, SentenceStyle style = {}) {
  std::string sentence = "$" + std::string(body) + "*" + HexDigits(BodySum(body, style), style);
  if (style.crlf) sentence += "\r\n";
  return sentence;
}

using gpsclock::WithCrLf;

}  // namespace gpsclock::testing
