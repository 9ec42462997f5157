// gpsclock-sim: a simulated GPS receiver. It makes a pseudo-terminal, links it as COMn in
// the ports folder and sends RMC, GGA, GSA and GSV sentences once a second (or up to 25
// times), paced as at 9600 baud, as a receiver whose clock runs a chosen offset ahead of this
// machine's; or it replays an NMEA log, or sends a real receiver's log again second by second
// as if now. Whatever it sends reaches the reader as a chosen kind of port hands it over.
// Plain POSIX: no Qt.
#include <fcntl.h>
#include <getopt.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/process_rights.h"
#include "nmea/sentence_text.h"
#include "serial/com_names.h"
#include "serial/pseudo_terminal.h"
#include "serial/pty_owner.h"
#include "tools/line_pacing.h"
#include "tools/log_burst.h"

namespace gpsclock {
namespace {

using Nanos = std::int64_t;
constexpr Nanos kNanosPerMs = 1'000'000;
constexpr Nanos kNanosPerSecond = 1'000'000'000;
// The line's character: one start bit, 8 data bits, one stop bit.
constexpr int kBitsPerByte = 10;
// A quarter of a second of the line still waiting before a sentence means no one is
// reading (a live reader takes what arrived every few tens of milliseconds): it is dropped,
// as a serial port no one has open drops it, so that a reader who opens later starts with
// the present, not with old sentences.
constexpr int kStaleBytes = 256;
// A second's sentences take about 420 ms of the line at 9600 baud; a further delay past half
// a second would push them into the next second's RMC. The room left between one fix's
// sentences and the next fix bounds it further (at more fixes a second, or a slower line).
constexpr double kMaxJitterMs = 500;
// Fixes a second: each divides the second into fix epochs whose time field has whole
// hundredths.
constexpr int kRates[] = {1, 5, 10, 20, 25};

constexpr const char* kUsage =
    "usage: gpsclock-sim [options]\n"
    "A simulated GPS receiver on a pseudo-terminal, linked as COMn in the ports folder\n"
    "($XDG_CONFIG_HOME/GPS/ports, default ~/.config/GPS/ports). Sends RMC, GGA, GSA and three\n"
    "GSV sentences once a second (or --rate-hz times), paced as at 9600 baud (--baud), or\n"
    "replays an NMEA log.\n"
    "\n"
    "  --port N          link the terminal as COMN (1-256, default 5); refuses when COMN\n"
    "                    already exists there\n"
    "  --offset-ms X     the receiver's clock runs X ms ahead of this machine's (default 0)\n"
    "  --latency-ms L    the RMC stamped with second S ends (its LF) when this machine's\n"
    "                    clock reads S - X + L ms (default 100)\n"
    "  --jitter-ms J     each fix's RMC ends a further random 0..J ms late, uniform\n"
    "                    (0-500, default 0; less at more fixes a second)\n"
    "  --seed N          seeds the random delays of --jitter-ms (default 1)\n"
    "  --status A|V      the RMC status field (default A)\n"
    "  --talker GP|GN    the talker of RMC, GGA and GSA (default GP)\n"
    "  --replay FILE     send the log FILE instead, once (an LF without CR becomes CR LF)\n"
    "  --burst-from LOG  send instead, each second, the next second's burst of the receiver\n"
    "                    log LOG, its times and dates made the current ones (from the\n"
    "                    start again after the last)\n"
    "  --start-ms B      each burst starts B ms after the second (default 0)\n"
    "  --rate-hz N       N fixes a second, 1, 5, 10, 20 or 25 (default 1): each a full set\n"
    "                    of sentences, their times with hundredths (hhmmss.ss), the RMC of\n"
    "                    the fix at epoch E ending at E - X + L; refused when a fix does\n"
    "                    not fit between fixes at --baud, and with --replay or --burst-from\n"
    "  --baud N          the line speed everything is paced at (default 9600; the terminal\n"
    "                    itself has none)\n"
    "  --pacing MODEL    how the port hands the bytes over: bytes8 (8 bytes at a time, the\n"
    "                    default), uart14 (a 16550 FIFO with trigger 14: 14 bytes at a time\n"
    "                    across sentence ends, the rest after 4 character times of quiet)\n"
    "                    or usb (USB-CDC: once each 1 ms frame what arrived, at most 64)\n"
    "  --only KINDS      send only these kinds of the log, e.g. RMC,GGA,GSA,GSV\n"
    "  --seconds N       stop after N seconds\n"
    "  --verbose         print a line for each RMC sent (with its further delay under\n"
    "                    --jitter-ms)\n"
    "  --help            this text\n"
    "  --version         the program's version\n"
    "It prints the terminal's device and the COM name it made, and removes that link when\n"
    "it ends (also on SIGINT, SIGTERM and SIGHUP). Beside the link, COMN.owner records its\n"
    "process and terminal, so that a link left by a simulator that was killed is made anew.\n";

volatile std::sig_atomic_t g_stop = 0;
void OnStopSignal(int) { g_stop = 1; }

struct Options {
  int port = 5;
  double offset_ms = 0;
  double latency_ms = 100;
  double jitter_ms = 0;
  std::uint64_t seed = 1;
  char status = 'A';
  std::string talker = "GP";
  std::string replay;
  std::optional<double> seconds;
  bool verbose = false;
  std::string burst_from;
  double start_ms = 0;
  int baud = 9600;
  std::optional<int> rate_hz;  // set: given on the command line
  Pacing pacing = Pacing::kBytes8;
  std::set<std::string> only;  // empty: every kind
  bool version = false;
};

std::optional<double> ReadNumber(const char* text) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0 || v != v) return std::nullopt;
  return v;
}

