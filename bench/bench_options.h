// Bench support: the command line of the bench programs, read with getopt_long. Every option
// but --help takes a value; --help prints the usage and ends with status 0, and an unknown
// option, a missing or unreadable value or a stray argument prints it and ends with status 2.
#pragma once

#include <getopt.h>

#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace gpsclock::bench {

inline constexpr int kBadUsage = 2;

// Reads `text` whole as a number of T's type; false, with `into` untouched, for anything
// else ("12x", "", " 5", a value out of T's range). Unlike atoi, a typo is never a 0.
template <typename T>
bool ReadNumber(std::string_view text, T& into) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return false;
  into = value;
  return true;
}

// Prints `usage` (a printf format taking the program's name) to standard error and gives the
// status for a bad command line.
inline int BadUsage(const char* program, const char* usage) {
  std::fprintf(stderr, usage, program);
  return kBadUsage;
}

// Reads the options named in `names`, handing each name and its value to `take`, which
// returns false for a value it refuses. Gives the status to end with when the program should
// end now (--help, or a bad command line), nothing when it should go on.
template <typename Take>
std::optional<int> ReadOptions(int argc, char** argv, const char* usage,
                               std::initializer_list<const char*> names, Take take) {
  constexpr int kHelp = 'h';
  constexpr int kFirstNamed = 256;  // past every character getopt_long might return
  std::vector<option> table;
  for (const char* name : names) {
    table.push_back(
        {name, required_argument, nullptr, kFirstNamed + static_cast<int>(table.size())});
  }
  table.push_back({"help", no_argument, nullptr, kHelp});
  table.push_back({nullptr, 0, nullptr, 0});
  // "+": stop at the first argument that is no option, and leave argv in its order.
  for (int c; (c = ::getopt_long(argc, argv, "+", table.data(), nullptr)) != -1;) {
    if (c == kHelp) {
      std::printf(usage, argv[0]);
      return 0;
    }
    if (c < kFirstNamed) return BadUsage(argv[0], usage);  // getopt_long has said why
    const char* name = table[static_cast<std::size_t>(c - kFirstNamed)].name;
    if (!take(std::string_view(name), ::optarg)) {
      std::fprintf(stderr, "%s: --%s: bad value '%s'\n", argv[0], name, ::optarg);
      return BadUsage(argv[0], usage);
    }
  }
  if (::optind < argc) {
    std::fprintf(stderr, "%s: unexpected argument '%s'\n", argv[0], argv[::optind]);
    return BadUsage(argv[0], usage);
  }
  return std::nullopt;
}

}  // namespace gpsclock::bench
