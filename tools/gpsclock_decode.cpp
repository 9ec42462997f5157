// gpsclock-decode: feeds NMEA text (a file or standard input) through the receive cycle and
// the RMC decoder exactly as the window does, and prints one JSON line per "$GPRMC"
// sentence the cycle takes, with every RmcFix field as the decoder left it.
#include <cerrno>
#include <charconv>
#include <cstddef>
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
#include "receive/receive_cycle.h"

namespace {

using gpsclock::RmcFix;
using Json = nlohmann::ordered_json;

// What one 33 ms tick brings at 9600 baud.
constexpr std::size_t kDefaultChunk = 32;
constexpr int kUsageError = 2;

constexpr std::string_view kUsage =
    "Usage: gpsclock-decode [--chunk N] [FILE]\n"
    "Feeds NMEA text from FILE (or standard input) to the receive cycle in chunks of N bytes\n"
    "(default 32) and prints one JSON line per \"$GPRMC\" sentence taken, accepted or\n"
    "rejected, with every field of the fix as decoded.\n"
    "  --chunk N   bytes per cycle, 1 or more\n"
    "  --help      this text\n"
    "  --version   the program's version\n";

// One char per received byte; bytes 128-255 are Latin-1.
std::string Latin1ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

Json FixToJson(const RmcFix& fix) {
  Json j;
  j["Sentence"] = Latin1ToUtf8(fix.Sentence);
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

}  // namespace

int main(int argc, char** argv) {
  std::size_t chunk = kDefaultChunk;
  std::optional<std::string> file;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options_done && arg == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (!options_done && arg == "--version") {
      std::cout << "gpsclock-decode " GPSCLOCK_VERSION "\n";
      return 0;
    }
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && (arg == "--chunk" || arg.starts_with("--chunk="))) {
      std::string_view value;
      if (arg == "--chunk") {
        if (i + 1 >= argc) return UsageError("--chunk needs a number");
        value = argv[++i];
      } else {
        value = arg.substr(std::string_view("--chunk=").size());
      }
      const std::optional<std::size_t> n = ParseChunk(value);
      if (!n)
        return UsageError("--chunk needs a whole number of 1 or more, not '" + std::string(value) +
                          "'");
      chunk = *n;
    } else if (!options_done && arg.size() > 1 && arg.starts_with("-")) {
      return UsageError("unknown option '" + std::string(arg) + "'");
    } else if (file) {
      return UsageError("more than one file given");
    } else {
      file = std::string(arg);
    }
  }

  std::string input;
  if (file && *file != "-") {
    std::error_code ec;
    const bool directory = std::filesystem::is_directory(*file, ec);
    std::ifstream in;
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

  gpsclock::RmcFix fix;
  gpsclock::SystemLocalClock local_clock;
  gpsclock::NoHooks hooks;
  gpsclock::Receiver receiver(fix, local_clock, hooks);

  const auto print_if_taken = [&](const gpsclock::CycleReport& report) {
    if (report.took_rmc)
      std::cout << FixToJson(fix).dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
  };
  const std::string_view all = input;
  for (std::size_t at = 0; at < all.size(); at += chunk) {
    print_if_taken(receiver.ReceiveCycle(all.substr(at, chunk)));
  }
  // Each cycle takes at most one sentence of each kind: drain what is still complete.
  for (;;) {
    const gpsclock::CycleReport report = receiver.ReceiveCycle({});
    print_if_taken(report);
    if (!report.TookAnything()) break;
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}
