// The simulated receiver's fixes: the sentences of one fix (RMC first, then GGA, GSA and
// three GSV) for the second its clock reads, and the further delay of each fix's RMC under
// --jitter-ms. Plain C++.
//
//   $GPRMC,081530.00,A,4548.2000,N,00911.7000,E,000.0,000.0,221226,002.4,E*57
#pragma once

#include <cstdint>
#include <ctime>
#include <random>
#include <set>
#include <string>
#include <string_view>

#include "tools/line_pacing.h"

namespace gpsclock {

// The sentences of one fix, each with its checksum and CR LF.
struct SimFix {
  std::string rmc;
  std::string rest;  // GGA, GSA and three GSV
};

// The fix of a receiver whose clock reads UTC second `second` and `hundredths` of the next,
// with the RMC status `status` ('A' or 'V') and the talker `talker` ("GP", "GN") for RMC, GGA
// and GSA; a fix of status V has no position fix in GGA and GSA either. `only`: the kinds
// of `rest` kept ("GGA", "GSV"); empty keeps all.
SimFix MakeFix(std::time_t second, int hundredths, char status, std::string_view talker,
               const std::set<std::string>& only = {});

// How long before its RMC's LF a fix's burst begins (the RMC's first byte) at `baud`: the
// RMC's other bytes. Every fix's RMC has the same length, whatever its time, status and
// talker, so --latency-ms L puts each burst's first byte L minus this after the second.
Duration RmcLead(int baud);

// The further delay of each fix's RMC: uniform on [0, J) ms, the same sequence for the same
// seed on every machine (the 53 high bits of the 64-bit Mersenne twister, rather than a
// library distribution whose algorithm is the library's choice).
class Jitter {
 public:
  Jitter(double jitter_ms, std::uint64_t seed) : jitter_ms_(jitter_ms), rng_(seed) {}
  Duration Next();

 private:
  double jitter_ms_;
  std::mt19937_64 rng_;
};

}  // namespace gpsclock
