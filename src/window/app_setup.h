// What the process sets up before its QApplication is made, shared by gpsclock and the
// bench program that measures the window, so that the bench runs the window as users do.
#pragma once

namespace gpsclock {

// Call before constructing the QApplication. Picks Qt's own Unix event dispatcher over
// the GLib one unless the user chose with QT_NO_GLIB: the window only needs timers and
// socket notifiers, and every wake-up of the GLib loop costs more for the same work.
void PrepareApplication();

}  // namespace gpsclock
