// gpsclock-decode: feeds NMEA text (a file or standard input) through the receive cycle and
// the RMC decoder exactly as the window does, and prints one JSON line per RMC sentence the
// cycle takes, of any talker it reads, with every RmcFix field as the decoder left it.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clock/local_clock.h"
#include "common/say.h"
#include "nmea/rmc.h"
#include "receive/receive_cycle.h"
#include "receive/rx_buffer.h"

#ifndef GPSCLOCK_VERSION
// Stands in when the build passes no version, so that the string literals joined in the --version
// output still compile.
#define GPSCLOCK_VERSION "unknown"
#endif

namespace {

using gpsclock::RmcFix;
using Json = nlohmann::ordered_json;

// What one 33 ms tick brings at 9600 baud.
constexpr std::size_t kDefaultChunk = 32;
// Exit status for bad options and also for input that cannot be read; a failed write to standard
// output exits with 1 instead.
constexpr int kUsageError = 2;

constexpr std::string_view kUsage =
    "Usage: gpsclock-decode [OPTION]... [FILE]\n"
    "Feeds NMEA text from FILE (or standard input, also for \"-\") to the receive cycle in\n"
    "chunks of N bytes and prints one JSON line per RMC sentence taken (\"$GPRMC\", \"$GNRMC\"\n"
    "and the other talkers read), accepted or rejected, with every field of the fix as decoded.\n"
    "  -c, --chunk N       bytes per cycle, 1 or more (default 32); from a pipe or a device\n"
    "                      each read is a cycle of at most N bytes\n"
    "      --lf            turn each LF not preceded by CR into CR LF first (logs stored with\n"
    "                      LF line ends)\n"
    "      --skip-comments lines that begin with \"#\" (the comments of stored logs, never\n"
    "                      sent by a receiver) are left out, their line ends kept\n"
    "      --sentence-ref  print Line (the input line the sentence starts on) and SentenceHash\n"
    "                      (FNV-1a, 64 bits) in place of Sentence, so the output can be kept\n"
    "                      without the log's text\n"
    "  -h, --help          this text\n"
    "  -V, --version       the program's version\n";

// Goes to standard error, so the JSON lines on standard output stay parseable.
constexpr std::string_view kLoneLfHint =
    "gpsclock-decode: lines ended by LF alone: receivers send CR LF; --lf turns a lone LF into "
    "CR LF\n";

// One char per received byte; bytes 128-255 are Latin-1.
std::string Latin1ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      // A Latin-1 byte equals its code point, so two UTF-8 bytes hold it: the top two bits go in
      // the first, the low six in the second. 0xE9 becomes 0xC3 0xA9.
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

// FNV-1a, 64 bits: a short fingerprint that tells sentences apart without quoting them.
std::string Fnv1a64(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const char c : text) {
    // The cast keeps bytes 128-255 positive; a negative char would be sign-extended and flip the
    // upper 56 bits of the hash too. The XOR comes before the multiplication, which is what makes
    // this FNV-1a, and the product wraps modulo 2^64.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3u;
  }
  // Sixteen hex digits and the terminating NUL; the zero padding keeps every hash the same width.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016" PRIx64, hash);
  return hex;
}

// Where the sentence stands: `line` set prints Line and SentenceHash instead of Sentence.
Json FixToJson(const RmcFix& fix, std::optional<std::uint64_t> line) {
  // An ordered_json keeps insertion order, so the order of these assignments is the order of the
  // keys in the output.
  Json j;
  if (line) {
    j["Line"] = *line;
    j["SentenceHash"] = Fnv1a64(fix.Sentence);
  } else {
    j["Sentence"] = Latin1ToUtf8(fix.Sentence);
  }
  // The received text fields are converted because JSON strings must be UTF-8, while a receiver's
  // line noise can hold any byte.
  j["GpsTime"] = Latin1ToUtf8(fix.GpsTime);
  j["RecWarn"] = fix.RecWarn;
  j["Latitude"] = fix.Latitude;
  j["LatHemisphere"] = Latin1ToUtf8(fix.LatHemisphere);
  j["Longitude"] = fix.Longitude;
  j["LonHemisphere"] = Latin1ToUtf8(fix.LonHemisphere);
  j["Speed"] = fix.Speed;
  j["Course"] = fix.Course;
  j["DateText"] = Latin1ToUtf8(fix.DateText);
  j["MagDec"] = fix.MagDec;
  j["ChecksumOk"] = fix.ChecksumOk;
  return j;
}

