// The window Storico after an hour of a simulated receiver, on virtual time: the real window
// on a fake local clock, fed at a fix a second through its receive cycle as gpsclock-sim
// --jitter-ms 20 sends them (each RMC's CR LF 100 ms after its second, a further 0..20 ms
// late, the same draw as the simulator's for --seed 1). The PC clock starts 350 ms ahead and
// gains 120 ms an hour; Agg.Auto is ticked with Toller. 100 ms, the fake setter moves the
// fake clock; the delay of 100 ms is stored as measured. For 45 s the receiver loses its fix.
// Renders the history over the last hour to a PNG and prints what happened.
//
// Usage: gpsclock_history_shot OUT.png
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "clock/fake_clock.h"
#include "clock/local_clock.h"
#include "nmea/sentence_text.h"
#include "window/app_setup.h"
#include "window/form1.h"
#include "window/history_window.h"

namespace gpsclock {
namespace {

// 21 December 2026, 09:00:00 UTC; TZ=CET-1 agrees with OraLegale unticked.
constexpr double kStart = 1797843600.0;
constexpr int kSeconds = 3600;
constexpr double kLatency = 0.100;
constexpr double kJitterMs = 20;
constexpr double kGainPerSecond = 0.120 / 3600;
constexpr int kLostFrom = 2100, kLostTo = 2145;

std::string Rmc(double utc, bool fix) {
  const auto secs = static_cast<time_t>(utc);
  tm t{};
  gmtime_r(&secs, &t);
  char body[128];
  std::snprintf(body, sizeof body,
                "GPRMC,%02d%02d%02d,%s,4548.200,N,00911.700,E,012.5,271.3,%02d%02d%02d,002.4,E",
                t.tm_hour, t.tm_min, t.tm_sec, fix ? "A" : "V", t.tm_mday, t.tm_mon + 1,
                t.tm_year % 100);
  return SentenceWithChecksum(body) + "\r\n";
}

int Main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
    return 2;
  }
  const QString out = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[1]));
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("TZ", "CET-1", 1);
  tzset();
  QTemporaryDir home;
  ::setenv("XDG_CONFIG_HOME", home.path().toLocal8Bit().constData(), 1);
  QDir(home.path()).mkpath("GPS");
  {
    QSettings ini(home.path() + "/GPS/GPS.ini", QSettings::IniFormat);
    ini.beginGroup("GPS");
    for (auto [key, value] : {std::pair{"CAggiorna", "1"},
                              {"OraLegale", "0"},
                              {"TPrecisione", "100"},
                              {"RitardoMs", "100"},
                              {"RitardoFonte", "misurato"},
                              {"RitardoRiferimento", "inizio raffica"}}) {
      ini.setValue(key, value);
    }
  }
  QDir::setCurrent(home.path());
  PrepareApplication();
  QApplication app(argc, argv);

  FakeLocalClock local;
  FakeSystemClock setter(&local);
  local.SetEpoch(kStart);
  Form1 form(setter, local);
  std::mt19937_64 rng(1);
  double error = 0.350, error_since = kStart;  // the PC's error, and when it was last known
  std::size_t sets = 0;
  for (int s = 0; s <= kSeconds; ++s) {
    const double jitter = static_cast<double>(rng() >> 11) * 0x1.0p-53 * kJitterMs / 1e3;
    const double arrival = kStart + s + kLatency + jitter;
    local.SetMonotonic(AddSeconds(MonotonicInstant{std::chrono::seconds{1000}}, arrival - kStart));
    local.SetEpoch(arrival + error + kGainPerSecond * (arrival - error_since));
    form.Pipe().Cycle().ReceiveCycle(Rmc(kStart + s, s < kLostFrom || s >= kLostTo));
    if (setter.applied.size() != sets) {
      sets = setter.applied.size();
      error = SecondsBetween(RealtimeInstant{}, local.Now()) - arrival;
      error_since = arrival;
      std::printf("update at %d s: the clock set, its error now %.1f ms\n", s, error * 1e3);
    }
  }
  form.OpenHistory();
  auto* window = form.findChild<HistoryWindow*>();
  window->resize(900, 420);
  window->findChild<QComboBox*>("Periodo")->setCurrentIndex(1);
  window->Refresh();
  if (!window->grab().save(out, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", out.toLocal8Bit().constData());
    return 1;
  }
  std::printf("%s\nhistory: %zu bytes, %zu raw, %zu seconds, %zu updates\n",
              window->Summary().toStdString().c_str(), form.ClockHistory().MemoryBytes(),
              form.ClockHistory().RawCount(), form.ClockHistory().SecondCount(),
              form.ClockHistory().UpdateCount());
  return 0;
}

}  // namespace
}  // namespace gpsclock

int main(int argc, char** argv) { return gpsclock::Main(argc, argv); }
