#include "nmea/sentence_text.h"

#include <algorithm>
#include <cstdio>

#include "nmea/text.h"

namespace gpsclock {

unsigned BodyChecksum(std::string_view body) {
  // NmeaChecksum refuses a text as long as its 16-bit position; the XOR of the pieces is
  // the XOR of the whole, so a writer may still sum an oversized body.
  constexpr std::size_t kPiece = kMaxPosition - 1;
  unsigned sum = 0;
  for (std::size_t at = 0; at < body.size(); at += kPiece) {
    sum ^=
        static_cast<unsigned>(*NmeaChecksum(body.substr(at, std::min(kPiece, body.size() - at))));
  }
  return sum;
}

std::string SentenceWithChecksum(std::string_view body) {
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", BodyChecksum(body) & 0xFFu);
  return "$" + std::string(body) + "*" + hex;
}

std::string WithCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

}  // namespace gpsclock
