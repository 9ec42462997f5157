// Tells the window manager that a window keeps its size. Qt's X11 frame hints
// (_MOTIF_WM_HINTS) always allow resizing whatever the window's flags and fixed size, and a
// window manager that reads them (openbox) then draws a maximise button.
#pragma once

class QWidget;

namespace gpsclock {

// Takes resizing and maximising out of the window's frame hints, on X11 only; elsewhere
// (Wayland, the offscreen platform) the fixed size and the flags say it all. Creates the
// native window if it does not exist yet, so that the hints are there before it is mapped.
void TellFixedFrame(QWidget* window);

}  // namespace gpsclock
