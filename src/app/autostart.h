// gpsclock --autostart on|off: the user's choice to start the window at login, kept as the
// XDG autostart entry $XDG_CONFIG_HOME/autostart/gpsclock.desktop that desktop sessions read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace gpsclock {

enum class AutostartChoice { kOn, kOff };

// "on" or "off", exactly; anything else is no choice.
std::optional<AutostartChoice> ReadAutostartChoice(std::string_view text);

// $XDG_CONFIG_HOME/autostart/gpsclock.desktop (default ~/.config/autostart/...).
std::string AutostartEntryPath();

// The entry's text: it starts `program` (an absolute path) in the user's state folder, as the
// desktop entry of the menu does. Refused for a path a desktop entry cannot carry.
Result<std::string> AutostartEntry(std::string_view program);

// Writes the entry (atomically, making the folder when missing) or removes it; on success the
// sentence that tells the user what was done.
Result<std::string> ApplyAutostart(AutostartChoice choice, std::string_view program);

}  // namespace gpsclock
