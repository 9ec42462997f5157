#include "tools/sim_fix.h"

#include <cstdio>

#include "nmea/sentence_text.h"

namespace gpsclock {
namespace {

// A sentence as this receiver sends it: checksum, then CR LF.
std::string WithChecksum(const std::string& body) { return SentenceWithChecksum(body) + "\r\n"; }

}  // namespace

SimFix MakeFix(std::time_t second, int hundredths, char status, std::string_view talker_view,
               const std::set<std::string>& only) {
  std::tm utc{};
  ::gmtime_r(&second, &utc);
  char hms[40];
  char dmy[40];
  std::snprintf(hms, sizeof hms, "%02d%02d%02d.%02d", utc.tm_hour, utc.tm_min, utc.tm_sec,
                hundredths);
  std::snprintf(dmy, sizeof dmy, "%02d%02d%02d", utc.tm_mday, utc.tm_mon + 1, utc.tm_year % 100);
  const std::string talker(talker_view);
  const std::string position = "4548.2000,N,00911.7000,E";
  const bool fix = status == 'A';
  SimFix s;
  s.rmc = WithChecksum(talker + "RMC," + hms + "," + status + "," + position + ",000.0,000.0," +
                       dmy + ",002.4,E");
  const auto add = [&s, &only](const std::string& body) {
    if (only.empty() || only.count(body.substr(2, 3)) != 0) s.rest += WithChecksum(body);
  };
  add(talker + "GGA," + hms + "," + position + (fix ? ",1,08" : ",0,00") + ",0.9,120.0,M,47.0,M,,");
  add(talker + "GSA,A," + (fix ? "3" : "1") + ",04,05,09,12,24,25,29,31,,,,,1.8,0.9,1.5");
  add("GPGSV,3,1,12,04,40,083,46,05,21,245,41,09,66,158,44,12,12,310,37");
  add("GPGSV,3,2,12,24,33,052,43,25,48,203,45,29,17,120,39,31,58,285,47");
  add("GPGSV,3,3,12,02,05,010,,14,03,190,,20,08,330,,26,02,075,");
  return s;
}

Duration RmcLead(int baud) {
  const std::size_t rmc_size = MakeFix(0, 0, 'A', "GP").rmc.size();
  return static_cast<Duration::rep>(rmc_size - 1) * ByteTimeAt(baud);
}

Duration Jitter::Next() {
  if (jitter_ms_ <= 0) return Duration::zero();
  const double unit = static_cast<double>(rng_() >> 11) * 0x1.0p-53;
  return Duration{static_cast<Duration::rep>(unit * jitter_ms_ * 1e6)};
}

}  // namespace gpsclock