// The options, or nothing after printing why to stderr.
std::optional<Options> ParseOptions(int argc, char** argv, bool& help) {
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
  Options o;
  auto bad = [](const char* what, const char* value) {
    std::fprintf(stderr, "gpsclock-sim: bad %s '%s' (see --help)\n", what, value);
    return std::nullopt;
  };
  auto not_one_of = [](const char* what, const char* value, const char* choices) {
    std::fprintf(stderr, "gpsclock-sim: bad %s '%s': it is one of %s\n", what, value, choices);
    return std::nullopt;
  };
  for (int c; (c = ::getopt_long(argc, argv, "", kLong, nullptr)) != -1;) {
    std::optional<double> v;
    switch (c) {
      case 'p': {
        std::optional<int> n = ComNumberFromText(optarg);
        if (!n) return bad("--port", optarg);
        o.port = *n;
        break;
      }
      case 'o':
        if (!(v = ReadNumber(optarg))) return bad("--offset-ms", optarg);
        o.offset_ms = *v;
        break;
      case 'l':
        if (!(v = ReadNumber(optarg))) return bad("--latency-ms", optarg);
        o.latency_ms = *v;
        break;
      case 'j':
        if (!(v = ReadNumber(optarg)) || *v < 0 || *v > kMaxJitterMs) {
          return bad("--jitter-ms", optarg);
        }
        o.jitter_ms = *v;
        break;
      case 'e': {
        errno = 0;
        char* end = nullptr;
        const unsigned long long n = std::strtoull(optarg, &end, 10);
        if (end == optarg || *end != '\0' || errno != 0 || optarg[0] == '-') {
          return bad("--seed", optarg);
        }
        o.seed = n;
        break;
      }
      case 's':
        if (std::string_view(optarg) != "A" && std::string_view(optarg) != "V") {
          return bad("--status", optarg);
        }
        o.status = optarg[0];
        break;
      case 't':
        if (std::string_view(optarg) != "GP" && std::string_view(optarg) != "GN") {
          return bad("--talker", optarg);
        }
        o.talker = optarg;
        break;
      case 'r':
        o.replay = optarg;
        break;
      case 'n':
        if (!(v = ReadNumber(optarg)) || *v <= 0) return bad("--seconds", optarg);
        o.seconds = *v;
        break;
      case 'v':
        o.verbose = true;
        break;
      case 'b':
        o.burst_from = optarg;
        break;
      case 'B':
        if (!(v = ReadNumber(optarg)) || *v < 0 || *v >= 1000) return bad("--start-ms", optarg);
        o.start_ms = *v;
        break;
      case 'd':
        // From the slowest line speed in use to beyond any UART a receiver has.
        if (!(v = ReadNumber(optarg)) || *v != static_cast<int>(*v) || *v < 300 || *v > 4e6) {
          return bad("--baud", optarg);
        }
        o.baud = static_cast<int>(*v);
        break;
      case 'k':
        if ((o.only = ParseKinds(optarg)).empty()) return bad("--only", optarg);
        break;
      case 'R': {
        const auto named = [](int rate) { return std::to_string(rate) == optarg; };
        const int* rate = std::find_if(std::begin(kRates), std::end(kRates), named);
        if (rate == std::end(kRates)) return not_one_of("--rate-hz", optarg, "1, 5, 10, 20, 25");
        o.rate_hz = *rate;
        break;
      }
      case 'P': {
        const std::optional<Pacing> pacing = PacingFromName(optarg);
        if (!pacing) return not_one_of("--pacing", optarg, "bytes8, uart14, usb");
        o.pacing = *pacing;
        break;
      }
      case 'h':
        help = true;
        return o;
      case 'V':
        o.version = true;
        return o;
      default:
        std::fprintf(stderr, "gpsclock-sim: see --help\n");
        return std::nullopt;
    }
  }
  if (optind < argc) return bad("argument", argv[optind]);
  return o;
}

