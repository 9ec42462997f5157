// gpsclock's command line, run as a program with no display at all: --help, --version and
// --print-setting answer without one, and everything else it does not know (an unknown
// option, a stray argument, Qt's own options) is refused with status 2 before any window.
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/app_options.h"
#include "app/autostart.h"
#include "settings/settings_table.h"
#include "support/no_clock_right.h"
#include "window_harness.h"

namespace gpsclock::testing {
namespace {

constexpr int kWaitMs = 20000;

struct ProgramRun {
  bool finished = false;  // false: it was still running (say, with a window) and was killed
  bool crashed = false;
  int exit_code = -1;
  std::string out;
  std::string err;
};

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    dir_.EnterAsWorkingDir().UseAsConfigHome();
  }

  ProgramRun Gpsclock(const QStringList& arguments) { return Program("gpsclock", arguments); }

  // The program `name` of the build with `arguments`, without any display and with the
  // test's settings folder.
  ProgramRun Program(const QString& name, const QStringList& arguments) {
    ProgramRun run;
    // Checked before every start: a gpsclock without --dry-run could set the clock.
    if (const ::testing::AssertionResult no_right = RequireNoClockRight(); !no_right) {
      ADD_FAILURE() << no_right.message();
      return run;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
      env.remove(display);
    }
    QProcess gpsclock;
    gpsclock.setProcessEnvironment(env);
    gpsclock.start(GPSCLOCK_BIN_DIR "/" + name, arguments);
    run.finished = gpsclock.waitForFinished(kWaitMs);
    if (!run.finished) {
      gpsclock.kill();
      gpsclock.waitForFinished(kWaitMs);
    }
    run.crashed = gpsclock.exitStatus() == QProcess::CrashExit;
    run.exit_code = gpsclock.exitCode();
    run.out = gpsclock.readAllStandardOutput().toStdString();
    run.err = gpsclock.readAllStandardError().toStdString();
    return run;
  }

  ScopedTempDir dir_;
};

