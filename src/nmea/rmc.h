// The RMC decoder: validates one recommended-minimum sentence (prefix and XOR checksum)
// and decodes its fields into RmcFix, field by field.
//
//   $GPRMC,094512,A,4548.200,N,00911.700,E,012.5,271.3,150608,002.4,E*71
//          time   st lat      NS lon       EW speed course date  magvar
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gpsclock {

// The last decoded fix. Every field keeps its last decoded value until a later sentence
// supplies a new one.
struct RmcFix {
  std::string Sentence;       // as cut from the buffer; DecodeRmc never writes it
  std::string GpsTime;        // hh:mm:ss, or empty
  bool RecWarn = false;       // receiver warning: status other than "A"
  double Latitude = 0;        // decimal degrees, unsigned, 8 decimals
  std::string LatHemisphere;  // "N", "S", or " " for an empty field
  double Longitude = 0;
  std::string LonHemisphere;
  double Speed = 0;  // the speed field times 0.54
  double Course = 0;
  std::string DateText;  // dd.mm.yy, or empty
  double MagDec = 0;     // unsigned; the east/west field is not read
  bool ChecksumOk = false;
};

// Checks `sentence` and, when it passes, decodes it into `fix`. A rejected sentence changes
// only ChecksumOk; a field that cannot be decoded keeps its value. Throws nothing but
// std::bad_alloc.
void DecodeRmc(std::string sentence, RmcFix& fix);

// Reads an NMEA number: one or more digits with at most one "." anywhere among them,
// whatever the locale. Anything else (signs, exponents, blanks, "inf") is no number.
std::optional<double> ReadNmeaNumber(std::string_view text);

}  // namespace gpsclock