// Accepts plain decimal digits only: from_chars takes no leading space or plus sign, "32x" stops
// before the end, and a number too large for size_t sets ec. Zero is refused because the feeding
// loop in main advances by this amount and would never end.
std::optional<std::size_t> ParseChunk(std::string_view text) {
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n == 0) return std::nullopt;
  return n;
}

int UsageError(std::string_view message) {
  gpsclock::Say(std::string(message) + " (try --help)");
  return kUsageError;
}

// What --lf and --skip-comments make of the input, applied as it is read, byte by byte with
// what each needs of the bytes before; and the check for lines ended by LF alone, on the
// lines that are decoded (a stored log's comments may end otherwise than its sentences).
class InputFilter {
 public:
  InputFilter(bool lf, bool skip_comments) : lf_(lf), skip_comments_(skip_comments) {}

  // Appends to `out` what `in`, the next bytes of the input, becomes.
  void Apply(std::string_view in, std::string& out) {
    if (!lf_ && !skip_comments_) {
      for (std::size_t at = in.find('\n'); at != std::string_view::npos && !lone_lf_;
           at = in.find('\n', at + 1)) {
        if (at == 0 ? !kept_cr_ : in[at - 1] != '\r') lone_lf_ = true;
      }
      if (!in.empty()) kept_cr_ = in.back() == '\r';
      out.append(in);
      return;
    }
    for (const char c : in) {
      // --lf: each LF not preceded by CR becomes CR LF, as WithCrLf makes it.
      if (lf_ && c == '\n' && !raw_cr_) Put('\r', out);
      raw_cr_ = c == '\r';
      Put(c, out);
    }
  }
  bool SawLoneLf() const { return lone_lf_; }

 private:
  // --skip-comments: a line that begins with "#" is emptied, its line end kept, so line
  // numbers still hold.
  void Put(char c, std::string& out) {
    if (skip_comments_ && line_start_ && c == '#') in_comment_ = true;
    line_start_ = c == '\n';
    if (in_comment_) {
      if (c == '\n') {
        if (comment_cr_) out.push_back('\r');
        out.push_back('\n');
        in_comment_ = false;
      }
      comment_cr_ = c == '\r';
      return;
    }
    if (c == '\n' && !kept_cr_) lone_lf_ = true;
    kept_cr_ = c == '\r';
    out.push_back(c);
  }

  const bool lf_;
  const bool skip_comments_;
  bool raw_cr_ = false;      // the input's last byte was CR
  bool line_start_ = true;   // the next byte begins a line
  bool in_comment_ = false;  // within a "#" line being left out
  bool comment_cr_ = false;  // that line's last byte so far was CR
  bool kept_cr_ = false;     // the last byte kept was CR
  bool lone_lf_ = false;
};

// Line numbers of positions in the stream fed to the cycle, asked in the order the cycle
// takes sentences. Only the LFs after the oldest position a sentence may still be taken
// from are kept: the receive buffer's bound sets it.
class LineCounter {
 public:
  void Fed(std::string_view chunk) {
    for (std::size_t at = chunk.find('\n'); at != std::string_view::npos;
         at = chunk.find('\n', at + 1)) {
      lfs_.push_back(fed_ + at);
    }
    fed_ += chunk.size();
    const std::uint64_t oldest =
        fed_ > gpsclock::RxBuffer::kMaxSize ? fed_ - gpsclock::RxBuffer::kMaxSize : 0;
    Forget(oldest);
  }
  std::uint64_t LineAt(std::uint64_t at) {
    Forget(at);
    return line_;
  }

 private:
  void Forget(std::uint64_t before) {
    while (!lfs_.empty() && lfs_.front() < before) {
      lfs_.pop_front();
      ++line_;
    }
  }

