// A stand-in for the tool in tests that need it to run as another user: opens COMn with
// one back end, says on standard output how that went, and holds the port for a while.
// serial_open_probe direct|control N [LOCK_FOLDER] [HOLD_MS]
// serial_open_probe pty N HOLD_MS: makes a pseudo-terminal as this user, links it as COMn
// with its owner record, prints its device and holds its master.
// serial_open_probe box N [LOCK_FOLDER]: opens COMn with the direct back end and, when that
// fails, prints what the window's error box would say beside its fixed text.
// serial_open_probe both N LOCK_FOLDER: opens COMn with the serial control first, then as
// "box" does.
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "serial/com_names.h"
#include "serial/direct_port.h"
#include "serial/mscomm.h"
#include "serial/port_finder.h"
#include "support/pty.h"

namespace {

int MakePty(int n, int hold_ms) {
  const gpsclock::Result<gpsclock::PtyEnds> ends = gpsclock::OpenPty();
  if (!ends) {
    std::fprintf(stderr, "serial_open_probe: pseudo-terminal: %s\n", ends.error().message.c_str());
    return 1;
  }
  const gpsclock::Result<gpsclock::ComLink> link = gpsclock::LinkPtyAsCom(n, ends->slave_path);
  if (!link) {
    std::fprintf(stderr, "serial_open_probe: cannot link COM%d: %s\n", n,
                 link.error().message.c_str());
    return 1;
  }
  std::printf("device: %s\n", ends->slave_path.c_str());
  std::fflush(stdout);
  ::usleep(static_cast<useconds_t>(hold_ms) * 1000);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: serial_open_probe direct|control N [LOCK_FOLDER] [HOLD_MS]\n");
    return 2;
  }
  const std::string back_end = argv[1];
  const std::string port = argv[2];
  if (back_end == "pty") return MakePty(std::atoi(port.c_str()), argc > 3 ? std::atoi(argv[3]) : 0);
  gpsclock::MSComm first;
  if (back_end == "both") {
    first.SetCommPort(static_cast<std::int16_t>(std::atoi(port.c_str())));
    if (const gpsclock::Status opened = first.SetPortOpen(true); !opened) {
      std::printf("control refused: %s\n", opened.error().message.c_str());
      return 2;
    }
  }
  if (back_end == "box" || back_end == "both") {
    gpsclock::DirectPort direct([](std::string_view) {});
    if (argc > 3) direct.SetLockFolder(argv[3]);
    const gpsclock::Status opened = direct.OpenSerialPort(port);
    if (opened) return 0;
    std::printf("%s\n", gpsclock::InformativeText(
                            gpsclock::DescribeOpenFailure(gpsclock::ComNumberFromText(port), port,
                                                          opened.error()))
                            .c_str());
    return 1;
  }
  const int hold_ms = argc > 4 ? std::atoi(argv[4]) : 0;
  gpsclock::DirectPort direct([](std::string_view) {});
  gpsclock::MSComm control;
  gpsclock::Status opened;
  if (back_end == "direct") {
    if (argc > 3) direct.SetLockFolder(argv[3]);
    opened = direct.OpenSerialPort(port);
  } else {
    control.SetCommPort(static_cast<std::int16_t>(std::atoi(port.c_str())));
    opened = control.SetPortOpen(true);
  }
  if (opened) {
    std::printf("opened\n");
  } else {
    std::printf("refused %s:%d %s\n", opened.error().code.category().name(),
                opened.error().code.value(), opened.error().message.c_str());
  }
  std::fflush(stdout);
  if (opened && hold_ms > 0) {
    QTimer::singleShot(hold_ms, &app, &QCoreApplication::quit);
    app.exec();
  }
  return opened ? 0 : 1;
}
