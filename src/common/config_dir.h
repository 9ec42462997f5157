// The tool's folder of per-user files, shared by the settings store and the COM links.
// Plain C++.
#pragma once

#include <string>

namespace gpsclock {

// $XDG_CONFIG_HOME/GPS (default ~/.config/GPS), worked out at each call; a relative or
// empty XDG_CONFIG_HOME is ignored, as the base directory rules say.
std::string ConfigDir();

}  // namespace gpsclock