Nanos Now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return Nanos{ts.tv_sec} * kNanosPerSecond + ts.tv_nsec;
}

// Sleeps until this machine's clock reads `at`; false when a stop signal came.
bool SleepUntil(Nanos at) {
  const timespec ts{static_cast<time_t>(at / kNanosPerSecond),
                    static_cast<long>(at % kNanosPerSecond)};
  while (!g_stop) {
    const int rc = ::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &ts, nullptr);
    if (rc == 0) return !g_stop;
    if (rc != EINTR) return false;
  }
  return false;
}

// A sentence as this receiver sends it: checksum, then CR LF.
std::string WithChecksum(const std::string& body) { return SentenceWithChecksum(body) + "\r\n"; }

// The sentences of one fix, RMC first, for a receiver whose clock reads UTC second `second`
// and `hundredths` of the next.
struct Fix {
  std::string rmc;
  std::string rest;  // GGA, GSA and three GSV
};

Fix MakeFix(std::time_t second, int hundredths, const Options& o) {
  std::tm utc{};
  ::gmtime_r(&second, &utc);
  char hms[40];
  char dmy[40];
  std::snprintf(hms, sizeof hms, "%02d%02d%02d.%02d", utc.tm_hour, utc.tm_min, utc.tm_sec,
                hundredths);
  std::snprintf(dmy, sizeof dmy, "%02d%02d%02d", utc.tm_mday, utc.tm_mon + 1, utc.tm_year % 100);
  const std::string position = "4548.2000,N,00911.7000,E";
  const bool fix = o.status == 'A';
  Fix s;
  s.rmc = WithChecksum(o.talker + "RMC," + hms + "," + o.status + "," + position + ",000.0,000.0," +
                       dmy + ",002.4,E");
  s.rest = WithChecksum(o.talker + "GGA," + hms + "," + position + (fix ? ",1,08" : ",0,00") +
                        ",0.9,120.0,M,47.0,M,,");
  s.rest += WithChecksum(o.talker + "GSA,A," + (fix ? "3" : "1") +
                         ",04,05,09,12,24,25,29,31,,,,,1.8,0.9,1.5");
  s.rest += WithChecksum("GPGSV,3,1,12,04,40,083,46,05,21,245,41,09,66,158,44,12,12,310,37");
  s.rest += WithChecksum("GPGSV,3,2,12,24,33,052,43,25,48,203,45,29,17,120,39,31,58,285,47");
  s.rest += WithChecksum("GPGSV,3,3,12,02,05,010,,14,03,190,,20,08,330,,26,02,075,");
  return s;
}

