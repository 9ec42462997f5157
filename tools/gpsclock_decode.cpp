// gpsclock-decode: feeds NMEA text (a file or standard input) through the receive cycle and
// the RMC decoder exactly as the window does, and prints one JSON line per RMC sentence the
// cycle takes, of any talker it reads, with every RmcFix field as the decoder left it.
#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "clock/local_clock.h"
#include "nmea/rmc.h"
#include "nmea/sentence_text.h"
#include "receive/receive_cycle.h"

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
    "  -c, --chunk N       bytes per cycle, 1 or more (default 32)\n"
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
  std::cerr << "gpsclock-decode: " << message << " (try --help)\n";
  return kUsageError;
}

// True at the first LF with no CR right before it. An LF at position 0 counts as lone, and testing
// that first keeps at - 1 from wrapping around.
bool HasLoneLf(std::string_view text) {
  for (std::size_t at = text.find('\n'); at != std::string_view::npos;
       at = text.find('\n', at + 1)) {
    if (at == 0 || text[at - 1] != '\r') return true;
  }
  return false;
}

// Every line that begins with "#" emptied, its line end kept, so line numbers still hold.
std::string WithoutComments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t start = 0; start < text.size();) {
    // `end` is one past the LF, so `line` includes its line end; a last line without LF runs to
    // the end of the text, and if it is a comment nothing of it remains.
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(start, end - start);
    if (!line.starts_with('#')) {
      // CR LF is tested before LF because a line ending in CR LF also ends in LF, and testing LF
      // first would lose the CR.
      out.append(line);
    } else if (line.ends_with("\r\n")) {
      out.append("\r\n");
    } else if (line.ends_with('\n')) {
      out.push_back('\n');
    }
    start = end;
  }
  return out;
}

// Counts lines up to stream positions that only grow, as the cycle takes sentences in order.
class LineCounter {
 public:
  // Keeps only a view, so the text must outlive the counter and stay unchanged.
  explicit LineCounter(std::string_view text) : text_(text) {}
  std::uint64_t LineAt(std::uint64_t at) {
    // A position behind the last one starts the count again from the top: slower, but still the
    // right line.
    if (at < counted_to_) {
      counted_to_ = 0;
      line_ = 1;
    }
    const std::string_view span = text_.substr(counted_to_, at - counted_to_);
    line_ += static_cast<std::uint64_t>(std::count(span.begin(), span.end(), '\n'));
    counted_to_ = at;
    return line_;
  }

 private:
  std::string_view text_;
  std::uint64_t counted_to_ = 0;
  std::uint64_t line_ = 1;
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
  // Values from 256 up cannot collide with the letters of the short options.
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
    // By now optind is past a refused long option, so the word before it is the option as the user
    // typed it.
    const std::string_view last = optind > 1 ? argv[optind - 1] : "";
    // getopt_long leaves optopt at 0 for a long name it does not know, and sets it to the option's
    // own value when "--lf=1" gives a value to an option without one; that case is reported below
    // as '--lf' takes no value.
    if (optopt == 0) return "unknown option '" + std::string(last) + "'";
    if (optopt >= kLf ||
        std::string_view("chV").find(static_cast<char>(optopt)) != std::string_view::npos) {
      return "'" + std::string(last.substr(0, last.find('='))) + "' takes no value";
    }
    return "unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'";
  };
  for (;;) {
    // The leading colon makes a missing value come back as ':' instead of '?', which separates the
    // two messages below.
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
      // Help and version end the program at once, so options after them are not looked at, while a
      // bad one before them has already been refused.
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

  std::string input;
  if (file && *file != "-") {
    std::error_code ec;
    // Asked first because on Linux a directory can be opened for reading and fails only at the
    // read. With `ec` passed, a path that does not exist gives false instead of throwing, and the
    // open below then finds the reason.
    const bool directory = std::filesystem::is_directory(*file, ec);
    std::ifstream in;
    // Cleared so that an older error is not reported as the reason; EIO stands in if the failed
    // open sets none.
    errno = 0;
    if (!directory) in.open(*file, std::ios::binary);
    if (!in.is_open()) {
      const int why = directory ? EISDIR : (errno != 0 ? errno : EIO);
      std::cerr << "gpsclock-decode: cannot read '" << *file << "': " << std::strerror(why) << "\n";
      return kUsageError;
    }
    input.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
      std::cerr << "gpsclock-decode: cannot read '" << *file << "'\n";
      return kUsageError;
    }
  } else {
    std::ios::sync_with_stdio(false);
    std::cin >> std::noskipws;
    input.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    if (std::cin.bad()) {
      std::cerr << "gpsclock-decode: cannot read standard input\n";
      return kUsageError;
    }
  }

  // Runs before comments are removed, so emptied comment lines get CR LF too. Without --lf the
  // bytes go through unchanged, and a lone LF on a comment line is enough to bring the hint.
  if (options.lf) {
    input = gpsclock::WithCrLf(input);
  } else if (HasLoneLf(input)) {
    std::cerr << kLoneLfHint;
  }
  if (options.skip_comments) input = WithoutComments(input);

  // One fix is shared: the receiver fills it and print_if_taken reads it, so each report must be
  // printed before the next cycle runs.
  gpsclock::RmcFix fix;
  gpsclock::SystemLocalClock local_clock;
  gpsclock::NoHooks hooks;
  gpsclock::Receiver receiver(fix, local_clock, hooks);

  // `all` and the line counter both point into `input`, which must not change from here on.
  const std::string_view all = input;
  LineCounter lines(all);
  const auto print_if_taken = [&](const gpsclock::CycleReport& report) {
    if (!report.took_rmc) return;
    // The chunks are fed in order without gaps, so the stream position in the report is also an
    // offset into `all`. Emptied comment lines kept their line ends, so the number matches the
    // input file.
    const std::optional<std::uint64_t> line =
        options.sentence_ref ? std::optional(lines.LineAt(report.rmc_at)) : std::nullopt;
    // An indent of -1 puts the whole object on one line, and `replace` substitutes invalid UTF-8
    // where dump would otherwise throw.
    std::cout << FixToJson(fix, line).dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
  };
  // substr shortens the last chunk: 70 bytes at the default 32 go in as 32, 32 and 6.
  for (std::size_t at = 0; at < all.size(); at += options.chunk) {
    print_if_taken(receiver.ReceiveCycle(all.substr(at, options.chunk)));
  }
  // Each cycle takes at most one sentence of each kind: drain what is still complete.
  for (;;) {
    // An empty read adds no bytes and only takes what is already buffered. The loop ends on a
    // cycle that took nothing, not on one without an RMC, since an RMC may still wait after a
    // cycle that took only another kind.
    const gpsclock::CycleReport report = receiver.ReceiveCycle({});
    print_if_taken(report);
    if (!report.TookAnything()) break;
  }
  // Flushed before the stream is tested, so that a write that fails only now, as on a full disk,
  // still gives exit status 1.
  std::cout.flush();
  return std::cout ? 0 : 1;
}