TEST_F(CommandLineTest, HelpAndVersionNeedNoDisplay) {
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    const ProgramRun run = Gpsclock({help});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    for (const char* option : {"--dry-run", "--print-setting", "--chrony-sock", "--version",
                               "--help", "--setter", "--state-dir", "--autostart"}) {
      EXPECT_NE(run.out.find(option), std::string::npos) << option << " in\n" << run.out;
    }
    // The window holds no right: the help names the setter and its group, and gives no
    // advice to grant the window one.
    EXPECT_NE(run.out.find("gpsclock-setclock"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("group gpsclock"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("setcap"), std::string::npos) << run.out;
    // Run from the build tree, it names the install a checkout has, and not the package's.
    EXPECT_NE(run.out.find("sudo scripts/install.sh"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("dpkg"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Usage: " GPSCLOCK_BIN_DIR "/gpsclock [options]"), std::string::npos)
        << run.out;
  }
  for (const char* version : {"--version", "-v"}) {
    SCOPED_TRACE(version);
    const ProgramRun run = Gpsclock({version});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "gpsclock " GPSCLOCK_VERSION "\n");
  }
}

// Without a display the window cannot start: this is what the rows above and below would
// give if they reached the application.
TEST_F(CommandLineTest, WithoutADisplayTheWindowItselfCannotStart) {
  const ProgramRun run = Gpsclock({"--dry-run"});
  ASSERT_TRUE(run.finished);
  EXPECT_TRUE(run.crashed || run.exit_code != 0);
  EXPECT_NE(run.exit_code, kUsageExitStatus);
}

// --list-ports answers without a display, and names a COM link the user already made.
TEST_F(CommandLineTest, ListPortsNeedsNoDisplayAndNamesTheLinks) {
  const std::filesystem::path ports = dir_.path() / "config" / "GPS" / "ports";
  std::filesystem::create_directories(ports);
  std::filesystem::create_symlink("/dev/ttyUSB7", ports / "COM9");
  const ProgramRun run = Gpsclock({"--list-ports"});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("COM9"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("/dev/ttyUSB7"), std::string::npos) << run.out;
}

// --autostart on writes the login entry that starts this very program in the state folder,
// off removes it, and neither opens a window (there is no display here).
TEST_F(CommandLineTest, AutostartWritesAndRemovesTheLoginEntry) {
  const std::filesystem::path folder = dir_.path() / "config" / "autostart";
  const std::filesystem::path entry = folder / "gpsclock.desktop";
  const std::string program = std::filesystem::canonical(GPSCLOCK_BIN_DIR "/gpsclock").string();
  const auto read = [&] {
    std::ifstream in(entry);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  ProgramRun run = Gpsclock({"--autostart", "on"});
  ASSERT_TRUE(run.finished) << "it started the window";
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find(entry.string()), std::string::npos) << run.out;
  const std::string text = read();
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
  EXPECT_NE(text.find("\nExec=" + program + " --state-dir\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;

  // Again: the same entry, and no temporary file left beside it.
  run = Gpsclock({"--autostart", "on"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(read(), text);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);

  run = Gpsclock({"--autostart", "off"});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_FALSE(std::filesystem::exists(entry));

  // Off with nothing there is no failure: the choice already holds.
  run = Gpsclock({"--autostart", "off"});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("nothing to remove"), std::string::npos) << run.out;
  EXPECT_FALSE(std::filesystem::exists(entry));

  for (const QStringList& bad :
       std::vector<QStringList>{{"--autostart"},
                                {"--autostart", "yes"},
                                {"--autostart", "ON"},
                                {"--autostart", ""},
                                {"--autostart", "on", "--dry-run"},
                                {"--autostart", "on", "--state-dir"},
                                {"--autostart", "on", "stray"},
                                {"--autostart", "on", "--autostart", "off"}}) {
    SCOPED_TRACE(bad.join(' ').toStdString());
    run = Gpsclock(bad);
    ASSERT_TRUE(run.finished) << "it started the window";
    EXPECT_EQ(run.exit_code, kUsageExitStatus) << run.err;
    EXPECT_TRUE(run.err.starts_with("gpsclock: ")) << run.err;
    EXPECT_FALSE(std::filesystem::exists(entry));
  }
}

// An entry that cannot be written is an error with the reason, not a silent success.
TEST_F(CommandLineTest, AutostartThatCannotBeWrittenFails) {
  const std::filesystem::path config = dir_.path() / "config";
  std::filesystem::create_directories(config);
  std::ofstream(config / "autostart") << "a file where the folder belongs\n";
  const ProgramRun run = Gpsclock({"--autostart", "on"});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.err.starts_with("gpsclock: autostart: ")) << run.err;
}

// The Exec line carries any path a desktop entry can: quoted where a reserved character
// needs it, with the entry's escapes, and "%" doubled so no field code is read into it.
TEST(AutostartEntryTest, TheExecLineQuotesWhatNeedsIt) {
  const struct {
    const char* name;
    std::string program;
    std::string exec;
  } rows[] = {
      {"plain", "/usr/bin/gpsclock", "Exec=/usr/bin/gpsclock --state-dir\n"},
      {"a blank", "/home/a b/bin/gpsclock", "Exec=\"/home/a b/bin/gpsclock\" --state-dir\n"},
      {"a quote and a dollar", "/x/\"$y/gpsclock",
       "Exec=\"/x/\\\\\"\\\\$y/gpsclock\" --state-dir\n"},
      {"a backslash", "/x\\y/gpsclock", "Exec=\"/x\\\\\\\\y/gpsclock\" --state-dir\n"},
      {"a percent", "/x%f/gpsclock", "Exec=\"/x%%f/gpsclock\" --state-dir\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Result<std::string> entry = AutostartEntry(row.program);
    ASSERT_TRUE(entry) << entry.error().message;
    EXPECT_NE(entry->find("\n" + row.exec), std::string::npos) << *entry;
  }
  EXPECT_FALSE(AutostartEntry("/x\ny/gpsclock")) << "a line break would end the entry";
}

// --receiver-delay-ms stores a delay set by hand, or hands it back to learning, and exits
// without a display; a value out of range or no number is a usage error that stores nothing.
TEST_F(CommandLineTest, ReceiverDelayIsStoredByHandOrHandedBackToLearning) {
  const auto stored = [&](const char* key) { return Gpsclock({"--print-setting", key}).out; };
  ProgramRun run = Gpsclock({"--receiver-delay-ms", "412"});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(stored("RitardoMs"), "412\n");
  EXPECT_EQ(stored("RitardoFonte"), "impostato\n");

  EXPECT_EQ(stored("RitardoRiferimento"), "inizio raffica\n");
  // The help gives the meaning: from the top of the second to the burst's first byte.
  QString help = QString::fromStdString(Gpsclock({"--help"}).out).simplified();
  EXPECT_TRUE(
      help.contains("the time from the top of the second to the first byte of the burst "
                    "of sentences that carries its fix"))
      << help.toStdString();

  // "auto" keeps the value as the starting point, marked as not yet learnt: nothing was
  // measured.
  run = Gpsclock({"--receiver-delay-ms", "auto"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(stored("RitardoMs"), "412\n") << "kept in use until a value is learnt";
  EXPECT_EQ(stored("RitardoFonte"), "da misurare\n");
  EXPECT_EQ(stored("RitardoRiferimento"), "inizio raffica\n");

  for (const char* bad : {"2001", "-1001", "abc", "4.5", ""}) {
    SCOPED_TRACE(bad);
    run = Gpsclock({"--receiver-delay-ms", bad});
    EXPECT_EQ(run.exit_code, kUsageExitStatus);
    EXPECT_EQ(stored("RitardoMs"), "412\n");
  }
}

TEST_F(CommandLineTest, WhatItDoesNotKnowIsAUsageError) {
  const std::vector<QStringList> rows = {
      {"--no-such-option"},
      {"-x"},
      {"stray"},
      {"--dry-run", "stray"},
      {"--", "stray"},
      {"--", "-platform", "offscreen"},
      {"--print-setting"},
      {"--print-setting", "NoSuchKey"},
      {"--print-setting", "txtcomport"},  // keys are exact
      {"--print-setting", "txtComPort", "--print-setting", "OraLegale"},
      {"--print-setting", "txtComPort", "extra"},
      // Qt's own options, which would load a platform plugin, a style or a plugin named here,
      // in each form Qt reads them.
      {"-platform", "offscreen"},
      {"-platform=offscreen"},
      {"--platform", "offscreen"},
      {"--platform=offscreen"},
      {"-style", "fusion"},
      {"-style=fusion"},
      {"--style", "fusion"},
      {"--style=fusion"},
      {"-plugin", "evdevmouse"},
      {"-plugin=evdevmouse"},
      {"--plugin", "evdevmouse"},
      {"--plugin=evdevmouse"},
      {"-platformpluginpath", "/tmp"},
      {"-stylesheet", "/tmp/x.qss"},
      {"--dry-run", "-platform", "offscreen"},
      // A chronyd socket: one absolute path that fits a socket address, and nothing beside it.
      {"--chrony-sock"},
      {"--chrony-sock", "gpsclock.sock"},
      {"--chrony-sock", "./gpsclock.sock"},
      {"--chrony-sock", "/" + QString(107, 'x')},
      {"--chrony-sock", "/run/a.sock", "--chrony-sock", "/run/b.sock"},
      {"--chrony-sock", "/run/a.sock", "--dry-run"},
      {"--chrony-sock", "/run/a.sock", "--print-setting", "ChronySock"},
      {"--chrony-sock", "/run/a.sock", "stray"},
      {"--setter"},
      {"--setter", ""},
      {"--setter", "/a", "--setter", "/b"},
  };
  for (const QStringList& row : rows) {
    SCOPED_TRACE(row.join(' ').toStdString());
    const ProgramRun run = Gpsclock(row);
    ASSERT_TRUE(run.finished) << "it started the window";
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exit_code, kUsageExitStatus) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("gpsclock: ")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

// The tools keep the same manners: --help and --version, and status 2 for what they do not
// know.
TEST_F(CommandLineTest, TheToolsAnswerHelpAndVersionAndRefuseWhatTheyDoNotKnow) {
  struct Row {
    const char* program;
    QStringList arguments;
    int status;
    const char* out;  // the whole standard output, or nullptr when any
  };
  const std::string decode_file = (dir_.path() / "empty.nmea").string();
  std::ofstream(decode_file).flush();
  const Row rows[] = {
      {"gpsclock-sim", {"--version"}, 0, "gpsclock-sim " GPSCLOCK_VERSION "\n"},
      {"gpsclock-sim", {"--help"}, 0, nullptr},
      {"gpsclock-sim", {"--no-such-option"}, kUsageExitStatus, ""},
      {"gpsclock-sim", {"stray"}, kUsageExitStatus, ""},
      {"gpsclock-sim", {"--port", "5", "stray"}, kUsageExitStatus, ""},
      {"gpsclock-sim", {"--port"}, kUsageExitStatus, ""},
      {"gpsclock-decode", {"--version"}, 0, "gpsclock-decode " GPSCLOCK_VERSION "\n"},
      {"gpsclock-decode", {"--help"}, 0, nullptr},
      {"gpsclock-decode", {"--no-such-option"}, kUsageExitStatus, ""},
      {"gpsclock-decode",
       {QString::fromStdString(decode_file), QString::fromStdString(decode_file)},
       kUsageExitStatus,
       ""},
      {"gpsclock-decode", {"--chunk"}, kUsageExitStatus, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.program) + " " + row.arguments.join(' ').toStdString());
    const ProgramRun run = Program(row.program, row.arguments);
    ASSERT_TRUE(run.finished);
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exit_code, row.status) << run.err;
    if (row.out != nullptr) {
      EXPECT_EQ(run.out, row.out);
    }
    if (row.status == 0) {
      EXPECT_FALSE(run.out.empty());
    } else {
      EXPECT_FALSE(run.err.empty());
    }
  }
  // Nothing was linked by the rows the simulator refused.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "config" / "GPS" / "ports" / "COM5"));
}

// What each key reads as in an empty store. Written out here, not taken from the table, so
// that a changed default shows.
struct Default {
  const char* key;
  const char* text;
};
constexpr Default kDefaults[] = {
    {"txtComPort", "1"}, {"TPrecisione", "100"}, {"CAggiorna", "0"},   {"OraLegale", "0"},
    {"OcxAlt", "0"},     {"RitardoMs", "0"},     {"RitardoFonte", ""}, {"RitardoRiferimento", ""},
    {"TSpeed", "9600"},  {"ChronySock", ""},
};

TEST_F(CommandLineTest, PrintSettingGivesTheDefaultOfAnEmptyStoreAndWritesNothing) {
  ASSERT_EQ(std::size(kDefaults), kSettings.size()) << "a key of the table has no row here";
  for (const Default& row : kDefaults) {
    SCOPED_TRACE(row.key);
    ASSERT_NE(FindSetting(row.key), nullptr);
    const ProgramRun run = Gpsclock({"--print-setting", row.key});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, std::string(row.text) + "\n");
    EXPECT_EQ(run.err, "");
  }
  EXPECT_FALSE(std::filesystem::exists(SettingsStore::FilePath().toStdString()))
      << "printing a setting wrote the store";
}

TEST_F(CommandLineTest, PrintSettingGivesTheStoredText) {
  // As a hand-edited file may have it: an unquoted comma reads as a list, and comes back
  // as written.
  const std::filesystem::path ini = SettingsStore::FilePath().toStdString();
  std::filesystem::create_directories(ini.parent_path());
  {
    std::ofstream out(ini);
    out << "[GPS]\n";
    for (const Default& row : kDefaults) {
      const std::string key = row.key;
      if (key == "TPrecisione") {
        out << key << "=250\n";
      } else if (key == "ChronySock") {
        out << key << "=/run/a,b.sock\n";
      } else {
        out << key << "=v-" << key << "\n";
      }
    }
  }
  for (const Default& row : kDefaults) {
    SCOPED_TRACE(row.key);
    const std::string key = row.key;
    const std::string want = key == "TPrecisione"  ? "250"
                             : key == "ChronySock" ? "/run/a,b.sock"
                                                   : "v-" + key;
    const ProgramRun run = Gpsclock({"--print-setting", row.key});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, want + "\n");
  }
  // The = form and the dry run beside it.
  const ProgramRun run = Gpsclock({"--dry-run", "--print-setting=TPrecisione"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "250\n");
}

// --chrony-sock stores the socket for the next start and exits, without a display; '' clears
// it. Nothing else of the store changes.
TEST_F(CommandLineTest, ChronySockStoresTheSocketAndExits) {
  const std::string longest = "/" + std::string(106, 's');  // 107 bytes and the NUL
  for (const std::string& path : {std::string("/run/chrony.gpsclock.sock"), longest,
                                  std::string("/run/a,b c.sock"), std::string()}) {
    SCOPED_TRACE(path);
    const ProgramRun run = Gpsclock({"--chrony-sock", QString::fromStdString(path)});
    ASSERT_TRUE(run.finished) << "it started the window";
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Stored("ChronySock").toStdString(), path);
    const ProgramRun printed = Gpsclock({"--print-setting", "ChronySock"});
    EXPECT_EQ(printed.out, path + "\n");
  }
  EXPECT_EQ(StoredKeys(), QStringList{"GPS/ChronySock"});
  // The = form.
  const ProgramRun run = Gpsclock({"--chrony-sock=/run/x.sock"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(Stored("ChronySock"), "/run/x.sock");
}

// A store that cannot be written: status 1 and the reason, the window never started.
TEST_F(CommandLineTest, ChronySockThatCannotBeStoredSaysWhy) {
  struct Row {
    const char* name;
    const char* in_place;  // what stands where the store's folder or file belongs
    std::string reason;
  };
  const Row rows[] = {
      {"a file where the settings folder belongs", "GPS", std::strerror(ENOTDIR)},
      {"a folder where GPS.ini belongs", "GPS/GPS.ini", "not a regular file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedTempDir config;
    config.UseAsConfigHome();
    const std::filesystem::path blocker = config.path() / "config" / row.in_place;
    std::filesystem::create_directories(blocker.parent_path());
    if (std::string(row.in_place) == "GPS") {
      std::ofstream(blocker) << "not a folder\n";
    } else {
      std::filesystem::create_directories(blocker);
    }
    const ProgramRun run = Gpsclock({"--chrony-sock", "/run/chrony.gpsclock.sock"});
    ASSERT_TRUE(run.finished) << "it started the window";
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("gpsclock: ChronySock not stored: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(row.reason), std::string::npos) << run.err;
  }
}

// --setter names the program the window runs instead of the installed setter.
TEST(ReadCommandLineTest, SetterNamesAnotherSetter) {
  EXPECT_FALSE(ReadCommandLine({"gpsclock"}).options.setter.has_value());
  const CommandLine line = ReadCommandLine({"gpsclock", "--setter", "/tmp/x/gpsclock-setclock"});
  EXPECT_FALSE(line.exit_status.has_value()) << line.error;
  EXPECT_EQ(line.options.setter, "/tmp/x/gpsclock-setclock");
  EXPECT_FALSE(line.options.dry_run);
}

}  // namespace
}  // namespace gpsclock::testing
