// A pseudo-terminal made by a bench program and linked as COMn in the port folder of the
// current XDG_CONFIG_HOME, so the real back ends open it by its COM name.
#pragma once

#include <string>

#include "common/error.h"
#include "support/pty.h"

namespace gpsclock::bench {

struct PtyLink {
  int master_fd = -1;
  std::string device;  // the slave side, /dev/pts/N
  std::string link;    // $XDG_CONFIG_HOME/GPS/ports/COMn
};

// Opens a pseudo-terminal and links its slave as COMn, replacing a stale link.
Result<PtyLink> MakePtyLink(int com_number, testing::PtyOptions options = {});

// Makes a fresh temporary folder and points XDG_CONFIG_HOME at it; returns its path.
std::string UseTempConfigHome(const char* prefix);

// Lines written to the slave side are never echoed back or translated.
bool MakeSlaveRaw(const std::string& device);

// CLOCK_REALTIME in nanoseconds since the epoch.
long long RealtimeNanos();

}  // namespace gpsclock::bench
