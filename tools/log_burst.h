// A real receiver's log cut into the bursts it sent, one per second, for the simulator to
// send again as if now: each burst's sentences in their order, the time and date fields of
// RMC, GGA, GLL, GNS and ZDA rewritten to a given UTC second with the log's decimals kept,
// and checksums redone. Plain C++.
//
//   $GNRMC,000941.00,A,4404.13387,N,12118.85628,W,0.029,,100117,,,A*7D
//   at 2026-12-22 08:15:30 UTC becomes
//   $GNRMC,081530.00,A,4404.13387,N,12118.85628,W,0.029,,221226,,,A*73
#pragma once

#include <ctime>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace gpsclock {

// The sentences of one second of the log, each without its line end.
using LogBurst = std::vector<std::string>;

// The log's sentences grouped by the second they carry: a sentence with a time field (RMC,
// GGA, GLL, GNS, ZDA) whose whole second differs from the burst's starts the next burst,
// and so does one whose time field is empty when the burst already holds one of its tag.
// A sentence starts at a "$" followed by its tag and a comma and runs to the next such "$"
// or the end of its line, so that a line holding two sentences ("...*1E$GPRMC,...") gives
// both; what comes before the first on its line (a second "$", binary output) is left out,
// and so are comment lines ("#") and lines without a sentence. `only`: the sentence kinds kept
// ("RMC", "GSV"); empty keeps all.
std::vector<LogBurst> SplitIntoBursts(std::string_view log, const std::set<std::string>& only = {});

// `sentence` with the time and date fields of its kind set to `second` (UTC) and the
// checksum redone; a checksum that was wrong in the log stays wrong by as much. Sentences
// of other kinds come back unchanged, as do fields that are empty or not a time or date.
std::string RewriteSentence(std::string_view sentence, std::time_t second);

// The burst rewritten to `second`, each sentence followed by CR LF.
std::string BurstText(const LogBurst& burst, std::time_t second);

// The kinds of an --only list such as "RMC,GGA,GSA,GSV"; empty when any item is not three
// upper-case letters.
std::set<std::string> ParseKinds(std::string_view list);

}  // namespace gpsclock
