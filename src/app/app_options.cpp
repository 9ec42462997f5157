#include "app/app_options.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <string>
#include <utility>

#include "clock/receiver_delay.h"
#include "common/install_kind.h"
#include "settings/settings_table.h"

namespace gpsclock {
namespace {

// The way back from main's fromLocal8Bit, for paths and for text bound for the terminal.
std::string Local8Bit(const QString& text) { return text.toLocal8Bit().toStdString(); }

// Built from the table at each call, so the help text and the error for a wrong key list the same
// keys.
QString KnownKeys() {
  QStringList keys;
  for (const Setting* setting : kSettings) {
    keys << QString::fromUtf8(setting->key.data(), static_cast<qsizetype>(setting->key.size()));
  }
  return keys.join(", ");
}

// The status is set even when it is 0, as for --help: main leaves when exit_status holds a value,
// whatever the value. The options stay at their defaults.
CommandLine Leave(int status, std::string output, std::string error) {
  CommandLine line;
  line.exit_status = status;
  line.output = std::move(output);
  line.error = std::move(error);
  return line;
}

// Options QApplication would act on, some of them by loading a plugin or a style named on
// the command line. The parser refuses them as unknown anyway; naming them tells the user
// why.
constexpr const char* kQtOptions[] = {"platform",        "platformpluginpath",
                                      "platformtheme",   "plugin",
                                      "style",           "stylesheet",
                                      "session",         "display",
                                      "geometry",        "reverse",
                                      "qwindowgeometry", "qwindowicon",
                                      "qwindowtitle"};

// The Qt option `argument` names (-platform, --platform, -platform=xcb, --style=...), or an
// empty text.
QString QtOptionOf(const QString& argument) {
  if (!argument.startsWith('-')) return {};
  // "--style=fusion" becomes "style=fusion" and then "style"; without '=' indexOf gives -1, and
  // left(-1) keeps the whole name.
  QString name = argument.mid(argument.startsWith("--") ? 2 : 1);
  name = name.left(name.indexOf('='));
  for (const char* qt_option : kQtOptions) {
    if (name == QLatin1String(qt_option)) return name;
  }
  return {};
}

// What a unix socket address holds, its final NUL included (sockaddr_un's sun_path).
constexpr qsizetype kSocketPathBytes = 108;

// What --help says of the setter, for the install this program came from.
std::string SetterText(const Install& install) {
  const std::string setter = SetterPlace(install);
  const std::string group =
      " for the members of the group gpsclock (sudo usermod -aG gpsclock,dialout $USER, then "
      "log in again).";
  switch (install.kind) {
    case InstallKind::kPackage:
      return "The window holds no right: it sets the clock by running " + setter +
             ", which the package gpsclock installed" + group;
    case InstallKind::kPrefix:
      return "The window holds no right: it sets the clock by running " + setter +
             ", which scripts/install.sh installed" + group;
    case InstallKind::kCheckout:
      break;
  }
  return "The window holds no right: it sets the clock by running " + setter +
         ", which a build tree lacks: sudo scripts/install.sh installs it" + group +
         " --dry-run needs none.";
}

CommandLine UsageError(const QString& why) {
  return Leave(kUsageExitStatus, {}, Local8Bit("gpsclock: " + why + " (try --help)\n"));
}

}  // namespace

CommandLine ReadCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Keeps the system clock in step with a GPS receiver (NMEA 0183, 9600 baud) on a serial "
      "port.\n" +
      QString::fromStdString(SetterText(ThisInstall())));
  const QCommandLineOption help_option({"h", "help"}, "Displays help on commandline options.");
  const QCommandLineOption version_option({"v", "version"}, "Displays version information.");
  const QCommandLineOption dry_run_option(
      "dry-run",
      "Never change the clock: every update that would set it is refused (\"dry run\").");
  const QCommandLineOption print_setting_option(
      "print-setting",
      "Print the stored value of the setting <key> (or its default) and exit. Keys: " +
          KnownKeys() + ".",
      "key");
  const QCommandLineOption state_dir_option(
      "state-dir",
      "Work in ${XDG_STATE_HOME:-~/.local/state}/gpsclock, made when missing: the time log "
      "ORARIO.txt goes there instead of the current folder.");
  const QCommandLineOption list_ports_option(
      "list-ports",
      "Print the serial devices present, the COM names already linked and the line that links "
      "one, then exit.");
  const QCommandLineOption chrony_sock_option(
      "chrony-sock",
      "Store <path> as the socket of chronyd's SOCK reference clock (the setting ChronySock) and "
      "exit; '' clears it. With it set, the window sends chronyd every fix that may set the "
      "clock and, while chronyd takes them, leaves the automatic updates to it. --dry-run "
      "never sends.",
      "path");
  const QCommandLineOption setter_option(
      "setter",
      "Run <path> as the clock setter instead of the installed gpsclock-setclock (for tests).",
      "path");
  const QCommandLineOption receiver_delay_option(
      "receiver-delay-ms",
      "Store the receiver's delay <ms> as set by hand: the time from the top of the second to "
      "the first byte of the burst of sentences that carries its fix (whole milliseconds, -1000 "
      "to 2000); or \"auto\": keep the stored value as the starting point, marked as not yet "
      "learnt (RitardoFonte \"da misurare\"), for the tool to learn it again. Then exit. A "
      "running window reads it at its next start.",
      "ms|auto");
  const QCommandLineOption autostart_option(
      "autostart",
      "on: write the entry that starts the window at login (" +
          QString::fromStdString(AutostartEntryPath()) + "); off: remove it. Then exit.",
      "on|off");
  for (const QCommandLineOption& option :
       {help_option, version_option, dry_run_option, print_setting_option, state_dir_option,
        list_ports_option, setter_option, receiver_delay_option, chrony_sock_option,
        autostart_option}) {
    parser.addOption(option);
  }

  for (const QString& argument : arguments.mid(1)) {
    if (argument == "--") break;
    if (const QString qt_option = QtOptionOf(argument); !qt_option.isEmpty()) {
      return UsageError("Qt's own option -" + qt_option + " is refused (some of them load code)");
    }
  }
  if (!parser.parse(arguments)) return UsageError(parser.errorText());
  if (parser.isSet(help_option)) {
    // The usage line names the program as invoked, which the parser learns only from an
    // application object; there is none yet.
    QString help = parser.helpText();
    help.replace("<executable_name>",
                 arguments.isEmpty() ? QString("gpsclock") : arguments.first());
    return Leave(0, Local8Bit(help), {});
  }
  if (parser.isSet(version_option)) return Leave(0, "gpsclock " GPSCLOCK_VERSION "\n", {});
  if (!parser.positionalArguments().isEmpty()) {
    return UsageError("unexpected argument '" + parser.positionalArguments().first() + "'");
  }

  CommandLine line;
  line.options.dry_run = parser.isSet(dry_run_option);
  line.options.state_dir = parser.isSet(state_dir_option);
  line.options.list_ports = parser.isSet(list_ports_option);
  if (parser.isSet(setter_option)) {
    const QStringList paths = parser.values(setter_option);
    if (paths.size() != 1 || paths.first().isEmpty()) return UsageError("--setter takes one path");
    line.options.setter = Local8Bit(paths.first());
  }
  if (parser.isSet(receiver_delay_option)) {
    const QStringList values = parser.values(receiver_delay_option);
    if (values.size() != 1) return UsageError("--receiver-delay-ms takes one value");
    if (values.first() == "auto") {
      line.options.receiver_delay = ReceiverDelayChoice{.learn = true};
    } else {
      const Result<int> ms = ReadReceiverDelayMs(values.first().toStdString());
      if (!ms) return UsageError(QString::fromStdString(ms.error().message));
      line.options.receiver_delay = ReceiverDelayChoice{.ms = *ms};
    }
  }
  if (parser.isSet(print_setting_option)) {
    const QStringList keys = parser.values(print_setting_option);
    if (keys.size() != 1) return UsageError("--print-setting takes one key");
    const std::string key = keys.first().toStdString();
    if (FindSetting(key) == nullptr) {
      return UsageError("no setting '" + keys.first() + "' (the keys are " + KnownKeys() + ")");
    }
    line.options.print_setting = key;
  }
  if (parser.isSet(chrony_sock_option)) {
    const QStringList paths = parser.values(chrony_sock_option);
    if (paths.size() != 1) return UsageError("--chrony-sock takes one path");
    if (line.options.print_setting || line.options.dry_run || line.options.state_dir ||
        line.options.list_ports || line.options.receiver_delay || line.options.setter) {
      return UsageError("--chrony-sock stores the setting and exits: it takes no other option");
    }
    const QString& path = paths.first();
    // chronyd binds an absolute path; a relative one would depend on the folder the window
    // happens to start in.
    if (!path.isEmpty() && !QDir::isAbsolutePath(path)) {
      return UsageError("--chrony-sock needs an absolute path, not '" + path + "'");
    }
    if (path.toLocal8Bit().size() >= kSocketPathBytes) {
      return UsageError("--chrony-sock: '" + path + "' is longer than a socket address holds (" +
                        QString::number(kSocketPathBytes - 1) + " bytes)");
    }
    line.options.chrony_sock = path.toLocal8Bit().toStdString();
  }
  if (parser.isSet(autostart_option)) {
    const QStringList values = parser.values(autostart_option);
    if (values.size() != 1) return UsageError("--autostart takes one value, on or off");
    const std::optional<AutostartChoice> choice = ReadAutostartChoice(values.first().toStdString());
    if (!choice) return UsageError("--autostart takes on or off, not '" + values.first() + "'");
    if (line.options.print_setting || line.options.dry_run || line.options.state_dir ||
        line.options.list_ports || line.options.receiver_delay || line.options.setter ||
        line.options.chrony_sock) {
      return UsageError(
          "--autostart writes or removes the entry and exits: it takes no other "
          "option");
    }
    line.options.autostart = choice;
  }
  return line;
}

}  // namespace gpsclock