// The pseudo-terminal: the master this program writes, and a slave it keeps open itself so
// that writes neither fail nor block while no reader has the port open.
class Terminal {
 public:
  ~Terminal() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }

  // The reason, or empty once the terminal is made.
  std::string Make() {
    Result<PtyEnds> ends = OpenPty({.nonblocking_master = true});
    if (!ends) return ends.error().message;
    master_ = ends->master;
    device_ = ends->slave_path;
    slave_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0) return Fail("open slave");
    termios tio{};
    if (::tcgetattr(slave_, &tio) != 0) return Fail("tcgetattr");
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    if (::tcsetattr(slave_, TCSANOW, &tio) != 0) return Fail("tcsetattr");
    return {};
  }

  const std::string& Device() const { return device_; }

  // The line speed and the port's way of handing its bytes over; what counts as stale is a
  // quarter second of the line.
  void SetLine(int baud, Pacing pacing) {
    pacer_ = LinePacer(pacing, kBitsPerByte * kNanosPerSecond / baud);
    stale_bytes_ = std::max(kStaleBytes, baud / 40);
  }

  Nanos ByteNanos() const { return pacer_.ByteNanos(); }

  void DropStale() {
    int waiting = 0;
    if (::ioctl(slave_, TIOCINQ, &waiting) == 0 && waiting > stale_bytes_) {
      ::tcflush(slave_, TCIFLUSH);
    }
  }

  // Hands over what the port still holds, then gives a reader a moment to take the last
  // bytes: closing the master hangs the line up, and a hung-up terminal drops what still
  // waits.
  void Drain() {
    if (!WaitUntil(std::numeric_limits<Nanos>::max())) return;
    constexpr int kDrainPolls = 50;  // up to half a second, in steps of 10 ms
    // The last write reaches the slave's queue a moment later, not at once.
    SleepUntil(Now() + 20 * kNanosPerMs);
    for (int i = 0; i < kDrainPolls && !g_stop; ++i) {
      int waiting = 0;
      if (::ioctl(slave_, TIOCINQ, &waiting) != 0 || waiting == 0) return;
      SleepUntil(Now() + 10 * kNanosPerMs);
    }
  }

  // Never blocks: what the terminal cannot take now is dropped, as on a line no one reads.
  void Write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(master_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return;
      }
    }
  }

  // Sends `bytes` on the line with the first arriving at `first_at` (or once the line is
  // free) and each next one a byte-time later, each group the port makes written at its
  // moment. The time after the last byte, or nothing when a stop signal came.
  std::optional<Nanos> SendPaced(std::string_view bytes, Nanos first_at) {
    std::vector<Handover> groups;
    const Nanos free = pacer_.Add(bytes, first_at, groups);
    if (!HandOver(groups)) return std::nullopt;
    return free;
  }

  // Sleeps until `at`, meanwhile writing what the port lets go by then with no further byte
  // on the line (the rest of a FIFO, a last frame); false when a stop signal came.
  bool WaitUntil(Nanos at) {
    std::vector<Handover> groups;
    pacer_.Flush(at, groups);
    if (!HandOver(groups)) return false;
    return at == std::numeric_limits<Nanos>::max() || SleepUntil(at);
  }

 private:
  bool HandOver(const std::vector<Handover>& groups) {
    for (const Handover& group : groups) {
      if (!SleepUntil(group.at)) return false;
      Write(group.bytes);
    }
    return true;
  }

  std::string Fail(const char* call) {
    const int err = errno;
    return std::string(call) + ": " + std::strerror(err);
  }

  int master_ = -1;
  int slave_ = -1;
  std::string device_;
  LinePacer pacer_{Pacing::kBytes8, kBitsPerByte* kNanosPerSecond / 9600};
  int stale_bytes_ = kStaleBytes;
};

