#include "serial/line_rule.h"

namespace gpsclock {
namespace {

constexpr tcflag_t kInputOff = IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC |
                               IXON | IXOFF | IXANY | INPCK | IMAXBEL;
constexpr tcflag_t kLocalOff =
    ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOKE | ECHOPRT | ICANON | ISIG | IEXTEN | XCASE;
constexpr tcflag_t kControlOn = CLOCAL | CREAD;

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

bool Set8N1(termios& tio, speed_t speed) {
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  tio.c_cflag |= CS8;
  return ::cfsetispeed(&tio, speed) == 0 && ::cfsetospeed(&tio, speed) == 0;
}

bool IsRawLine(const termios& tio) {
  return (tio.c_iflag & kInputOff) == 0 && (tio.c_oflag & OPOST) == 0 &&
         (tio.c_lflag & kLocalOff) == 0 && (tio.c_cflag & CRTSCTS) == 0 &&
         (tio.c_cflag & kControlOn) == kControlOn && tio.c_cc[VMIN] == 0 && tio.c_cc[VTIME] == 0;
}

}  // namespace gpsclock
