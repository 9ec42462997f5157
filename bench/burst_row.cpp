// One row of the burst timing table in real time: gpsclock-sim sends a receiver log's bursts
// on a pseudo-terminal, each second's first byte B ms after the second of this machine's
// clock (which stands for the truth), paced as a kind of port hands them over; the real
// window reads them through one back end on a virtual clock that starts 3 s ahead, with
// RitardoMs 0 and Agg.Auto ticked. Each fresh usable fix's error is the time a set from it
// alone would give minus the truth; the filtered error is the virtual clock's error right
// after the first automatic update. With RitardoMs 0 both should be -B.
//
// Usage: gpsclock_bench_burst_row --log PATH --start-ms B --pacing bytes8|uart14|usb
//          --back-end event|direct [--fixes N] [--patience S] [--port N]
// Runs in a fresh temporary folder of its own (settings and ports alike), so that many rows
// run side by side; prints one table line (bench/burst_table_line.h). Refuses to run while
// it holds the right to set the clock.
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_options.h"
#include "burst_replay.h"
#include "burst_table_line.h"
#include "clock/receiver_delay.h"
#include "settings/settings_store.h"
#include "settings/settings_table.h"
#include "sim_row.h"
#include "support/clock_right.h"
#include "virtual_clock.h"
#include "window/app_setup.h"
#include "window/form1.h"

namespace gpsclock::bench {
namespace {

using testing::ReadNanos;
using testing::SpinUntil;
using testing::ToNanos;

constexpr char kUsage[] =
    "usage: %s --log PATH --start-ms B --pacing bytes8|uart14|usb --back-end event|direct\n"
    "          [--fixes N] [--patience S] [--port N]\n"
    "Runs one row of the burst timing table in real time and prints its line: the error of\n"
    "every fresh usable fix (at least N of them, default 20) and of the first automatic\n"
    "update, waiting at most S seconds (default 150) for both.\n";

// The virtual clock starts this far ahead of the truth, so that the first update is a step.
constexpr std::int64_t kPcAheadNs = 3'000'000'000;
// A USB receiver's link outruns the line speed the window is told.
constexpr int kUsbWindowSpeed = 9600;

// Every fresh usable fix's error and the clock's error after the first update.
class FixErrors final : public PipelineListener {
 public:
  explicit FixErrors(const testing::VirtualClock& clock) : clock_(clock) {}
  void Measured(const Measure& measure, const std::optional<FilteredOffset>&) override {
    // The update a measure brings is made before it is told: read the step's result here.
    if (!filtered_ms && clock_.Sets() > 0) {
      filtered_ms = static_cast<double>(clock_.DeltaNs()) / 1e6;
    }
    if (!measure.fresh || !measure.usable.ok()) return;
    // The truth at the measure's instant: this machine's clock, carried back along the
    // steady one; the PC then read measure.realtime.
    const std::int64_t truth =
        ReadNanos(CLOCK_REALTIME) - (ReadNanos(CLOCK_MONOTONIC) - ToNanos(measure.monotonic));
    const double pc_error_ms = static_cast<double>(ToNanos(measure.realtime) - truth) / 1e6;
    // A set from this fix alone moves the PC by minus its offset.
    errors_ms.push_back(pc_error_ms - ToMs(measure.offset));
  }
  std::vector<double> errors_ms;
  std::optional<double> filtered_ms;

