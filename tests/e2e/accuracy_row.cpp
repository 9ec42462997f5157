#include "accuracy_row.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <cstdio>
#include <memory>

#include "clock/receiver_delay.h"
#include "settings/settings_store.h"
#include "sim_row.h"
#include "support/sim_delay.h"
#include "virtual_clock.h"
#include "window/form1.h"

namespace gpsclock::testing {
namespace {

// Sixteen fixes fill the filter before the first automatic update; the rest is the
// simulator's start and the window's connect.
constexpr int kFirstUpdatePatienceMs = 60000;

Error Failure(std::string text) { return Error::Of(Errc::kBadValue, std::move(text)); }

// A virtual clock 3,004.2 ms ahead of this machine gives 3004.2 - 3000 = +4.2 ms; a negative
// result means it is behind UTC.
double ErrorMs(const VirtualClock& clock) {
  return static_cast<double>(clock.DeltaNs()) / 1e6 - kUtcAheadMs;
}

}  // namespace

std::string RowName(const AccuracyRow& row) {
  return std::string(row.direct ? "Direct" : "SerialControl") + "_Latency" +
         std::to_string(row.latency_ms) + "_Jitter" + std::to_string(row.jitter_ms) + "_Seed" +
         std::to_string(row.seed) +
         (row.rate_hz > 1 ? "_" + std::to_string(row.rate_hz) + "Hz" : "") +
         (row.rmc_alone ? "_RmcAlone" : "");
}

Result<AccuracyErrors> RunAccuracyRow(const AccuracyRow& row) {
  const int baud = row.rate_hz > 1 ? 115200 : kSimBaud;
  {
    // The delay is read when the window loads its settings.
    QSettings file(SettingsStore::FilePath(), QSettings::IniFormat);
    file.setValue(QString(kSettingsGroup) + "/RitardoMs", SimRitardoMs(row.latency_ms, baud));
    file.setValue(QString(kSettingsGroup) + "/TSpeed", baud);
    // In the present meaning: a RitardoMs without it would be one to learn again.
    file.setValue(QString(kSettingsGroup) + "/RitardoRiferimento", kReceiverDelayReferenceText);
    file.sync();
    if (file.status() != QSettings::NoError) return Failure("cannot write the settings");
  }
  VirtualClock clock;
  VirtualLocalClock local(clock);
  VirtualSystemClock system(clock);
  Form1 form(system, local);
  form.show();
  form.findChild<QLineEdit*>("txtComPort")->setText(QString::number(row.port));
  form.findChild<QCheckBox*>("OcxAlt")->setChecked(row.direct);
  form.findChild<QCheckBox*>("CAggiorna")->setChecked(true);

  SimRun sim;
  QStringList sim_args = {"--port",       QString::number(row.port),
                          "--offset-ms",  QString::number(kUtcAheadMs),
                          "--latency-ms", QString::number(row.latency_ms),
                          "--jitter-ms",  QString::number(row.jitter_ms),
                          "--seed",       QString::number(row.seed),
                          "--rate-hz",    QString::number(row.rate_hz),
                          "--baud",       QString::number(baud)};
  if (row.rmc_alone)
    sim_args << "--only"
             << "RMC";
  if (Status started = sim.Start(sim_args); !started) {
    return Failure(started.error().message);
  }
  if (const std::optional<std::string> failed = PressConnect(form)) {
    return Failure("Connect failed: " + *failed);
  }
  auto* connect = form.findChild<QPushButton*>("Command1");

  if (!SpinUntil([&] { return clock.Sets() > 0; }, kFirstUpdatePatienceMs)) {
    connect->click();
    return Failure("no update within " + std::to_string(kFirstUpdatePatienceMs / 1000) + " s");
  }
  AccuracyErrors errors;
  errors.first_update_ms = ErrorMs(clock);
  Spin(kSettleMs);
  errors.settled_ms = ErrorMs(clock);
  errors.updates = clock.Sets();
  connect->click();
  return errors;
}

std::vector<RowRun> RunRowsInChildren(const std::string& program,
                                      const std::vector<AccuracyRow>& rows, int parallel) {
  std::vector<RowRun> runs;
  for (const AccuracyRow& row : rows) runs.push_back({.row = row});
  struct Child {
    std::size_t index;
    std::unique_ptr<QProcess> process;
  };
  std::vector<Child> running;
  std::size_t next = 0;
  while (next < rows.size() || !running.empty()) {
    while (next < rows.size() && static_cast<int>(running.size()) < parallel) {
      const AccuracyRow& row = rows[next];
      auto process = std::make_unique<QProcess>();
      process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
      QStringList args = {"--latency-ms", QString::number(row.latency_ms),
                          "--jitter-ms",  QString::number(row.jitter_ms),
                          "--seed",       QString::number(row.seed),
                          "--port",       QString::number(row.port),
                          "--rate-hz",    QString::number(row.rate_hz)};
      if (row.direct) args << "--direct";
      if (row.rmc_alone) args << "--rmc-alone";
      process->start(QString::fromStdString(program), args);
      running.push_back({next++, std::move(process)});
    }
    for (auto it = running.begin(); it != running.end();) {
      QProcess& p = *it->process;
      if (p.state() != QProcess::NotRunning && !p.waitForFinished(20)) {
        ++it;
        continue;
      }
      RowRun& run = runs[it->index];
      const QString out = QString::fromUtf8(p.readAllStandardOutput());
      AccuracyErrors errors;
      int found = 0;
      for (const QString& line : out.split('\n')) {
        const QString value = line.section(':', 1).trimmed();
        if (line.startsWith("first_update_ms:")) errors.first_update_ms = value.toDouble(), ++found;
        if (line.startsWith("settled_ms:")) errors.settled_ms = value.toDouble(), ++found;
        if (line.startsWith("updates:")) errors.updates = value.toInt(), ++found;
      }
      if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && found == 3) {
        run.errors = errors;
      } else {
        run.errors = Failure(RowName(run.row) + ": " + program + " exited with status " +
                             std::to_string(p.exitCode()) +
                             (p.error() == QProcess::FailedToStart ? " (failed to start)" : ""));
      }
      it = running.erase(it);
    }
  }
  return runs;
}

}  // namespace gpsclock::testing
