// A stand-in for the tool in tests that need it to run as another user: opens COMn with
// one back end, says on standard output how that went, and holds the port for a while.
// serial_open_probe direct|control N [LOCK_FOLDER] [HOLD_MS]
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "serial/direct_port.h"
#include "serial/mscomm.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: serial_open_probe direct|control N [LOCK_FOLDER] [HOLD_MS]\n");
    return 2;
  }
  const std::string back_end = argv[1];
  const std::string port = argv[2];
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