// The link COMn -> the terminal; removed when it goes, and only while it is still ours.
class PortLink {
 public:
  PortLink(std::string link, std::string target)
      : link_(std::move(link)), target_(std::move(target)) {}
  ~PortLink() {
    if (!made_) return;
    std::error_code ec;
    if (std::filesystem::read_symlink(link_, ec) == target_ && !ec) {
      std::filesystem::remove(link_, ec);
      std::filesystem::remove(OwnerRecordPath(link_), ec);
    }
  }
  // 0 when made, with its owner record; else the exit status after printing why.
  int Make() {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(link_).parent_path(), ec);
    bool made = ::symlink(target_.c_str(), link_.c_str()) == 0;
    int err = errno;
    if (!made && err == EEXIST && ReclaimStale()) {
      made = ::symlink(target_.c_str(), link_.c_str()) == 0;
      err = errno;
    }
    if (made) {
      made_ = true;
      Result<PtyOwner> record = OwnRecord(target_);
      const Status written = record ? WriteOwnerRecord(link_, *record) : Status(record.error());
      if (!written) {
        std::fprintf(stderr, "gpsclock-sim: %s\n", written.error().message.c_str());
        return 1;
      }
      return 0;
    }
    if (err == EEXIST) {
      std::fprintf(stderr,
                   "gpsclock-sim: %s already exists (it may be your receiver): choose another "
                   "--port\n",
                   link_.c_str());
      return 2;
    }
    std::fprintf(stderr, "gpsclock-sim: cannot make %s: %s\n", link_.c_str(), std::strerror(err));
    return 1;
  }

 private:
  // The link is one a simulator made and left when it was killed: its owner record names a
  // process that is gone and the terminal the link still names. Only then it goes, with its
  // record; a link without a record may be the user's receiver.
  bool ReclaimStale() const {
    const std::optional<PtyOwner> owner = ReadOwnerRecord(link_);
    if (!owner || OwnerAlive(*owner)) return false;
    std::error_code ec;
    if (std::filesystem::read_symlink(link_, ec) != owner->pty || ec) return false;
    if (::unlink(link_.c_str()) != 0) return false;
    std::filesystem::remove(OwnerRecordPath(link_), ec);
    std::fprintf(stderr, "gpsclock-sim: %s was left by process %d, which is gone: made anew\n",
                 link_.c_str(), static_cast<int>(owner->pid));
    return true;
  }

  std::string link_;
  std::string target_;
  bool made_ = false;
};

int Replay(Terminal& term, const std::string& log, const Options& o) {
  constexpr std::size_t kChunk = 96;  // about 100 ms of the line
  const Nanos start = Now() + 5 * kNanosPerMs;
  const std::optional<Nanos> end =
      o.seconds ? std::optional<Nanos>(start + static_cast<Nanos>(*o.seconds * 1e9)) : std::nullopt;
  Nanos at = start;
  for (std::size_t i = 0; i < log.size(); i += kChunk) {
    const std::string_view chunk = std::string_view(log).substr(i, kChunk);
    if (end && at + static_cast<Nanos>(chunk.size()) * term.ByteNanos() > *end) break;
    term.DropStale();
    std::optional<Nanos> next = term.SendPaced(chunk, at);
    if (!next) break;
    at = *next;
  }
  return 0;
}

// The further delay of each second's RMC under --jitter-ms: uniform on [0, J) ms, the same
// sequence for the same --seed on every machine (the 53 high bits of the 64-bit Mersenne
// twister, rather than a library distribution whose algorithm is the library's choice).
class Jitter {
 public:
  Jitter(double jitter_ms, std::uint64_t seed) : jitter_ms_(jitter_ms), rng_(seed) {}
  Nanos Next() {
    if (jitter_ms_ <= 0) return 0;
    const double unit = static_cast<double>(rng_() >> 11) * 0x1.0p-53;
    return static_cast<Nanos>(unit * jitter_ms_ * 1e6);
  }

 private:
  double jitter_ms_;
  std::mt19937_64 rng_;
};

int RateHz(const Options& o) { return o.rate_hz.value_or(1); }

