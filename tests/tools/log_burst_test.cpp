// A receiver log cut into bursts and rewritten to a new second: the time and date fields
// of RMC, GGA, GLL, GNS and ZDA take the new second with the log's decimals, checksums are
// redone (a wrong one stays wrong), every other sentence stays byte for byte; the bursts
// follow the seconds of the log, and every real log loses no sentence.
#include "tools/log_burst.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/nmea_sentence.h"
#include "support/shared_data.h"

namespace gpsclock {
namespace {

using testing::NmeaSentence;

// 2026-12-22 08:15:30 UTC.
std::time_t NewSecond() {
  std::tm tm{};
  tm.tm_year = 126;
  tm.tm_mon = 11;
  tm.tm_mday = 22;
  tm.tm_hour = 8;
  tm.tm_min = 15;
  tm.tm_sec = 30;
  return ::timegm(&tm);
}

// The stated checksum, in either case, is the XOR of the body.
bool ChecksumMatches(const std::string& sentence) {
  const std::size_t star = sentence.find('*');
  if (star == std::string::npos || sentence.size() != star + 3) return false;
  const std::string expected = NmeaSentence(sentence.substr(1, star - 1));
  return strcasecmp(expected.c_str(), sentence.c_str()) == 0;
}

TEST(LogBurstTest, RewritesTimeAndDateKeepingDecimalsAndRedoesTheChecksum) {
  struct Row {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::vector<Row> rows = {
      {"RMC, two decimals",
       NmeaSentence("GNRMC,000941.00,A,4404.13387,N,12118.85628,W,0.029,,100117,,,A"),
       NmeaSentence("GNRMC,081530.00,A,4404.13387,N,12118.85628,W,0.029,,221226,,,A")},
      {"RMC, no decimals", NmeaSentence("GPRMC,220952,A,4742.21,N,01200.75,E,0.0,0.0,181223,,"),
       NmeaSentence("GPRMC,081530,A,4742.21,N,01200.75,E,0.0,0.0,221226,,")},
      {"RMC, three decimals, no date",
       NmeaSentence("GPRMC,095255.810,V,2712.6404,S,15303.1201,E,0.00,0.00,,,,A"),
       NmeaSentence("GPRMC,081530.810,V,2712.6404,S,15303.1201,E,0.00,0.00,,,,A")},
      {"GGA", NmeaSentence("GNGGA,000942.00,4404.13401,N,12118.85633,W,1,12,1.01,1144.9,M,,M,,"),
       NmeaSentence("GNGGA,081530.00,4404.13401,N,12118.85633,W,1,12,1.01,1144.9,M,,M,,")},
      {"GLL, time in field 5", NmeaSentence("GNGLL,4404.13387,N,12118.85628,W,000941.00,A,A"),
       NmeaSentence("GNGLL,4404.13387,N,12118.85628,W,081530.00,A,A")},
      {"GNS", NmeaSentence("GNGNS,120213.000,5957.0062,N,01100.6429,E,NDD,11,1.3,168.9,39.5,,,V"),
       NmeaSentence("GNGNS,081530.000,5957.0062,N,01100.6429,E,NDD,11,1.3,168.9,39.5,,,V")},
      {"ZDA, day, month and four-digit year", NmeaSentence("GNZDA,000941.00,10,01,2017,00,00"),
       NmeaSentence("GNZDA,081530.00,22,12,2026,00,00")},
      {"lower-case checksum digits", "$GPGGA,202640.000,,,,,0,00,,,M,,M,,*7a",
       NmeaSentence("GPGGA,081530.000,,,,,0,00,,,M,,M,,")},
      {"no checksum at all", "$GPRMC,000941.00,A", "$GPRMC,081530.00,A"},
      // Untouched: no time to rewrite, or a kind without one.
      {"RMC with an empty time", NmeaSentence("GPRMC,,V,,,,,,,,,,N"),
       NmeaSentence("GPRMC,,V,,,,,,,,,,N")},
      {"a time that is no time", NmeaSentence("GPGGA,12:00,,,,,0"),
       NmeaSentence("GPGGA,12:00,,,,,0")},
      {"GSV", NmeaSentence("GPGSV,4,1,16,02,05,307,,03,21,174,29,04,12,038,23,06,07,270,06"),
       NmeaSentence("GPGSV,4,1,16,02,05,307,,03,21,174,29,04,12,038,23,06,07,270,06")},
      {"VTG", NmeaSentence("GNVTG,,T,,M,0.029,N,0.053,K,A"),
       NmeaSentence("GNVTG,,T,,M,0.029,N,0.053,K,A")},
      {"proprietary, with a time", NmeaSentence("PSRFEPE,074150.799,V,,,,,"),
       NmeaSentence("PSRFEPE,074150.799,V,,,,,")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(RewriteSentence(row.in, NewSecond()), row.out);
  }
}

// A sentence the log has with a wrong checksum is sent with one wrong by the same bits, so
// the reader refuses it as it would have refused the original.
TEST(LogBurstTest, AWrongChecksumStaysWrongByAsMuch) {
  const std::string good = NmeaSentence("GNRMC,000941.00,A,4404.1,N,12118.8,W,0.0,,100117,,,A");
  std::string bad = good;
  bad[bad.size() - 1] = bad.back() == '0' ? '1' : '0';  // one bit or more off
  const std::string rewritten_good = RewriteSentence(good, NewSecond());
  const std::string rewritten_bad = RewriteSentence(bad, NewSecond());
  ASSERT_TRUE(ChecksumMatches(rewritten_good));
  EXPECT_FALSE(ChecksumMatches(rewritten_bad));
  const auto digits = [](const std::string& s) {
    return std::stoul(s.substr(s.size() - 2), nullptr, 16);
  };
  EXPECT_EQ(digits(rewritten_good) ^ digits(rewritten_bad), digits(good) ^ digits(bad));
}

TEST(LogBurstTest, BurstsFollowTheSecondsOfTheLog) {
  const std::string log =
      "# comment naming $GPRMC,000000.00,A\n"
      "\n"
      "$GPGSV,3,3,12,24,58,220,,26,17,053,*7F\n"  // before any time: first burst
      "$GNRMC,055234.000,A,4739.7,N,12219.5,W,,,050826,,,A*00\r\n"
      "$GNVTG,286.35,T,,M,0.00,N,0.00,K,A*29\n"
      "$GNGGA,055234.200,4739.7,N,12219.5,W,1,14,0.9,76.5,M,,M,,*00\n"  // 5 Hz, same second
      "$GNRMC,055234.200,A,4739.7,N,12219.5,W,,,050826,,,A*00\n"
      "$$GNGSA,A,3,44,34,25,,,,,,,,,,2.5,1.7,1.8,4*3E\n"  // a stray "$" in front
      "\x01\xb5\x62$\x07junk$GNGGA,055235.000,4739.7,N,12219.5,W,1,14,0.9,76.5,M,,M,,*00\n"
      "\xb5\x62\x01\x07 binary only\n"
      "$GNZDA,055235.000,05,08,2026,00,00*46\n"
      "$GPGGA,,,,,,0,00,,,M,,M,,*66\n"  // no fix: no time
      "$GPRMC,,V,,,,,,,,,,N*53\n"
      "$GPGGA,,,,,,0,00,,,M,,M,,*66\n"  // the same tag again: next second
      "$GPRMC,,V,,,,,,,,,,N*53";        // no line end at the end
  const std::vector<LogBurst> bursts = SplitIntoBursts(log);
  const std::vector<LogBurst> expected = {
      {"$GPGSV,3,3,12,24,58,220,,26,17,053,*7F",
       "$GNRMC,055234.000,A,4739.7,N,12219.5,W,,,050826,,,A*00",
       "$GNVTG,286.35,T,,M,0.00,N,0.00,K,A*29",
       "$GNGGA,055234.200,4739.7,N,12219.5,W,1,14,0.9,76.5,M,,M,,*00",
       "$GNRMC,055234.200,A,4739.7,N,12219.5,W,,,050826,,,A*00",
       "$GNGSA,A,3,44,34,25,,,,,,,,,,2.5,1.7,1.8,4*3E"},
      {"$GNGGA,055235.000,4739.7,N,12219.5,W,1,14,0.9,76.5,M,,M,,*00",
       "$GNZDA,055235.000,05,08,2026,00,00*46", "$GPGGA,,,,,,0,00,,,M,,M,,*66",
       "$GPRMC,,V,,,,,,,,,,N*53"},
      {"$GPGGA,,,,,,0,00,,,M,,M,,*66", "$GPRMC,,V,,,,,,,,,,N*53"},
  };
  EXPECT_EQ(bursts, expected);

  // --only keeps the kinds asked for; a burst left with none is not sent.
  const std::vector<LogBurst> only = SplitIntoBursts(log, ParseKinds("ZDA,GSA"));
  const std::vector<LogBurst> expected_only = {
      {"$GNGSA,A,3,44,34,25,,,,,,,,,,2.5,1.7,1.8,4*3E"},
      {"$GNZDA,055235.000,05,08,2026,00,00*46"},
  };
  EXPECT_EQ(only, expected_only);

  EXPECT_EQ(BurstText({"$GPGSV,1*00", "$GPGGA,000941,,,,,0"}, NewSecond()),
            "$GPGSV,1*00\r\n$GPGGA,081530,,,,,0\r\n");
}

// A receiver that starts a sentence before the last one's line end: each "$" that opens a
// tag starts a sentence of its own, as the receive cycle cuts it, so the RMC after the GSA
// gets the new time and date and the GSA stays as it was.
TEST(LogBurstTest, ASentenceAfterAnotherOnItsLineIsOneOfItsOwn) {
  const std::string gsa = NmeaSentence("GPGSA,A,1,,,,,,,,,,,,,,,");
  ASSERT_EQ(gsa, "$GPGSA,A,1,,,,,,,,,,,,,,,*1E");
  const std::string rmc = NmeaSentence("GPRMC,235949.00,V,,,,,,,150606,,,N");
  const std::string gga = NmeaSentence("GPGGA,235949.00,,,,,0,00,99.99,,,,,,");
  const std::string next_rmc = NmeaSentence("GPRMC,235950.00,V,,,,,,,150606,,,N");
  const std::string log = gsa + rmc + "\r\n" + "\x01junk" + gga + gsa + "\n" + next_rmc + "\r\n";

  const std::vector<LogBurst> bursts = SplitIntoBursts(log);
  const std::vector<LogBurst> expected = {{gsa, rmc, gga, gsa}, {next_rmc}};
  EXPECT_EQ(bursts, expected);
  ASSERT_FALSE(bursts.empty());
  EXPECT_EQ(BurstText(bursts[0], NewSecond()),
            gsa + "\r\n" + NmeaSentence("GPRMC,081530.00,V,,,,,,,221226,,,N") + "\r\n" +
                NmeaSentence("GPGGA,081530.00,,,,,0,00,99.99,,,,,,") + "\r\n" + gsa + "\r\n");
  EXPECT_EQ(SplitIntoBursts(log, ParseKinds("RMC")), (std::vector<LogBurst>{{rmc}, {next_rmc}}));
}

TEST(LogBurstTest, OnlyListsAreThreeLetterKinds) {
  EXPECT_EQ(ParseKinds("RMC,GGA,GSA,GSV"), (std::set<std::string>{"RMC", "GGA", "GSA", "GSV"}));
  EXPECT_EQ(ParseKinds("RMC"), std::set<std::string>{"RMC"});
  for (const char* bad : {"", "RMC,", "rmc", "GPRMC", "RMC,GG", ",RMC", "RMC GGA"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(ParseKinds(bad).empty());
  }
}

// Every shared log: each sentence line lands in one burst, in order; rewritten, every
// sentence whose checksum was right is right again, and every RMC that had a time carries
// the new one.
TEST(LogBurstTest, EveryRealLogKeepsEverySentence) {
  const std::filesystem::path folder = testing::SharedDataDir();
  if (!std::filesystem::is_directory(folder)) {
    GTEST_SKIP() << "no real logs at " << folder << " (set GPSCLOCK_SHARED_DATA)";
  }
  int logs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".log") continue;
    ++logs;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t rmc_lines = 0;
    for (std::size_t at = 0, end; at < log.size(); at = end + 1) {
      end = std::min(log.find('\n', at), log.size());
      const std::string line = log.substr(at, end - at);
      if (!line.starts_with("#") && line.find("RMC,") != std::string::npos) ++rmc_lines;
    }
    const std::vector<LogBurst> bursts = SplitIntoBursts(log);
    ASSERT_FALSE(bursts.empty());
    std::size_t rmc_sent = 0;
    for (const LogBurst& burst : bursts) {
      for (const std::string& sentence : burst) {
        const std::string rewritten = RewriteSentence(sentence, NewSecond());
        EXPECT_EQ(ChecksumMatches(rewritten), ChecksumMatches(sentence)) << sentence;
        if (sentence.substr(3, 4) == "RMC,") {
          ++rmc_sent;
          EXPECT_TRUE(rewritten.starts_with(sentence.substr(0, 7) + "081530")) << rewritten;
        }
      }
    }
    EXPECT_EQ(rmc_sent, rmc_lines);
  }
  EXPECT_GT(logs, 0) << "no .log files in " << folder;
}

}  // namespace
}  // namespace gpsclock