  std::deque<std::uint64_t> lfs_;
  std::uint64_t fed_ = 0;
  std::uint64_t line_ = 1;
};

// A closed standard descriptor would be handed to the next file opened, and the input
// could then be written to as output. Each one closed is filled with /dev/null open the
// other way, so that using it fails as using a closed one does (EBADF).
void FillClosedStandardDescriptors() {
  for (const int fd : {0, 1, 2}) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    }
  }
}

// Reads up to `size` bytes, waiting when the descriptor was left non-blocking: the count,
// 0 at the end, -1 with errno on a failure.
ssize_t ReadSome(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    pollfd wait{fd, POLLIN, 0};
    ::poll(&wait, 1, -1);
  }
}

// Whether a read of `fd` would wait now.
bool NothingWaiting(int fd) {
  pollfd probe{fd, POLLIN, 0};
  return ::poll(&probe, 1, 0) == 0;
}

// Decoding only, as NoHooks, and each RMC taken handed to `taken`.
class PrintingHooks final : public gpsclock::NoHooks {
 public:
  using Taken = std::function<void(const gpsclock::RmcFix&, std::uint64_t)>;
  explicit PrintingHooks(Taken taken) : taken_(std::move(taken)) {}
  void RmcTaken(const gpsclock::RmcFix& fix, std::uint64_t rmc_at) override { taken_(fix, rmc_at); }

 private:
  Taken taken_;
};

struct Options {
  std::size_t chunk = kDefaultChunk;
  bool lf = false;
  bool sentence_ref = false;
  bool skip_comments = false;
  // Unset means standard input, as "-" does.
  std::optional<std::string> file;
};

}  // namespace