 private:
  const testing::VirtualClock& clock_;
};

struct RowOptions {
  std::string log;
  int start_ms = -1;
  std::optional<Pacing> pacing;
  std::string back_end;
  int fixes = 20;
  int patience_s = 150;
  int port = 5;
};

int Fail(const RowOptions& o, const std::string& why) {
  std::fprintf(stderr, "gpsclock_bench_burst_row: %s %d %s %s: %s\n", o.log.c_str(), o.start_ms,
               o.pacing ? PacingName(*o.pacing) : "?", o.back_end.c_str(), why.c_str());
  return 1;
}

int RunRow(const RowOptions& o) {
  std::ifstream in(o.log, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  if (text.empty()) return Fail(o, "cannot read the log");
  const bool direct = o.back_end == "direct";
  const int baud = testing::LineSpeedForLog(text, *o.pacing);
  const int window_speed = *o.pacing == Pacing::kUsb ? kUsbWindowSpeed : baud;
  {
    // Read when the window loads its settings: RitardoMs 0 in the present meaning (from the
    // top of the second to the burst's first byte), and the line speed the log needs.
    QSettings file(SettingsStore::FilePath(), QSettings::IniFormat);
    const QString group = QString(kSettingsGroup) + "/";
    file.setValue(group + "RitardoMs", 0);
    file.setValue(group + "RitardoRiferimento", kReceiverDelayReferenceText);
    file.setValue(group + QString::fromLatin1(kLineSpeedSetting.key.data(),
                                              static_cast<qsizetype>(kLineSpeedSetting.key.size())),
                  window_speed);
    file.sync();
    if (file.status() != QSettings::NoError) return Fail(o, "cannot write the settings");
  }
  testing::VirtualClock clock;
  clock.Step(kPcAheadNs);
  testing::VirtualLocalClock local(clock);
  testing::VirtualSystemClock system(clock);
  Form1 form(system, local);
  form.show();
  FixErrors errors(clock);
  form.Pipe().AddListener(&errors);
  form.findChild<QLineEdit*>("txtComPort")->setText(QString::number(o.port));
  form.findChild<QCheckBox*>("OcxAlt")->setChecked(direct);
  form.findChild<QCheckBox*>("CAggiorna")->setChecked(true);

  testing::SimRun sim;
  if (Status started =
          sim.Start({"--port", QString::number(o.port), "--burst-from",
                     QString::fromStdString(o.log), "--start-ms", QString::number(o.start_ms),
                     "--pacing", PacingName(*o.pacing), "--baud", QString::number(baud)});
      !started) {
    return Fail(o, started.error().message);
  }
  if (const std::optional<std::string> failed = testing::PressConnect(form)) {
    return Fail(o, "Connect failed: " + *failed);
  }
  auto* connect = form.findChild<QPushButton*>("Command1");

  const bool done = SpinUntil(
      [&] {
        sim.DropOutput();
        return errors.filtered_ms && errors.errors_ms.size() >= static_cast<std::size_t>(o.fixes);
      },
      o.patience_s * 1000);
  connect->click();
  form.Pipe().RemoveListener(&errors);
  sim.Stop();
  if (!done) {
    std::fprintf(stderr, "gpsclock_bench_burst_row: %s %d %s %s: %zu fixes and %s within %d s\n",
                 o.log.c_str(), o.start_ms, PacingName(*o.pacing), o.back_end.c_str(),
                 errors.errors_ms.size(), errors.filtered_ms ? "an update" : "no update",
                 o.patience_s);
  }
  const testing::BurstReplayRow model{
      .log = o.log,
      .start_ms = o.start_ms,
      .pacing = *o.pacing,
      .reader = direct ? testing::ReaderModel::kDirect : testing::ReaderModel::kEvent};
  const TableLine line{.log = std::filesystem::path(o.log).filename().string(),
                       .start_ms = o.start_ms,
                       .pacing = *o.pacing,
                       .direct = direct,
                       .baud = baud,
                       .block_ms = testing::SingleFixMarginMs(model, baud),
                       .filtered_ms = errors.filtered_ms,
                       .fix_errors_ms = errors.errors_ms};
  std::printf("%s\n", FormatTableLine(line).c_str());
  return 0;
}

int Main(int argc, char** argv) {
  RowOptions o;
  auto take = [&](std::string_view name, const char* value) {
    if (name == "log") return !(o.log = value).empty();
    if (name == "start-ms") return ReadNumber(value, o.start_ms) && o.start_ms >= 0;
    if (name == "pacing") return (o.pacing = PacingFromName(value)).has_value();
    if (name == "back-end") {
      o.back_end = value;
      return o.back_end == "event" || o.back_end == "direct";
    }
    if (name == "fixes") return ReadNumber(value, o.fixes) && o.fixes >= 1;
    if (name == "patience") return ReadNumber(value, o.patience_s) && o.patience_s >= 1;
    return ReadNumber(value, o.port) && o.port >= 1 && o.port <= 256;
  };
  if (const auto end = ReadOptions(
          argc, argv, kUsage,
          {"log", "start-ms", "pacing", "back-end", "fixes", "patience", "port"}, take)) {
    return *end;
  }
  if (o.log.empty() || o.start_ms < 0 || !o.pacing || o.back_end.empty()) {
    return BadUsage(argv[0], kUsage);
  }
  if (const testing::ClockRightReport right = testing::ReadClockRight(); right.Held()) {
    std::fprintf(stderr, "gpsclock_bench_burst_row: %s\n",
                 testing::ClockRightRefusal(right).c_str());
    return 3;
  }
  o.log = std::filesystem::absolute(o.log).string();

  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("TZ", "CET-1", 1);
  ::tzset();
  std::string dir = (std::filesystem::temp_directory_path() / "gpsclock-burst-row-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("gpsclock_bench_burst_row: mkdtemp");
    return 1;
  }
  std::filesystem::current_path(dir);
  // The settings and the ports folder, the simulator's link included, are this row's own.
  ::setenv("XDG_CONFIG_HOME", (std::filesystem::path(dir) / "config").c_str(), 1);
  // Qt wants a private runtime folder; mkdtemp made this one mode 0700.
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 0);

  int status = 1;
  {
    PrepareApplication();
    QApplication app(argc, argv);
    // The application ran setlocale(LC_ALL, ""): pin the window's numbers to a decimal point.
    if (std::setlocale(LC_ALL, "en_US.UTF-8") == nullptr) {
      std::fprintf(stderr, "gpsclock_bench_burst_row: locale en_US.UTF-8 not generated\n");
    } else {
      status = RunRow(o);
    }
  }
  std::error_code ec;
  std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
  std::filesystem::remove_all(dir, ec);
  return status;
}

}  // namespace
}  // namespace gpsclock::bench

int main(int argc, char** argv) { return gpsclock::bench::Main(argc, argv); }
