// The rule for the line while a back end has it open, one per back end. Both: 8N1 at the
// line speed, every byte arriving as sent (nothing is echoed, translated or turned into a
// signal), no hardware or software flow control, the modem's carrier ignored and the
// receiver on. The direct back end polls a raw line; the serial control waits on a
// canonical line whose only line end is LF, so that it wakes once per line (see
// serial/line_drain.h for how a line without LF still gets out). The settings found at
// open come back on close, so the next program finds the line as it was.
#pragma once

#include <termios.h>

namespace gpsclock {

// `tio` made raw: no CR/LF translation, stripping, parity checks or break signals in; no
// output processing; no canonical mode, echo, signals or extended input; reads that
// return at once (VMIN and VTIME 0). Also hardware and software flow control off
// (CRTSCTS, IXON, IXOFF, IXANY: Linux sets IXON by default, which would swallow 0x11 and
// 0x13; CRTSCTS on a receiver that never raises CTS would hold every byte) and CLOCAL and
// CREAD on (a receiver has no carrier to wait for). HUPCL stays as it was.
void MakeRawLine(termios& tio);

// `tio` made raw and then canonical, with every special character disabled (VEOF, VEOL,
// VEOL2, VERASE, VKILL, VWERASE, VREPRINT, VLNEXT, VINTR, VQUIT, VSUSP, VSTART, VSTOP,
// VDISCARD ... all _POSIX_VDISABLE) and EXTPROC off (it would leave the line editing to
// the other end): LF ends a line and no byte means anything else. Turning ICANON off
// gives the raw line.
void MakeCanonicalLine(termios& tio);

// 8 data bits, no parity, one stop bit, `speed` both ways; false when the speed is refused.
bool Set8N1(termios& tio, speed_t speed);

// Whether `tio` holds what MakeRawLine sets.
bool IsRawLine(const termios& tio);

// Whether `tio` holds what MakeCanonicalLine sets.
bool IsCanonicalLine(const termios& tio);

}  // namespace gpsclock
