// Fuzz target: gpsclock-decode on arbitrary input. The tool's own source is compiled in, its
// main renamed, and run as a user would run it (`gpsclock-decode [--lf] [--skip-comments]
// [--sentence-ref] --chunk N FILE`) on the input written to an in-memory file, its standard
// output and standard error captured. Every line it prints must be one JSON object (parsing
// checks the UTF-8 the tool made from Latin-1 bytes) with every field of the fix, for an RMC
// sentence of a talker the cycle reads; standard error holds at most the one line about
// lone LFs, never with --lf; and the tool must succeed.
//
// Input: byte 0 chooses the chunk size (1 to 256), byte 1 the options (bit 0 --lf, bit 1
// --skip-comments, bit 2 --sentence-ref), the rest is the tool's input.
#include <fcntl.h>
#include <getopt.h>
#include <sys/mman.h>
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "clock/local_clock.h"
#include "nmea/rmc.h"
#include "receive/receive_cycle.h"

#define main GpsclockDecodeMain
#include "tools/gpsclock_decode.cpp"
#undef main

namespace {

void Require(bool ok, const char* what, std::string_view line) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s; line '%.*s'\n", what, static_cast<int>(line.size()),
                 line.data());
    std::abort();
  }
}

constexpr const char* kFields[] = {"GpsTime",   "RecWarn",       "Latitude",  "LatHemisphere",
                                   "Longitude", "LonHemisphere", "Speed",     "Course",
                                   "DateText",  "MagDec",        "ChecksumOk"};

int InputFile() {
  static const int fd = memfd_create("gpsclock-decode-input", MFD_CLOEXEC);
  if (fd < 0) {
    std::perror("memfd_create");
    std::exit(2);
  }
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string chunk = std::to_string(data[0] + 1);
  const bool lf = (data[1] & 1) != 0;
  const bool skip_comments = (data[1] & 2) != 0;
  const bool sentence_ref = (data[1] & 4) != 0;
  const int fd = InputFile();
  if (ftruncate(fd, 0) != 0 ||
      pwrite(fd, data + 2, size - 2, 0) != static_cast<ssize_t>(size - 2)) {
    std::perror("memfd write");
    std::exit(2);
  }
  std::vector<std::string> args = {"gpsclock-decode", "--chunk", chunk};
  if (lf) args.push_back("--lf");
  if (skip_comments) args.push_back("--skip-comments");
  if (sentence_ref) args.push_back("--sentence-ref");
  args.push_back("/proc/self/fd/" + std::to_string(fd));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::ostringstream out;
  std::ostringstream err;
  std::streambuf* const saved_out = std::cout.rdbuf(out.rdbuf());
  std::streambuf* const saved_err = std::cerr.rdbuf(err.rdbuf());
  optind = 0;  // a fresh getopt for every run of the renamed main
  const int status = GpsclockDecodeMain(static_cast<int>(args.size()), argv.data());
  std::cout.rdbuf(saved_out);
  std::cerr.rdbuf(saved_err);
  Require(status == 0, "gpsclock-decode failed", chunk);
  Require(err.str().empty() || (!lf && err.str() == kLoneLfHint), "unexpected standard error",
          err.str());

  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) {
    // Throws, and so fails the run, on text that is not JSON or not valid UTF-8.
    const nlohmann::json j = nlohmann::json::parse(line);
    Require(j.is_object() && j.size() == std::size(kFields) + (sentence_ref ? 2 : 1),
            "not an object of the fix's fields", line);
    for (const char* field : kFields) Require(j.contains(field), "a field is missing", line);
    if (sentence_ref) {
      Require(j.contains("Line") && j["Line"].is_number_unsigned() && j["Line"] >= 1,
              "Line is not a line number", line);
      Require(j.contains("SentenceHash") && j["SentenceHash"].is_string() &&
                  j["SentenceHash"].get<std::string>().size() == 16,
              "SentenceHash is not 16 hex digits", line);
    } else {
      Require(j.contains("Sentence") && j["Sentence"].is_string() &&
                  gpsclock::Receiver::IsTag(j["Sentence"].get<std::string>(), "RMC"),
              "Sentence is not an RMC sentence of a talker read", line);
    }
    Require(j["ChecksumOk"].is_boolean() && j["RecWarn"].is_boolean(), "flags not booleans", line);
  }
  return 0;
}