// Why a fix's sentences, with the further delay of --jitter-ms, do not fit between one fix and
// the next at the line speed; empty when they do.
std::string FixesDoNotFit(const Options& o) {
  const Fix fix = MakeFix(0, 0, o);
  const std::size_t bytes = fix.rmc.size() + fix.rest.size();
  const double line_ms = static_cast<double>(bytes) * kBitsPerByte * 1e3 / o.baud;
  const double period_ms = 1e3 / RateHz(o);
  if (line_ms + o.jitter_ms <= period_ms) return {};
  char jitter[64] = "";
  if (o.jitter_ms > 0)
    std::snprintf(jitter, sizeof jitter, " and %g ms of --jitter-ms", o.jitter_ms);
  const bool fast_fits = line_ms * o.baud / 115200 + o.jitter_ms <= period_ms;
  char why[320];
  std::snprintf(why, sizeof why,
                "a fix's %zu bytes take %.1f ms of the line at %d baud%s, more than the %.0f ms "
                "between fixes at %d a second: try %s",
                bytes, line_ms, o.baud, jitter, period_ms, RateHz(o),
                o.baud < 115200 && fast_fits
                    ? "--baud 115200"
                    : "a higher --baud, a lower --rate-hz or a smaller --jitter-ms");
  return why;
}

int Simulate(Terminal& term, const Options& o) {
  // The RMC of the fix at epoch E (whole hundredths of second S) ends (its LF goes out) at
  // E - X + L on this clock.
  const int rate = RateHz(o);
  const Nanos period = kNanosPerSecond / rate;
  const Nanos shift = static_cast<Nanos>((o.latency_ms - o.offset_ms) * 1e6);
  auto rmc_end = [shift, period](std::int64_t fix) { return fix * period + shift; };
  const std::size_t rmc_size = MakeFix(0, 0, o).rmc.size();
  const Nanos lead = static_cast<Nanos>(rmc_size - 1) * term.ByteNanos();

  const Nanos now = Now() + 5 * kNanosPerMs;
  std::int64_t fix = (now - shift + lead) / period;
  while (rmc_end(fix) - lead < now) ++fix;

  Jitter jitter(o.jitter_ms, o.seed);
  const long count = o.seconds ? static_cast<long>(*o.seconds * rate + 0.5) : -1;
  for (long sent = 0; count < 0 || sent < count; ++sent, ++fix) {
    const Fix s =
        MakeFix(static_cast<std::time_t>(fix / rate), static_cast<int>(fix % rate) * 100 / rate, o);
    const Nanos late = jitter.Next();
    const Nanos first =
        rmc_end(fix) + late - static_cast<Nanos>(s.rmc.size() - 1) * term.ByteNanos();
    if (!term.WaitUntil(first - 20 * kNanosPerMs)) break;
    term.DropStale();
    std::optional<Nanos> after = term.SendPaced(s.rmc, first);
    if (!after) break;
    if (o.verbose && o.jitter_ms > 0) {
      std::printf("sent %.*s jitter %.3f ms\n", static_cast<int>(s.rmc.size() - 2), s.rmc.c_str(),
                  static_cast<double>(late) / 1e6);
      std::fflush(stdout);
    } else if (o.verbose) {
      std::printf("sent %.*s\n", static_cast<int>(s.rmc.size() - 2), s.rmc.c_str());
      std::fflush(stdout);
    }
    for (std::size_t at = 0; after && at < s.rest.size();) {
      const std::size_t end = s.rest.find('\n', at) + 1;
      term.DropStale();
      after = term.SendPaced(std::string_view(s.rest).substr(at, end - at), *after);
      at = end;
    }
    if (!after) break;
  }
  return 0;
}

