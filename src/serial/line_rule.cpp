/*
 * Builds and checks the two termios settings a line may have, raw and canonical. The makers and
 * the checks share the same flag masks, so a flag added to a mask is both set and tested. The
 * checks matter after a tcsetattr, which reports success even when only some of the changes took:
 * the settings are read back and tested whole.
 */
#include "serial/line_rule.h"

#include <unistd.h>

#include <cstddef>
#include <iterator>

namespace gpsclock {
namespace {

constexpr tcflag_t kInputOff = IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC |
                               IXON | IXOFF | IXANY | INPCK | IMAXBEL;
constexpr tcflag_t kLocalOff =
    ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOKE | ECHOPRT | ICANON | ISIG | IEXTEN | XCASE;
constexpr tcflag_t kControlOn = CLOCAL | CREAD;

// Raw but for ICANON: what the two rules share.
bool IsRawButForCanonical(const termios& tio) {
  // ICANON is left out of the test here; each caller tests it for itself.
  return (tio.c_iflag & kInputOff) == 0 && (tio.c_oflag & OPOST) == 0 &&
         (tio.c_lflag & (kLocalOff & ~ICANON)) == 0 && (tio.c_cflag & CRTSCTS) == 0 &&
         (tio.c_cflag & kControlOn) == kControlOn && tio.c_cc[VMIN] == 0 && tio.c_cc[VTIME] == 0;
}

}  // namespace

void MakeRawLine(termios& tio) {
  tio.c_iflag &= ~kInputOff;
  tio.c_oflag &= ~OPOST;
  tio.c_lflag &= ~kLocalOff;
  tio.c_cflag &= ~CRTSCTS;
  tio.c_cflag |= kControlOn;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
}

void MakeCanonicalLine(termios& tio) {
  MakeRawLine(tio);
  tio.c_lflag &= ~EXTPROC;
  tio.c_lflag |= ICANON;
  // VMIN and VTIME have slots of their own on Linux, unused by a canonical read; both
  // stay 0 for the raw moments in between.
  for (std::size_t i = 0; i < std::size(tio.c_cc); ++i) {
    if (i != VMIN && i != VTIME) tio.c_cc[i] = _POSIX_VDISABLE;
  }
}

bool Set8N1(termios& tio, speed_t speed) {
  // CSIZE is a field of several bits, so it is cleared before CS8 goes in.
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  tio.c_cflag |= CS8;
  return ::cfsetispeed(&tio, speed) == 0 && ::cfsetospeed(&tio, speed) == 0;
}

bool IsRawLine(const termios& tio) {
  return IsRawButForCanonical(tio) && (tio.c_lflag & ICANON) == 0;
}

bool IsCanonicalLine(const termios& tio) {
  // Comparing with ICANON alone asks for ICANON on and EXTPROC off at once.
  if (!IsRawButForCanonical(tio) || (tio.c_lflag & (ICANON | EXTPROC)) != ICANON) return false;
  for (std::size_t i = 0; i < std::size(tio.c_cc); ++i) {
    if (i != VMIN && i != VTIME && tio.c_cc[i] != _POSIX_VDISABLE) return false;
  }
  return true;
}

}  // namespace gpsclock
