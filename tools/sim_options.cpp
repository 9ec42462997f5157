#include "tools/sim_options.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "serial/com_names.h"
#include "tools/log_burst.h"
#include "tools/sim_fix.h"

namespace gpsclock {
namespace {

// Fixes a second: each divides the second into fix epochs whose time field has whole
// hundredths.
constexpr int kRates[] = {1, 5, 10, 20, 25};
// The line speed that carries every rate, suggested when a rate does not fit.
constexpr int kFastBaud = 115200;

std::optional<double> ReadNumber(const char* text) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0 || v != v) return std::nullopt;
  return v;
}

Error Refuse(std::string why) { return Error::Of(Errc::kBadValue, std::move(why)); }

Error Bad(const char* what, const char* value) {
  return Refuse(std::string("bad ") + what + " '" + value + "' (see --help)");
}

Error NotOneOf(const char* what, const char* value, const char* choices) {
  return Refuse(std::string("bad ") + what + " '" + value + "': it is one of " + choices);
}

// Why a fix's sentences, with the further delay of --jitter-ms, do not fit between one fix and
// the next at the line speed; empty when they do.
std::string FixesDoNotFit(const SimOptions& o) {
  const SimFix fix = MakeFix(0, 0, o.status, o.talker, o.only);
  const std::size_t bytes = fix.rmc.size() + fix.rest.size();
  const double line_ms = static_cast<double>(bytes) * kBitsPerByte * 1e3 / o.baud;
  const double period_ms = 1e3 / o.RateHz();
  if (line_ms + o.jitter_ms <= period_ms) return {};
  char jitter[64] = "";
  if (o.jitter_ms > 0)
    std::snprintf(jitter, sizeof jitter, " and %g ms of --jitter-ms", o.jitter_ms);
  const bool fast_fits = line_ms * o.baud / kFastBaud + o.jitter_ms <= period_ms;
  char why[320];
  std::snprintf(why, sizeof why,
                "a fix's %zu bytes take %.1f ms of the line at %d baud%s, more than the %.0f ms "
                "between fixes at %d a second: try %s",
                bytes, line_ms, o.baud, jitter, period_ms, o.RateHz(),
                o.baud < kFastBaud && fast_fits
                    ? "--baud 115200"
                    : "a higher --baud, a lower --rate-hz or a smaller --jitter-ms");
  return why;
}

// What the options ask together: a rate is for the simulator's own fixes, which must fit.
Status CheckTogether(const SimOptions& o) {
  if (o.rate_hz && (!o.burst_from.empty() || !o.replay.empty())) {
    return Refuse(std::string("--rate-hz sets how often it makes its own sentences; a log sent "
                              "with ") +
                  (o.burst_from.empty() ? "--replay" : "--burst-from") + " brings its own fixes");
  }
  if (o.burst_from.empty() && o.replay.empty()) {
    if (!o.only.empty() && o.only.count("RMC") == 0)
      return Refuse("--only for the simulator's own fixes keeps RMC: each fix is timed by it");
    if (std::string why = FixesDoNotFit(o); !why.empty()) return Refuse(std::move(why));
  }
  return Status::Ok();
}

}  // namespace

