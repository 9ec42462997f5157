// Finding the serial devices a receiver may be on, and telling a user why a port would not
// open and what to do about it, without opening any port (opening raises DTR and RTS).
// Plain C++: `gpsclock --list-ports` uses it without a display.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace gpsclock {

// The name of the group that owns `path` ("gid 20" when it has no name); empty when the
// path cannot be looked at.
std::string OwningGroup(const std::string& path);

// Why a port would not open, for the user.
struct PortOpenReport {
  // One line: the COM name, the device it resolves to, and the reason, as the error's
  // code classes it ("COM5 (link ... -> /dev/ttyACM0): held by another program (...)").
  std::string summary;
  // What to do about it, a few lines.
  std::string advice;
};

// `com_number` is the port the text names (nothing when it names none); `port_text` is
// the text as typed, for naming a port that does not exist.
PortOpenReport DescribeOpenFailure(std::optional<int> com_number, std::string_view port_text,
                                   const Error& error);

}  // namespace gpsclock
