// Fuzz target: DecodeRmc on arbitrary bytes as one sentence. Beyond "no crash, no undefined
// behaviour" it checks what must hold for any input: a rejected sentence changes nothing but
// ChecksumOk, and an accepted one has a valid prefix, a time and a date built from their
// fields, a status flag from its status field and unsigned, finite numbers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nmea/rmc.h"

namespace {

using gpsclock::RmcFix;

void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// A fix that no decoded sentence could produce by accident, so a stray write shows.
RmcFix Prefilled() {
  RmcFix f;
  f.Sentence = "untouched";
  f.GpsTime = "11:22:33";
  f.RecWarn = true;
  f.Latitude = 12.25;
  f.LatHemisphere = "q";
  f.Longitude = 98.5;
  f.LonHemisphere = "r";
  f.Speed = 7.125;
  f.Course = 300.75;
  f.DateText = "01.02.03";
  f.MagDec = 4.5;
  f.ChecksumOk = true;
  return f;
}

bool SameExceptChecksum(const RmcFix& a, const RmcFix& b) {
  return a.Sentence == b.Sentence && a.GpsTime == b.GpsTime && a.RecWarn == b.RecWarn &&
         a.Latitude == b.Latitude && a.LatHemisphere == b.LatHemisphere &&
         a.Longitude == b.Longitude && a.LonHemisphere == b.LonHemisphere && a.Speed == b.Speed &&
         a.Course == b.Course && a.DateText == b.DateText && a.MagDec == b.MagDec;
}

bool IsAscii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The elements of an accepted sentence as the decoder sees them: trimmed of spaces,
// upper-cased, each empty field between two commas read as " ". Only meaningful for ASCII
// text (how bytes 128-255 are upper-cased is the decoder's business).
std::vector<std::string> Elements(std::string_view sentence) {
  const std::size_t first = sentence.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t last = sentence.find_last_not_of(' ');
  std::string text(sentence.substr(first, last - first + 1));
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = text.find(',', from);
    std::string piece = text.substr(from, comma == std::string::npos ? comma : comma - from);
    if (piece.empty() && comma != std::string::npos) piece = " ";
    out.push_back(piece);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return out;
}

// Characters [from, from + count) of `s`, as much of them as exists.
std::string Mid(std::string_view s, std::size_t from, std::size_t count) {
  if (from >= s.size()) return {};
  return std::string(s.substr(from, count));
}

std::string ExpectedTime(std::string_view element) {
  const std::string t = Mid(element, 0, 6);
  if (t == " ") return "";
  const std::string tail = t.size() >= 2 ? t.substr(t.size() - 2) : t;
  return Mid(t, 0, 2) + ":" + Mid(t, 2, 2) + ":" + tail;
}

std::string ExpectedDate(std::string_view element) {
  const std::string d = Mid(element, 0, 6);
  if (d == " ") return "";
  return Mid(d, 0, 2) + "." + Mid(d, 2, 2) + "." + Mid(d, 4, std::string::npos);
}

bool UnsignedFinite(double v) { return std::isfinite(v) && v >= 0; }

void CheckOne(std::string_view input, const RmcFix& before) {
  RmcFix fix = before;
  gpsclock::DecodeRmc(std::string(input), fix);

  if (!fix.ChecksumOk) {
    Require(SameExceptChecksum(fix, before), "a rejected sentence changed a field");
    return;
  }
  Require(fix.Sentence == before.Sentence, "DecodeRmc wrote Sentence");
  Require(UnsignedFinite(fix.Latitude) && UnsignedFinite(fix.Longitude) &&
              UnsignedFinite(fix.Speed) && UnsignedFinite(fix.Course) && UnsignedFinite(fix.MagDec),
          "a decoded number is negative or not finite");
  Require(fix.GpsTime.empty() || fix.GpsTime.size() <= 8, "GpsTime longer than hh:mm:ss");
  if (fix.GpsTime.size() == 8) {
    Require(fix.GpsTime[2] == ':' && fix.GpsTime[5] == ':', "GpsTime without ':' at 3 and 6");
  }

  if (!IsAscii(input)) return;
  const std::vector<std::string> e = Elements(input);
  // "$", any two characters, "RMC", on the trimmed, upper-cased text.
  const std::string_view trimmed =
      input.substr(std::min(input.find_first_not_of(' '), input.size()));
  Require(trimmed.size() >= 6 && trimmed[0] == '$' && (trimmed[3] | 0x20) == 'r' &&
              (trimmed[4] | 0x20) == 'm' && (trimmed[5] | 0x20) == 'c',
          "accepted a sentence without the RMC prefix");
  if (e.size() >= 2) {
    Require(fix.GpsTime == ExpectedTime(e[1]), "GpsTime not built from the time field");
    if (e[1].size() >= 4) {
      Require(fix.GpsTime.size() == 8, "a time field of 4 or more characters gave no hh:mm:ss");
    }
  } else {
    Require(fix.GpsTime == before.GpsTime, "GpsTime changed without a time field");
  }
  const bool warn_expected = e.size() >= 3 && e[2] != "A";
  Require(fix.RecWarn == warn_expected, "RecWarn does not follow the status field");
  if (e.size() >= 5) Require(fix.LatHemisphere == e[4], "LatHemisphere is not its field");
  if (e.size() >= 7) Require(fix.LonHemisphere == e[6], "LonHemisphere is not its field");
  if (e.size() >= 10) {
    Require(fix.DateText == ExpectedDate(e[9]), "DateText not built from the date field");
  } else {
    Require(fix.DateText == before.DateText, "DateText changed without a date field");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckOne(input, RmcFix{});
  CheckOne(input, Prefilled());
  return 0;
}
