// The window as chronyd's sender, for the chronyd test: Form1 built in this process as gpsclock
// builds it (its chronyd feed chosen from the stored ChronySock), on the real PC clock and a
// recording fake setter that never sets anything, with gpsclock-sim as its receiver on COM5,
// Connect pressed. Its settings and its time log live in a temporary folder:
//   RitardoMs the delay DELAY_MS leaves to each burst's first byte (SimRitardoMs),
//   ChronySock SOCKET, Agg.Auto ticked.
// gpsclock-sim runs AHEAD_MS ahead of this machine with DELAY_MS of latency (to its RMC's
// LF). The program
// stops after SECONDS or at SIGTERM, ends the simulator and says what went to chronyd.
//   chrony_window_send SOCKET AHEAD_MS DELAY_MS SECONDS
#include <stdlib.h>
#include <time.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/app_options.h"
#include "app/chrony_choice.h"
#include "clock/chrony_feed.h"
#include "clock/fake_clock.h"
#include "clock/local_clock.h"
#include "clock/receiver_delay.h"
#include "serial/com_names.h"
#include "serial/pty_owner.h"
#include "settings/settings_store.h"
#include "support/clock_right.h"
#include "support/sim_delay.h"
#include "window/form1.h"
#include "window/stop_signals.h"

namespace {

constexpr int kUsageError = 2;
constexpr int kSimPort = 5;
constexpr int kWaitMs = 30000;

bool ReadInt(const char* text, int* value) {
  bool ok = false;
  *value = QString::fromLocal8Bit(text).toInt(&ok);
  return ok;
}

bool SimulatorLinked() { return gpsclock::PtyLinkStands(kSimPort); }

}  // namespace

int main(int argc, char** argv) {
  int ahead_ms = 0, delay_ms = 0, seconds = 0;
  if (argc != 5 || !ReadInt(argv[2], &ahead_ms) || !ReadInt(argv[3], &delay_ms) ||
      !ReadInt(argv[4], &seconds)) {
    std::fprintf(stderr, "usage: chrony_window_send SOCKET AHEAD_MS DELAY_MS SECONDS\n");
    return kUsageError;
  }
  // The canary: nothing here may hold the right to set the clock, in any set.
  if (const auto right = gpsclock::testing::ReadClockRight(); right.Held()) {
    std::fprintf(stderr, "chrony_window_send: %s\n",
                 gpsclock::testing::ClockRightRefusal(right).c_str());
    return 1;
  }

  char folder[] = "/tmp/gpsclock-chronyd-window-XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    std::perror("chrony_window_send: mkdtemp");
    return 1;
  }
  const std::filesystem::path dir = folder;
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  std::filesystem::current_path(dir);  // ORARIO.txt goes here
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The zone OraLegale unticked implies, so the window shows the offset as a user would see it
  // (chronyd's samples are in UTC whatever the zone).
  ::setenv("TZ", "CET-1", 1);
  ::tzset();

  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  {
    QSettings ini(gpsclock::SettingsStore::FilePath(), QSettings::IniFormat);
    ini.beginGroup(gpsclock::kSettingsGroup);
    ini.setValue("txtComPort", QString::number(kSimPort));
    ini.setValue("CAggiorna", "1");
    ini.setValue("RitardoMs", QString::number(gpsclock::testing::SimRitardoMs(delay_ms)));
    ini.setValue("RitardoRiferimento", gpsclock::kReceiverDelayReferenceText);
    ini.setValue("ChronySock", QString::fromLocal8Bit(argv[1]));
    ini.endGroup();
    ini.sync();
  }

  QProcess sim;
  sim.setProgram(GPSCLOCK_BIN_DIR "/gpsclock-sim");
  sim.setArguments({"--port", QString::number(kSimPort), "--offset-ms", QString::number(ahead_ms),
                    "--latency-ms", QString::number(delay_ms)});
  sim.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
  sim.setProcessChannelMode(QProcess::ForwardedChannels);
  sim.start();
  int status = 1;
  if (sim.waitForStarted(kWaitMs)) {
    constexpr auto kPoll = std::chrono::milliseconds(50);
    for (auto waited = kPoll * 0; !SimulatorLinked() && waited < std::chrono::milliseconds(kWaitMs);
         waited += kPoll) {
      std::this_thread::sleep_for(kPoll);
    }
  }
  if (!SimulatorLinked()) {
    std::fprintf(stderr, "chrony_window_send: gpsclock-sim made no COM%d\n", kSimPort);
  } else {
    gpsclock::SystemLocalClock local_clock;
    gpsclock::FakeSystemClock setter;  // records, never sets
    gpsclock::Form1 window(setter, local_clock);
    window.FeedChronyd(gpsclock::MakeChronyFeed(gpsclock::AppOptions{}, gpsclock::SettingsStore()));
    window.show();
    gpsclock::CatchStopSignals();
    gpsclock::CloseWindowsOnStopSignals();
    if (window.Chronyd() == nullptr) {
      std::fprintf(stderr, "chrony_window_send: the window feeds no chronyd\n");
    } else {
      window.findChild<QPushButton*>("Command1")->click();
      QTimer::singleShot(seconds * 1000, &window, [&window] { window.close(); });
      QApplication::exec();
      const gpsclock::ChronyFeed& feed = *window.Chronyd();
      std::printf("%s\n", feed.Summary().c_str());
      std::printf("Agg.Auto tool tip: %s\n",
                  window.findChild<QCheckBox*>("CAggiorna")->toolTip().toLocal8Bit().constData());
      std::printf("LDIF %s, automatic updates tried %zu\n",
                  window.findChild<QLineEdit*>("LDIF")->text().toLocal8Bit().constData(),
                  setter.targets.size());
      status = feed.SamplesSent() > 0 ? 0 : 1;
    }
  }
  sim.terminate();
  if (!sim.waitForFinished(kWaitMs)) sim.kill();
  std::error_code ec;
  std::filesystem::current_path("/", ec);
  std::filesystem::remove_all(dir, ec);
  return status;
}
