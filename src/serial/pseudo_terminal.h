// Making a pseudo-terminal: the master its maker writes as a receiver would, and the path
// of the slave a back end opens as a serial port. Plain C++: gpsclock-sim, the tests and
// the benches make their terminals here.
#pragma once

#include <string>

#include "common/error.h"

namespace gpsclock {

struct PtyOptions {
  bool nonblocking_master = false;  // writes to the master return at once when it is full
};

// A pseudo-terminal's master descriptor (the caller closes it) and its slave's path.
struct PtyEnds {
  int master = -1;
  std::string slave_path;  // /dev/pts/N
};

// A new pseudo-terminal, granted and unlocked; neither end becomes a controlling terminal.
Result<PtyEnds> OpenPty(PtyOptions options = {});

}  // namespace gpsclock
