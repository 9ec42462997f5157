// gpsclock: keeps this computer's clock in step with a GPS receiver on a serial port.
// --dry-run runs everything as usual but never changes the clock.
#include <QApplication>
#include <QIcon>
#include <QStringList>
#include <clocale>
#include <cstdio>
#include <memory>

#include "app/app_options.h"
#include "app/autostart.h"
#include "app/chrony_choice.h"
#include "app/clock_choice.h"
#include "app/process_rights.h"
#include "app/state_dir.h"
#include "app/stored_choices.h"
#include "clock/local_clock.h"
#include "common/install_kind.h"
#include "common/say.h"
#include "serial/port_finder.h"
#include "settings/settings_store.h"
#include "settings/settings_table.h"
#include "window/app_setup.h"
#include "window/form1.h"
#include "window/stop_signals.h"

int main(int argc, char** argv) {
  // A stop asked for while the tool starts is kept for the window, which then closes at
  // once: the program still ends with 0, as when the user closes it.
  gpsclock::CatchStopSignals();
  // Before anything else runs: the window needs no capability, and the right to set the
  // clock belongs to the setter it starts.
  const gpsclock::RightsReport rights = gpsclock::DropProcessRights();
  if (!rights.Safe()) {
    for (const std::string& line : rights.lines) gpsclock::Say(line);
    return 1;
  }

  // One locale for the whole tool: numbers, the log's date and the PC time follow it.
  std::setlocale(LC_ALL, "");

  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const gpsclock::CommandLine command_line = gpsclock::ReadCommandLine(arguments);
  if (command_line.exit_status) {
    std::fputs(command_line.output.c_str(), stdout);
    std::fputs(command_line.error.c_str(), stderr);
    return *command_line.exit_status;
  }
  const gpsclock::AppOptions& options = command_line.options;
  if (options.print_setting) {
    const gpsclock::Setting* setting = gpsclock::FindSetting(*options.print_setting);
    const QString value = gpsclock::SettingsStore().Read(*setting);
    std::printf("%s\n", value.toLocal8Bit().constData());
    return 0;
  }

  if (options.receiver_delay) {
    if (const gpsclock::Status stored = gpsclock::StoreReceiverDelay(*options.receiver_delay);
        !stored) {
      gpsclock::Say(stored.error().message);
      return 1;
    }
    return 0;
  }
  if (options.list_ports) {
    std::fputs(gpsclock::PortListText().c_str(), stdout);
    return 0;
  }

  if (options.autostart) {
    const gpsclock::Result<std::string> done =
        gpsclock::ApplyAutostart(*options.autostart, gpsclock::ThisProgramPath());
    if (!done) {
      gpsclock::Say("autostart: " + done.error().message);
      return 1;
    }
    std::printf("%s\n", done->c_str());
    return 0;
  }

  if (options.chrony_sock) {
    gpsclock::SettingsStore store;
    if (const gpsclock::Status stored = gpsclock::StoreChronySocket(*options.chrony_sock, store);
        !stored) {
      gpsclock::Say("ChronySock not stored: " + stored.error().message);
      return 1;
    }
    return 0;
  }

  if (options.state_dir) {
    if (const auto entered = gpsclock::EnterStateDir(); !entered) {
      gpsclock::Say(entered.error().message);
      return 1;
    }
  }

  // Said only when the window starts: --help and --print-setting keep their plain output.
  for (const std::string& line : rights.lines) gpsclock::Say(line);
  gpsclock::PrepareApplication();
  // Qt sees only the program's name: its own options were refused above, and none of the
  // user's arguments reaches it.
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  QApplication::setApplicationName("gpsclock");
  QApplication::setApplicationVersion(GPSCLOCK_VERSION);
  QApplication::setWindowIcon(QIcon(":/gpsclock.png"));

  gpsclock::SystemLocalClock local_clock;
  const std::unique_ptr<gpsclock::SystemClock> system_clock =
      gpsclock::MakeSystemClock(options, local_clock);
  gpsclock::Form1 window(*system_clock, local_clock);
  // Read at start: a window that runs on does not follow a later --chrony-sock.
  const gpsclock::SettingsStore store;
  window.FeedChronyd(gpsclock::MakeChronyFeed(options, store));
  if (const gpsclock::ChronyFeed* feed = window.Chronyd()) {
    gpsclock::Say("feeding chronyd at " + feed->SocketPath());
  } else if (options.dry_run && !store.Read(gpsclock::kChronySocketSetting).isEmpty()) {
    gpsclock::Say("dry run: chronyd is not fed");
  }
  window.show();
  gpsclock::CloseWindowsOnStopSignals();
  return QApplication::exec();
}
