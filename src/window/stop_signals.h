// SIGTERM, SIGINT and SIGHUP end the tool as closing its window does: each top-level window
// gets its close (the window's Unload closes whatever port is open, releasing its locks and
// the terminal's exclusive mode); the last one closing ends the event loop, and the
// program exits with 0.
// The signal only writes a byte into a pipe; the work runs on the event thread.
#pragma once

namespace gpsclock {

// Call once the application object exists. A second signal while the first is handled
// ends the process at once, as if this had not been called.
void CloseWindowsOnStopSignals();

}  // namespace gpsclock
