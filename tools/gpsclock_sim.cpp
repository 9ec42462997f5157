// gpsclock-sim: a simulated GPS receiver. It makes a pseudo-terminal, links it as COMn in
// the ports folder and sends RMC, GGA, GSA and GSV sentences once a second (or up to 25
// times), paced as at 9600 baud, as a receiver whose clock runs a chosen offset ahead of this
// machine's; or it replays an NMEA log, or sends a real receiver's log again second by second
// as if now. Whatever it sends reaches the reader as a chosen kind of port hands it over.
// Plain POSIX: no Qt. Its parts are in the simulator's library: the options (sim_options),
// the fixes (sim_fix), the log's bursts (log_burst) and the paced terminal (paced_terminal);
// the link with its owner record is serial/pty_owner's.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/process_rights.h"
#include "common/say.h"
#include "nmea/sentence_text.h"
#include "serial/com_names.h"
#include "serial/pty_owner.h"
#include "tools/log_burst.h"
#include "tools/paced_terminal.h"
#include "tools/sim_fix.h"
#include "tools/sim_options.h"

namespace gpsclock {
namespace {

constexpr Duration kSecond = std::chrono::seconds{1};
constexpr Duration kMs = std::chrono::milliseconds{1};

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
    "  --only KINDS      send only these kinds of the log, or of its own fixes (RMC among\n"
    "                    them), e.g. RMC,GGA,GSA,GSV\n"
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

int Replay(PacedTerminal& term, const std::string& log, const SimOptions& o) {
  constexpr std::size_t kChunk = 96;  // about 100 ms of the line
  const RealtimeInstant start = RealtimeNow() + 5 * kMs;
  const std::optional<RealtimeInstant> end =
      o.seconds ? std::optional<RealtimeInstant>(
                      start + Duration{static_cast<Duration::rep>(*o.seconds * 1e9)})
                : std::nullopt;
  RealtimeInstant at = start;
  for (std::size_t i = 0; i < log.size(); i += kChunk) {
    const std::string_view chunk = std::string_view(log).substr(i, kChunk);
    if (end && at + static_cast<Duration::rep>(chunk.size()) * term.ByteTime() > *end) break;
    term.DropStale();
    std::optional<RealtimeInstant> next = term.SendPaced(chunk, at);
    if (!next) break;
    at = *next;
  }
  return 0;
}

int Simulate(PacedTerminal& term, const SimOptions& o) {
  // The RMC of the fix at epoch E (whole hundredths of second S) ends (its LF goes out) at
  // E - X + L on this clock.
  const int rate = o.RateHz();
  const Duration period = kSecond / rate;
  const Duration shift{static_cast<Duration::rep>((o.latency_ms - o.offset_ms) * 1e6)};
  auto rmc_end = [shift, period](std::int64_t fix) {
    return RealtimeInstant{fix * period + shift};
  };
  const std::size_t rmc_size = MakeFix(0, 0, o.status, o.talker).rmc.size();
  const Duration lead = static_cast<Duration::rep>(rmc_size - 1) * term.ByteTime();

  const RealtimeInstant now = RealtimeNow() + 5 * kMs;
  std::int64_t fix = (now.time_since_epoch() - shift + lead) / period;
  while (rmc_end(fix) - lead < now) ++fix;

  Jitter jitter(o.jitter_ms, o.seed);
  const long count = o.seconds ? static_cast<long>(*o.seconds * rate + 0.5) : -1;
  for (long sent = 0; count < 0 || sent < count; ++sent, ++fix) {
    const SimFix s = MakeFix(static_cast<std::time_t>(fix / rate),
                             static_cast<int>(fix % rate) * 100 / rate, o.status, o.talker, o.only);
    const Duration late = jitter.Next();
    const RealtimeInstant first =
        rmc_end(fix) + late - static_cast<Duration::rep>(s.rmc.size() - 1) * term.ByteTime();
    if (!term.WaitUntil(first - 20 * kMs)) break;
    term.DropStale();
    std::optional<RealtimeInstant> after = term.SendPaced(s.rmc, first);
    if (!after) break;
    if (o.verbose && o.jitter_ms > 0) {
      std::printf("sent %.*s jitter %.3f ms\n", static_cast<int>(s.rmc.size() - 2), s.rmc.c_str(),
                  ToMs(late));
      std::fflush(stdout);
    } else if (o.verbose) {
      std::printf("sent %.*s\n", static_cast<int>(s.rmc.size() - 2), s.rmc.c_str());
      std::fflush(stdout);
    }
    if (!term.SendLines(s.rest, *after)) break;
  }
  return 0;
}

// Each second S the next burst of the log, rewritten to S, starting B ms after S. A burst
// that the line speed cannot carry within its second delays the next to the first second
// after it ends, so a burst always carries the second it goes out in.
int BurstFrom(PacedTerminal& term, const std::vector<LogBurst>& bursts, const SimOptions& o) {
  const Duration start{static_cast<Duration::rep>(o.start_ms * 1e6)};
  const RealtimeInstant now = RealtimeNow() + 5 * kMs;
  std::time_t second = static_cast<std::time_t>((now.time_since_epoch() - start) / kSecond) + 1;
  const long count = o.seconds ? static_cast<long>(*o.seconds + 0.5) : -1;
  bool warned = false;
  for (long sent = 0; count < 0 || sent < count; ++sent) {
    const std::string text =
        BurstText(bursts[static_cast<std::size_t>(sent) % bursts.size()], second);
    const RealtimeInstant first{std::chrono::seconds{second} + start};
    if (!term.WaitUntil(first - 20 * kMs)) break;
    const std::optional<RealtimeInstant> after = term.SendLines(text, first);
    if (!after) break;
    if (o.verbose) {
      std::printf("sent %zu bytes for second %lld\n", text.size(), static_cast<long long>(second));
      std::fflush(stdout);
    }
    const std::time_t next =
        static_cast<std::time_t>((after->time_since_epoch() - start) / kSecond) + 1;
    if (next > second + 1 && !warned) {
      warned = true;
      Say("a burst of " + std::to_string(text.size()) + " bytes takes more than a second at " +
          std::to_string(o.baud) +
          " baud; later seconds are skipped (try a higher --baud, or --only)");
    }
    second = std::max(second + 1, next);
  }
  return 0;
}

// COMn made a link to the terminal, and taken away when this goes (only while it is still
// the simulator's).
class PortLink {
 public:
  explicit PortLink(const std::string& pty) : pty_(pty) {}
  ~PortLink() {
    if (!link_.empty()) UnlinkPty(link_, pty_);
  }
  PortLink(const PortLink&) = delete;
  PortLink& operator=(const PortLink&) = delete;

