// The RMC decoder: validates one recommended-minimum sentence (prefix and XOR checksum)
// and decodes its fields into RmcFix, field by field.
//
//   $GPRMC,094512,A,4548.200,N,00911.700,E,012.5,271.3,150608,002.4,E*71
//          time   st lat      NS lon       EW speed course date  magvar
#pragma once

#include <array>
#include <cstddef>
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

  // What this very sentence says, for setting the clock: every sentence that passes the
  // checksum rewrites all of these, so none is ever kept from an earlier one (the fields
  // above may be, and a day-old date must not set the clock).
  bool TimeValid = false;    // the time element is hhmmss[.d...], a time of day
  double TimeFraction = 0;   // its decimals: '095257.809' gives 0.809
  bool DateValid = false;    // the date element is exactly six digits (ddmmyy), a real date
  bool StatusValid = false;  // the status element is exactly "A"
  bool ModeValid = true;     // the mode indicator, when there is one, is neither "N" nor "E"
};

// Checks `sentence` and, when it passes, decodes it into `fix`. A rejected sentence changes
// only ChecksumOk; a field that cannot be decoded keeps its value. Never throws.
void DecodeRmc(std::string sentence, RmcFix& fix);

// The elements DecodeRmc reads, as views into the text they were split from.
struct RmcElements {
  static constexpr std::size_t kRead = 11;  // elements 1 to 11; the rest is not decoded
  std::array<std::string_view, kRead> first{};
  std::size_t count = 0;  // one more than there are commas
  std::string_view last;  // the element that carries the checksum

  // Element `n` (1-based), or null when there are fewer, or when it is one not kept.
  const std::string_view* Element(std::size_t n) const {
    return n >= 1 && n <= count && n <= kRead ? &first[n - 1] : nullptr;
  }
};

// The elements of a trimmed, upper-cased sentence split on ",", exactly as replacing every
// ",," by ", ," and then calling SplitFields would give them, without building either: an
// empty field between two commas reads as " ", and the comma positions are those of the
// replaced text, so the same sentences overflow. `text` must not start with ",", which the
// "$" of the prefix guarantees.
std::optional<RmcElements> SplitRmcElements(std::string_view text);

// Reads an NMEA number: one or more digits with at most one "." anywhere among them,
// whatever the locale. Anything else (signs, exponents, blanks, "inf") is no number.
std::optional<double> ReadNmeaNumber(std::string_view text);

}  // namespace gpsclock