// Each second S the next burst of the log, rewritten to S, starting B ms after S. A burst
// that the line speed cannot carry within its second delays the next to the first second
// after it ends, so a burst always carries the second it goes out in.
int BurstFrom(Terminal& term, const std::vector<LogBurst>& bursts, const Options& o) {
  const Nanos start = static_cast<Nanos>(o.start_ms * 1e6);
  const Nanos now = Now() + 5 * kNanosPerMs;
  std::time_t second = static_cast<std::time_t>((now - start) / kNanosPerSecond) + 1;
  const long count = o.seconds ? static_cast<long>(*o.seconds + 0.5) : -1;
  bool warned = false;
  for (long sent = 0; count < 0 || sent < count; ++sent) {
    const std::string text =
        BurstText(bursts[static_cast<std::size_t>(sent) % bursts.size()], second);
    const Nanos first = Nanos{second} * kNanosPerSecond + start;
    if (!term.WaitUntil(first - 20 * kNanosPerMs)) break;
    std::optional<Nanos> after = first;
    for (std::size_t at = 0; after && at < text.size();) {
      const std::size_t end = text.find('\n', at) + 1;
      term.DropStale();
      after = term.SendPaced(std::string_view(text).substr(at, end - at), *after);
      at = end;
    }
    if (!after) break;
    if (o.verbose) {
      std::printf("sent %zu bytes for second %lld\n", text.size(), static_cast<long long>(second));
      std::fflush(stdout);
    }
    const std::time_t next = static_cast<std::time_t>((*after - start) / kNanosPerSecond) + 1;
    if (next > second + 1 && !warned) {
      warned = true;
      std::fprintf(stderr,
                   "gpsclock-sim: a burst of %zu bytes takes more than a second at %d baud; "
                   "later seconds are skipped (try a higher --baud, or --only)\n",
                   text.size(), o.baud);
    }
    second = std::max(second + 1, next);
  }
  return 0;
}

int Run(int argc, char** argv) {
  // A receiver needs no capability. Holding none also lets a window of the same user, which
  // drops every capability it was started with, read this process's descriptors to see that
  // it still holds the terminal its link names (root's simulator otherwise hides them).
  if (!DropProcessRights().Safe()) {
    std::fputs("gpsclock-sim: could not drop the capabilities it was started with\n", stderr);
  }
  bool help = false;
  std::optional<Options> o = ParseOptions(argc, argv, help);
  if (!o) return 2;
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (o->version) {
    std::fputs("gpsclock-sim " GPSCLOCK_VERSION "\n", stdout);
    return 0;
  }
  if (o->rate_hz && (!o->burst_from.empty() || !o->replay.empty())) {
    std::fprintf(stderr,
                 "gpsclock-sim: --rate-hz sets how often it makes its own sentences; a log sent "
                 "with %s brings its own fixes\n",
                 o->burst_from.empty() ? "--replay" : "--burst-from");
    return 2;
  }
  if (o->burst_from.empty() && o->replay.empty()) {
    if (const std::string why = FixesDoNotFit(*o); !why.empty()) {
      std::fprintf(stderr, "gpsclock-sim: %s\n", why.c_str());
      return 2;
    }
  }

  std::string log;
  if (!o->replay.empty()) {
    std::ifstream in(o->replay, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "gpsclock-sim: cannot read %s\n", o->replay.c_str());
      return 2;
    }
    log = WithCrLf(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  std::vector<LogBurst> bursts;
  if (!o->burst_from.empty()) {
    std::ifstream in(o->burst_from, std::ios::binary);
    if (in) bursts = SplitIntoBursts(std::string(std::istreambuf_iterator<char>(in), {}), o->only);
    if (bursts.empty()) {
      std::fprintf(stderr, "gpsclock-sim: no sentences to send in %s\n", o->burst_from.c_str());
      return 2;
    }
  }

  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  ::sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  Terminal term;
  term.SetLine(o->baud, o->pacing);
  if (std::string failed = term.Make(); !failed.empty()) {
    std::fprintf(stderr, "gpsclock-sim: pseudo-terminal: %s\n", failed.c_str());
    return 1;
  }
  PortLink link(*ComLinkPath(o->port), term.Device());
  if (int status = link.Make(); status != 0) return status;

  std::printf("device: %s\nport: COM%d (%s)\n", term.Device().c_str(), o->port,
              ComLinkPath(o->port)->c_str());
  std::fflush(stdout);
  const int status = !o->burst_from.empty() ? BurstFrom(term, bursts, *o)
                     : o->replay.empty()    ? Simulate(term, *o)
                                            : Replay(term, log, *o);
  term.Drain();
  return status;
}

}  // namespace
}  // namespace gpsclock

int main(int argc, char** argv) { return gpsclock::Run(argc, argv); }