Result<SimOptions> ReadSimOptions(int argc, char** argv) {
  static const option kLong[] = {{"port", required_argument, nullptr, 'p'},
                                 {"offset-ms", required_argument, nullptr, 'o'},
                                 {"latency-ms", required_argument, nullptr, 'l'},
                                 {"jitter-ms", required_argument, nullptr, 'j'},
                                 {"seed", required_argument, nullptr, 'e'},
                                 {"status", required_argument, nullptr, 's'},
                                 {"talker", required_argument, nullptr, 't'},
                                 {"replay", required_argument, nullptr, 'r'},
                                 {"seconds", required_argument, nullptr, 'n'},
                                 {"verbose", no_argument, nullptr, 'v'},
                                 {"burst-from", required_argument, nullptr, 'b'},
                                 {"start-ms", required_argument, nullptr, 'B'},
                                 {"baud", required_argument, nullptr, 'd'},
                                 {"only", required_argument, nullptr, 'k'},
                                 {"rate-hz", required_argument, nullptr, 'R'},
                                 {"pacing", required_argument, nullptr, 'P'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, 'V'},
                                 {nullptr, 0, nullptr, 0}};
  SimOptions o;
  optind = 0;  // glibc: start afresh, so each call reads its own argv
  for (int c; (c = ::getopt_long(argc, argv, "", kLong, nullptr)) != -1;) {
    std::optional<double> v;
    switch (c) {
      case 'p': {
        std::optional<int> n = ComNumberFromText(optarg);
        if (!n) return Bad("--port", optarg);
        o.port = *n;
        break;
      }
      case 'o':
        if (!(v = ReadNumber(optarg))) return Bad("--offset-ms", optarg);
        o.offset_ms = *v;
        break;
      case 'l':
        if (!(v = ReadNumber(optarg))) return Bad("--latency-ms", optarg);
        o.latency_ms = *v;
        break;
      case 'j':
        if (!(v = ReadNumber(optarg)) || *v < 0 || *v > kMaxJitterMs) {
          return Bad("--jitter-ms", optarg);
        }
        o.jitter_ms = *v;
        break;
      case 'e': {
        errno = 0;
        char* end = nullptr;
        const unsigned long long n = std::strtoull(optarg, &end, 10);
        if (end == optarg || *end != '\0' || errno != 0 || optarg[0] == '-') {
          return Bad("--seed", optarg);
        }
        o.seed = n;
        break;
      }
      case 's':
        if (std::string_view(optarg) != "A" && std::string_view(optarg) != "V") {
          return Bad("--status", optarg);
        }
        o.status = optarg[0];
        break;
      case 't':
        if (std::string_view(optarg) != "GP" && std::string_view(optarg) != "GN") {
          return Bad("--talker", optarg);
        }
        o.talker = optarg;
        break;
      case 'r':
        o.replay = optarg;
        break;
      case 'n':
        if (!(v = ReadNumber(optarg)) || *v <= 0) return Bad("--seconds", optarg);
        o.seconds = *v;
        break;
      case 'v':
        o.verbose = true;
        break;
      case 'b':
        o.burst_from = optarg;
        break;
      case 'B':
        if (!(v = ReadNumber(optarg)) || *v < 0 || *v >= 1000) return Bad("--start-ms", optarg);
        o.start_ms = *v;
        break;
      case 'd':
        // From the slowest line speed in use to beyond any UART a receiver has.
        if (!(v = ReadNumber(optarg)) || *v != static_cast<int>(*v) || *v < 300 || *v > 4e6) {
          return Bad("--baud", optarg);
        }
        o.baud = static_cast<int>(*v);
        break;
      case 'k':
        if ((o.only = ParseKinds(optarg)).empty()) return Bad("--only", optarg);
        break;
      case 'R': {
        const auto named = [](int rate) { return std::to_string(rate) == optarg; };
        const int* rate = std::find_if(std::begin(kRates), std::end(kRates), named);
        if (rate == std::end(kRates)) return NotOneOf("--rate-hz", optarg, "1, 5, 10, 20, 25");
        o.rate_hz = *rate;
        break;
      }
      case 'P': {
        const std::optional<Pacing> pacing = PacingFromName(optarg);
        if (!pacing) return NotOneOf("--pacing", optarg, "bytes8, uart14, usb");
        o.pacing = *pacing;
        break;
      }
      case 'h':
        o.help = true;
        return o;
      case 'V':
        o.version = true;
        return o;
      default:
        return Refuse("see --help");
    }
  }
  if (optind < argc) return Bad("argument", argv[optind]);
  if (const Status together = CheckTogether(o); !together) return together.error();
  return o;
}

}  // namespace gpsclock