int main(int argc, char** argv) {
  gpsclock::SetSayName("gpsclock-decode");
  enum : int { kLf = 256, kSentenceRef, kSkipComments };
  static const option kLongOptions[] = {{"chunk", required_argument, nullptr, 'c'},
                                        {"lf", no_argument, nullptr, kLf},
                                        {"sentence-ref", no_argument, nullptr, kSentenceRef},
                                        {"skip-comments", no_argument, nullptr, kSkipComments},
                                        {"help", no_argument, nullptr, 'h'},
                                        {"version", no_argument, nullptr, 'V'},
                                        {nullptr, 0, nullptr, 0}};
  Options options;
  opterr = 0;  // one line of our own instead of getopt's
  // Why getopt stopped at an option. Its own short options never stop it (a missing value is
  // ':'), so a known letter or a long-only value means a long option given a value.
  const auto refusal = [&]() -> std::string {
    const std::string_view last = optind > 1 ? argv[optind - 1] : "";
    if (optopt == 0) return "unknown option '" + std::string(last) + "'";
    if (optopt >= kLf ||
        std::string_view("chV").find(static_cast<char>(optopt)) != std::string_view::npos) {
      return "'" + std::string(last.substr(0, last.find('='))) + "' takes no value";
    }
    return "unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'";
  };
  for (;;) {
    const int opt = getopt_long(argc, argv, ":c:hV", kLongOptions, nullptr);
    if (opt == -1) break;
    switch (opt) {
      case 'c': {
        const std::optional<std::size_t> n = ParseChunk(optarg);
        if (!n) {
          return UsageError("--chunk needs a whole number of 1 or more, not '" +
                            std::string(optarg) + "'");
        }
        options.chunk = *n;
        break;
      }
      case kLf:
        options.lf = true;
        break;
      case kSentenceRef:
        options.sentence_ref = true;
        break;
      case kSkipComments:
        options.skip_comments = true;
        break;
      case 'h':
        std::cout << kUsage;
        return 0;
      case 'V':
        std::cout << "gpsclock-decode " GPSCLOCK_VERSION "\n";
        return 0;
      case ':':
        return UsageError(std::string(argv[optind - 1]) + " needs a value");
      default:
        return UsageError(refusal());
    }
  }
  if (argc - optind > 1) return UsageError("more than one file given");
  if (argc - optind == 1) options.file = argv[optind];
  const std::optional<std::string>& file = options.file;

  FillClosedStandardDescriptors();
  const bool from_file = file && *file != "-";
  const std::string input_name = from_file ? "'" + *file + "'" : "standard input";
  int fd = 0;
  if (from_file) {
    // O_NONBLOCK only for the open: a terminal without carrier would hold it. Reads wait.
    fd = ::open(file->c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      gpsclock::Say("cannot read " + input_name + ": " + std::strerror(errno));
      return kUsageError;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  // Closed on every way out: the fuzz build runs this main many times in one process.
  const struct InputCloser {
    int fd;
    ~InputCloser() {
      if (fd > 0) ::close(fd);
    }
  } closer{from_file ? fd : -1};
  struct stat st {};
  // A stored file is cut into chunks of N bytes of the stream, the same whatever the
  // reads bring; a pipe or a device is decoded read by read, as the window reads a port.
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);

  InputFilter filter(options.lf, options.skip_comments);
  LineCounter lines;
  bool hinted = false;

  // Prints each RMC sentence the cycle takes, as it takes it: a reader following a live
  // receiver sees each record as its sentence ends, and a cycle that takes several prints
  // them all, in order.
  PrintingHooks hooks([&](const gpsclock::RmcFix& taken, std::uint64_t rmc_at) {
    const std::optional<std::uint64_t> line =
        options.sentence_ref ? std::optional(lines.LineAt(rmc_at)) : std::nullopt;
    std::cout << FixToJson(taken, line).dump(-1, ' ', false, Json::error_handler_t::replace)
              << '\n';
    std::cout.flush();
  });
  gpsclock::RmcFix fix;
  gpsclock::SystemLocalClock local_clock;
  gpsclock::Receiver receiver(fix, local_clock, hooks);

  // False when the output is gone.
  const auto cycle = [&](std::string_view chunk) {
    if (options.sentence_ref) lines.Fed(chunk);
    receiver.ReceiveCycle(chunk);
    return static_cast<bool>(std::cout);
  };
  // Each cycle takes at most one sentence of each other kind: cycles with no new text take
  // what is still complete, as the window's ticks do while the port is quiet.
  const auto drain = [&] {
    for (;;) {
      const gpsclock::CycleReport report = receiver.ReceiveCycle({});
      if (!std::cout) return false;
      if (!report.TookAnything()) return true;
    }
  };
  const auto write_failed = [] {
    const int why = errno;
    gpsclock::Say(std::string("cannot write standard output: ") +
                  (why != 0 ? std::strerror(why) : "write failed"));
    return 1;
  };

  // From a file, reads of this size, cut into chunks; otherwise each read is one chunk.
  constexpr std::size_t kFileRead = 65536;
  std::vector<char> buffer(regular ? kFileRead : options.chunk);
  std::string text;  // the read bytes as --lf and --skip-comments leave them
  std::size_t fed = 0;
  for (;;) {
    if (!regular && NothingWaiting(fd) && !drain()) return write_failed();
    errno = 0;
    const ssize_t n = ReadSome(fd, buffer.data(), buffer.size());
    if (n < 0) {
      gpsclock::Say("cannot read " + input_name + ": " + std::strerror(errno));
      return kUsageError;
    }
    if (n == 0) break;
    filter.Apply(std::string_view(buffer.data(), static_cast<std::size_t>(n)), text);
    if (!options.lf && !hinted && filter.SawLoneLf()) {
      std::cerr << kLoneLfHint;
      hinted = true;
    }
    // From a file, whole chunks only; the rest waits for the next read. --lf may make a
    // read longer than N: it is cut at N as well.
    for (; text.size() - fed >= options.chunk || (!regular && fed < text.size());
         fed += std::min(options.chunk, text.size() - fed)) {
      if (!cycle(std::string_view(text).substr(fed, options.chunk))) return write_failed();
    }
    text.erase(0, fed);
    fed = 0;
  }
  if (!text.empty() && !cycle(text)) return write_failed();
  if (!drain()) return write_failed();
  std::cout.flush();
  if (!std::cout) return write_failed();
  return 0;
}