  // 0 when made, with its owner record; else the exit status after printing why.
  int Make(int port) {
    const Result<ComLink> made = LinkPtyAsCom(port, pty_, ExistingLink::kKeepUnlessLeft);
    if (!made) {
      if (made.error().IsErrno(EEXIST)) {
        Say(*ComLinkPath(port) +
            " already exists (it may be your receiver): choose another --port");
        return 2;
      }
      Say(made.error().message);
      return 1;
    }
    link_ = made->path;
    if (made->left_by) {
      Say(link_ + " was left by process " + std::to_string(*made->left_by) +
          ", which is gone: made anew");
    }
    return 0;
  }

 private:
  std::string pty_;
  std::string link_;  // once made
};

int Run(int argc, char** argv) {
  SetSayName("gpsclock-sim");
  // A receiver needs no capability. Holding none also lets a window of the same user, which
  // drops every capability it was started with, read this process's descriptors to see that
  // it still holds the terminal its link names (root's simulator otherwise hides them).
  if (!DropProcessRights().Safe()) {
    Say("could not drop the capabilities it was started with");
  }
  const Result<SimOptions> o = ReadSimOptions(argc, argv);
  if (!o) {
    Say(o.error().message);
    return 2;
  }
  if (o->help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (o->version) {
    std::fputs("gpsclock-sim " GPSCLOCK_VERSION "\n", stdout);
    return 0;
  }
  std::string log;
  if (!o->replay.empty()) {
    std::ifstream in(o->replay, std::ios::binary);
    if (!in) {
      Say("cannot read " + o->replay);
      return 2;
    }
    log = WithCrLf(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  std::vector<LogBurst> bursts;
  if (!o->burst_from.empty()) {
    std::ifstream in(o->burst_from, std::ios::binary);
    if (in) bursts = SplitIntoBursts(std::string(std::istreambuf_iterator<char>(in), {}), o->only);
    if (bursts.empty()) {
      Say("no sentences to send in " + o->burst_from);
      return 2;
    }
  }

  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  ::sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  PacedTerminal term(g_stop);
  term.SetLine(o->baud, o->pacing);
  if (std::string failed = term.Make(); !failed.empty()) {
    Say("pseudo-terminal: " + failed);
    return 1;
  }
  PortLink link(term.Device());
  if (int status = link.Make(o->port); status != 0) return status;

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
