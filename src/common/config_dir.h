// The tool's per-user folders: its configuration (the settings and the COM links) and its
// state (the time log of the installed program). Plain C++.
#pragma once

#include <string>

namespace gpsclock {

// $XDG_CONFIG_HOME/GPS (default ~/.config/GPS), worked out at each call.
std::string ConfigDir();

// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart), where a desktop session looks
// for the programs to start at login; worked out at each call.
std::string AutostartDir();

// $XDG_STATE_HOME/gpsclock (default ~/.local/state/gpsclock), worked out at each call.
std::string StateDir();

}  // namespace gpsclock
