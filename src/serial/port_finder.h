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
  // One line for standard error, in English: the COM name, the device it resolves to, and
  // the reason, as the error's code classes it ("COM5 (link ... -> /dev/ttyACM0): held by
  // another program (...)").
  std::string summary;
  // For the error box, in Italian: the reason, once ("COM8 porta a /dev/ttyACM0, che non
  // c'è.").
  std::string reason;
  // For the error box, in Italian: the one next step that fits (a shell line on a line of
  // its own where there is one); empty when none does.
  std::string advice;
};

// `com_number` is the port the text names (nothing when it names none: the box then says
// so and suggests nothing else); `port_text` is the text as typed. The reason is decided
// from the error's code and what the COM name leads to: a link line is offered only for a
// COM name not linked or whose link dangles, naming the first serial device found under
// `roots`; a group only when it may read and write the device and is not group 0.
PortOpenReport DescribeOpenFailure(std::optional<int> com_number, std::string_view port_text,
                                   const Error& error, const DeviceRoots& roots = {});

// What the error box shows beside its fixed text: the reason, then the next step.
std::string InformativeText(const PortOpenReport& report);

}  // namespace gpsclock
