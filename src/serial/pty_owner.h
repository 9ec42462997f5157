// Who may be reached through a COM link that names a pseudo-terminal. A freed /dev/pts
// number is soon handed to another terminal, a shell's perhaps, and a dangling link would
// then lead the tool to take it over: a pseudo-terminal is opened only when this user owns
// it and the record beside the link (COMn.owner) names a live process holding its master.
// Plain C++: gpsclock-sim and the tests' terminals write the record.
#pragma once

#include <optional>
#include <string>

#include "common/error.h"

namespace gpsclock {

// The owner record: the process that made the terminal, its start time against a reused
// process id (field 22 of /proc/PID/stat), and the terminal, one a line.
struct PtyOwner {
  long pid = 0;
  unsigned long long start_time = 0;
  std::string pty;
};

bool IsPseudoTerminal(const std::string& device);

// COMn's link path with ".owner" after it; nothing for n out of range.
std::optional<std::string> ComOwnerPath(int n);

// Field 22 of /proc/PID/stat, the process's start time in clock ticks since boot.
std::optional<unsigned long long> ProcessStartTime(long pid);

// The record for COMn naming this process as the owner of `pty`, written whole (a
// temporary file renamed over it).
Status WriteComOwner(int n, const std::string& pty);
std::optional<PtyOwner> ReadComOwner(int n);

// Ok for a device that is no pseudo-terminal. For one, ok only when this user owns it and
// COMn's record names it and a live process (the same one: its start time matches) that
// holds its master; else Errc::kHeldByOther with the reason.
Status CheckPtyOwner(int n, const std::string& device);

}  // namespace gpsclock
