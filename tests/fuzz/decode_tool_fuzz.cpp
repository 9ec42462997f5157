// Fuzz target: gpsclock-decode on arbitrary input. The tool's own source is compiled in, its
// main renamed, and run as a user would run it (`gpsclock-decode --chunk N FILE`) on the
// input written to an in-memory file, its standard output captured. Every line it prints
// must be one JSON object (parsing checks the UTF-8 the tool made from Latin-1 bytes) with
// every field of the fix, for a "$GPRMC" sentence; and the tool must succeed.
//
// Input: byte 0 chooses the chunk size (1 to 256), the rest is the tool's input.
#include <fcntl.h>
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

constexpr const char* kFields[] = {"Sentence",      "GpsTime",   "RecWarn",       "Latitude",
                                   "LatHemisphere", "Longitude", "LonHemisphere", "Speed",
                                   "Course",        "DateText",  "MagDec",        "ChecksumOk"};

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
  if (size == 0) return 0;
  const std::string chunk = std::to_string(data[0] + 1);
  const int fd = InputFile();
  if (ftruncate(fd, 0) != 0 ||
      pwrite(fd, data + 1, size - 1, 0) != static_cast<ssize_t>(size - 1)) {
    std::perror("memfd write");
    std::exit(2);
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  std::string arg0 = "gpsclock-decode";
  std::string arg1 = "--chunk";
  std::string arg2 = chunk;
  char* argv[] = {arg0.data(), arg1.data(), arg2.data(), path.data(), nullptr};

  std::ostringstream out;
  std::streambuf* const saved = std::cout.rdbuf(out.rdbuf());
  const int status = GpsclockDecodeMain(4, argv);
  std::cout.rdbuf(saved);
  Require(status == 0, "gpsclock-decode failed", chunk);

  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) {
    // Throws, and so fails the run, on text that is not JSON or not valid UTF-8.
    const nlohmann::json j = nlohmann::json::parse(line);
    Require(j.is_object() && j.size() == std::size(kFields), "not an object of the fix's fields",
            line);
    for (const char* field : kFields) Require(j.contains(field), "a field is missing", line);
    Require(j["Sentence"].is_string() && j["Sentence"].get<std::string>().starts_with("$GPRMC"),
            "Sentence is not a \"$GPRMC\" sentence", line);
    Require(j["ChecksumOk"].is_boolean() && j["RecWarn"].is_boolean(), "flags not booleans", line);
  }
  return 0;
}
