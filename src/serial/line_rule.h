// The one rule for the line while either back end has it open: 8N1 at the line speed, raw
// (every byte arrives as sent, nothing is echoed or turned into a signal), no hardware or
// software flow control, the modem's carrier ignored and the receiver on. The settings
// found at open come back on close, so the next program finds the line as it was.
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

// 8 data bits, no parity, one stop bit, `speed` both ways; false when the speed is refused.
bool Set8N1(termios& tio, speed_t speed);

// Whether `tio` holds what MakeRawLine sets.
bool IsRawLine(const termios& tio);

}  // namespace gpsclock
