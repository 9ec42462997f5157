// Writing NMEA text as a receiver sends it: a sentence around its body with the checksum,
// and CR LF line ends for text kept with LF alone. Used by gpsclock-sim, gpsclock-decode
// and the tests' sentence builder, so that all of them end and sum a sentence one way.
#pragma once

#include <string>
#include <string_view>

namespace gpsclock {

// The XOR of the body's bytes (the text between "$" and "*"), for a body of any length.
unsigned BodyChecksum(std::string_view body);

// "$" + body + "*" + the checksum in two upper-case hex digits, with no line end.
std::string SentenceWithChecksum(std::string_view body);

// Every LF preceded by a CR, as a receiver ends its lines; a CR LF already there stays one.
std::string WithCrLf(std::string_view text);

}  // namespace gpsclock
