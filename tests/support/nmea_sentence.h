// Test support: an NMEA sentence around a body, with the checksum a receiver writes, worked
// out here byte by byte rather than with the decoder's own checksum.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace gpsclock::testing {

// "$" + body + "*" + the XOR of the body's bytes in two upper-case hex digits.
inline std::string NmeaSentence(std::string_view body) {
  unsigned sum = 0;
  for (const char c : body) sum ^= static_cast<unsigned char>(c);
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", sum);
  return "$" + std::string(body) + "*" + hex;
}

}  // namespace gpsclock::testing
