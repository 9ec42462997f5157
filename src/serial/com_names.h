// COM port names on Linux: COMn is the link $XDG_CONFIG_HOME/GPS/ports/COMn when it
// exists (a symbolic link to the real device, made once by the user or by gpsclock-sim),
// else /dev/ttyS<n-1>, the way Linux numbers built-in ports. The port text never becomes
// part of a path in any other way. Plain C++: gpsclock-sim uses it too.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace gpsclock {

inline constexpr int kMinComPort = 1;
inline constexpr int kMaxComPort = 256;

// The port number that "COM" + `port_text` names: only a decimal 1..256 with no sign,
// blank or leading zero. " 5", "05", "" and "5/../x" name nothing.
std::optional<int> ComNumberFromText(std::string_view port_text);

// ConfigDir()/ports.
std::string ComLinkDir();

// The link COMn in ComLinkDir(), whether or not it exists. Nothing for n out of range.
std::optional<std::string> ComLinkPath(int n);

// The device path of COMn, n in 1..256: the link in ComLinkDir() when present (even when
// it dangles: it is the user's word for the port), else /dev/ttyS<n-1>. Nothing for n out
// of range.
std::optional<std::string> ComDevicePath(int n);

// What COMn names in the user's own words: its link's target as written (say
// /dev/serial/by-id/usb-u-blox..., which a receiver plugged in again keeps when it comes
// back as another ttyACM node), else /dev/ttyS<n-1>. It is the identity of a real device
// across a loss. Nothing for n out of range.
std::optional<std::string> ComTarget(int n);

// Whether a lost line may be reopened on what COMn names now: the same target it named at
// open, or a pseudo-terminal (its owner record, checked when it is resolved, vouches for
// it). Errc::kNoSuchPort naming both when COMn now names another device.
Status StillNamesTheLostDevice(int n, const std::string& target_at_open);

// COMn resolved to the device itself (realpath), which is what the serial lock names and
// flock refer to. Errc::kNoSuchPort for n out of range; the system's errno (ENOENT for a
// link that dangles) when the path leads nowhere; for a pseudo-terminal, the refusal of
// CheckPtyOwner (serial/pty_owner.h) unless the owner record vouches for it.
Result<std::string> ResolveComDevice(int n);

// "COMn" and where it leads, for a user reading why an open failed: "COM5 (link
// ~/.config/GPS/ports/COM5 -> /dev/ttyACM0)" or "COM1 (/dev/ttyS0)".
std::string DescribeComPort(int n);

}  // namespace gpsclock
