// Finding the serial devices a receiver may be on, and telling a user why a port would not
// open and what to do about it, without opening any port (opening raises DTR and RTS).
// Plain C++: `gpsclock --list-ports` uses it without a display.
#pragma once

#include <string>

namespace gpsclock {

// The name of the group that owns `path`; empty when it cannot be told.
std::string OwningGroup(const std::string& path);

}  // namespace gpsclock
