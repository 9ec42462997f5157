// Finding the serial devices a receiver may be on, and telling a user why a port would not
// open and what to do about it, without opening any port (opening raises DTR and RTS).
// Plain C++: `gpsclock --list-ports` uses it without a display.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace gpsclock {

// Where the device search looks: the machine's own /dev and /sys, or a tree a test made.
struct DeviceRoots {
  std::string dev = "/dev";
  std::string sys = "/sys";
};

// A serial device present, as a user would name it in a link.
struct SerialDevice {
  std::string path;    // "/dev/serial/by-id/usb-u-blox_...-if00", "/dev/ttyACM0"
  std::string target;  // for a /dev/serial/by-id link, the node it names; else empty
  std::string kind;    // "USB", "UART 16550A", "UART type 9"
};

// The serial devices under `roots`, without opening any: /dev/serial/by-id/* (a USB
// device's name that stays when it is plugged in again), ttyACM*, ttyUSB*, and the ttyS*
// whose /sys/class/tty/ttyS*/type names a UART (0 is "unknown": no port behind it).
std::vector<SerialDevice> FindSerialDevices(const DeviceRoots& roots = {});

// The shell line that links `device` as COM<n>, its folder made first.
std::string LinkCommand(const std::string& device, int n);

// What `gpsclock --list-ports` prints: the serial devices present, the COM names already
// linked and where they lead, a line that links a device, and the usual blockers.
std::string PortListText(const DeviceRoots& roots = {});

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
// The advice ends with the serial devices found under `roots` and the line that links one
// as the chosen COM name.
PortOpenReport DescribeOpenFailure(std::optional<int> com_number, std::string_view port_text,
                                   const Error& error, const DeviceRoots& roots = {});

}  // namespace gpsclock
