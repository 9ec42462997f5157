// gpsclock: keeps this computer's clock in step with a GPS receiver on a serial port.
// --dry-run runs everything as usual but never changes the clock.
#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QIcon>
#include <clocale>

#include "clock/local_clock.h"
#include "clock/system_clock.h"
#include "window/app_setup.h"
#include "window/form1.h"
#include "window/stop_signals.h"

int main(int argc, char** argv) {
  // One locale for the whole tool: numbers, the log's date and the PC time follow it.
  std::setlocale(LC_ALL, "");
  gpsclock::PrepareApplication();
  QApplication app(argc, argv);
  QApplication::setApplicationName("gpsclock");
  QApplication::setApplicationVersion("3.2");
  QApplication::setWindowIcon(QIcon(":/gpsclock.png"));

  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Keeps the system clock in step with a GPS receiver (NMEA 0183, 9600 baud) on a serial "
      "port.\nSetting the clock needs CAP_SYS_TIME: sudo setcap cap_sys_time+ep "
      "build/bin/gpsclock");
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption dry_run_option(
      "dry-run",
      "Never change the clock: every update that would set it is refused (\"dry run\").");
  parser.addOption(dry_run_option);
  parser.process(app);

  gpsclock::SystemLocalClock local_clock;
  gpsclock::RealSystemClock real_clock;
  gpsclock::DryRunSystemClock dry_run_clock;
  gpsclock::SystemClock& system_clock = parser.isSet(dry_run_option)
                                            ? static_cast<gpsclock::SystemClock&>(dry_run_clock)
                                            : static_cast<gpsclock::SystemClock&>(real_clock);

  gpsclock::Form1 window(system_clock, local_clock);
  window.show();
  gpsclock::CloseWindowsOnStopSignals();
  return QApplication::exec();
}
