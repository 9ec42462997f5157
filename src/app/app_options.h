// The command line of gpsclock, read before the application exists: --help, --version and
// --print-setting answer without a display, and no argument ever reaches Qt, whose own
// options (-platform, -style, -plugin) would load code named on the command line.
#pragma once

#include <QStringList>
#include <optional>
#include <string>

#include "app/autostart.h"

namespace gpsclock {

// The exit status of a command line the program does not accept.
inline constexpr int kUsageExitStatus = 2;

// gpsclock --receiver-delay-ms: a delay set by hand, or the delay handed back to learning.
struct ReceiverDelayChoice {
  bool learn = false;  // "auto"
  int ms = 0;          // otherwise
};

struct AppOptions {
  bool dry_run = false;                      // never change the clock
  std::optional<std::string> print_setting;  // a key of the settings table, to print and exit
  bool state_dir = false;                    // work in the user's state folder
  bool list_ports = false;                   // print the serial devices present and exit
  // A socket path for chronyd's SOCK reference clock (empty: none), to store and exit.
  std::optional<std::string> chrony_sock;
  std::optional<ReceiverDelayChoice> receiver_delay;  // to store, then exit
  std::optional<AutostartChoice> autostart;  // to write or remove the login entry, then exit
  // The clock setter to run instead of the installed one: for tests.
  std::optional<std::string> setter;
};

// What a command line asks for: the window with `options`, or to leave at once with
// `exit_status`, writing `output` to standard output and `error` to standard error.
struct CommandLine {
  AppOptions options;
  std::optional<int> exit_status;
  std::string output;
  std::string error;
};

// `arguments` as main() got them, the program's name first. Anything but the program's own
// options (an unknown option, a stray argument, a setting the table lacks) is a usage error.
CommandLine ReadCommandLine(const QStringList& arguments);

}  // namespace gpsclock
