// SIGTERM, SIGINT and SIGHUP end the tool as closing its window does: each top-level window
// gets its close (the window's Unload closes whatever port is open, releasing its locks and
// the terminal's exclusive mode); the last one closing ends the event loop, and the
// program exits with 0.
// The signal only writes a byte into a pipe; the work runs on the event thread.
#pragma once

namespace gpsclock {

// Call first in main, before anything that takes time: from then on a stop signal is held
// in a pipe instead of taking its default action, and the stop signals are unblocked, as a
// parent may have blocked them. Plain POSIX: no application object is needed yet.
void CatchStopSignals();

// Call once the application object exists, after CatchStopSignals: what the pipe holds and
// every later signal close the windows (a signal caught before this closes them once the
// event loop runs). A second signal while the first is handled ends the process at once.
void CloseWindowsOnStopSignals();

}  // namespace gpsclock
