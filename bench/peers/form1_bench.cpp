// The real window, built offscreen with the fake clock setter, following a receiver on COMn:
// CAggiorna off, OcxAlt set for the back end, Command1 pressed from code. Either it stays
// connected while bench/run.sh reads its CPU time from outside, over the same interval as
// gpsd's, or it reports its resident memory at two moments.
//
// Usage: gpsclock_bench_form1 --backend event|direct --port N
//          [--seconds S]       stays connected until SIGTERM or SIGINT, or at most S seconds
//          [--rss-at A,B]      VmRSS A and B seconds after Connect
// Prints "connected: COMn" once Connect has opened the port. Run with XDG_CONFIG_HOME
// pointing at the folder where the receiver linked COMn.

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "bench_options.h"
#include "clock/fake_clock.h"
#include "clock/local_clock.h"
#include "serial/control_source.h"
#include "serial/direct_source.h"
#include "serial/sources.h"
#include "support/clock_right.h"
#include "window/app_setup.h"
#include "window/form1.h"
#include "window/stop_signals.h"

namespace gpsclock::bench {
namespace {

constexpr char kUsage[] =
    "usage: %s --backend event|direct --port N [--seconds S] [--rss-at A,B]\n"
    "Runs the window on COMN until SIGTERM or SIGINT, or at most S seconds, and prints the\n"
    "sentences it decoded; with --rss-at, its resident memory A and B seconds after Connect.\n";

long RssKb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
    status.ignore(1 << 20, '\n');
  }
  return -1;
}

template <typename T>
T* Control(QWidget& form, const char* name) {
  T* c = form.findChild<T*>(QString::fromLatin1(name));
  if (c == nullptr) std::fprintf(stderr, "form1 bench: no control %s\n", name);
  return c;
}

int Main(int argc, char** argv) {
  std::string backend = "event";
  int port = 0;
  double seconds = 0;  // 0: until a stop signal
  double rss_a = -1, rss_b = -1;
  auto take = [&](std::string_view name, const char* value) {
    if (name == "backend") {
      backend = value;
      return backend == "event" || backend == "direct";
    }
    if (name == "port") return ReadNumber(value, port) && port >= 1;
    if (name == "seconds") return ReadNumber(value, seconds) && seconds > 0;
    // "A,B", two moments after Connect, B later than A.
    const std::string_view text = value;
    const std::size_t comma = text.find(',');
    return comma != std::string_view::npos && ReadNumber(text.substr(0, comma), rss_a) &&
           ReadNumber(text.substr(comma + 1), rss_b) && rss_a >= 0 && rss_b > rss_a;
  };
  if (const auto end =
          ReadOptions(argc, argv, kUsage, {"backend", "port", "seconds", "rss-at"}, take)) {
    return *end;
  }
  const bool rss_mode = rss_b > rss_a;
  if (port < 1) return BadUsage(argv[0], kUsage);
  // The window it builds could reach a real clock setter: not while it may set the clock.
  if (const testing::ClockRightReport right = testing::ReadClockRight(); right.Held()) {
    std::fprintf(stderr, "gpsclock_bench_form1: %s\n", testing::ClockRightRefusal(right).c_str());
    return 1;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  PrepareApplication();
  QApplication app(argc, argv);
  // Ends as the tool does on SIGTERM: the window closes, and with it the port.
  CatchStopSignals();
  CloseWindowsOnStopSignals();

  FakeSystemClock system_clock;
  SystemLocalClock local_clock;
  Form1 form(system_clock, local_clock);
  form.show();

  auto* port_box = Control<QLineEdit>(form, "txtComPort");
  auto* c_aggiorna = Control<QCheckBox>(form, "CAggiorna");
  auto* ocx_alt = Control<QCheckBox>(form, "OcxAlt");
  auto* command1 = Control<QPushButton>(form, "Command1");
  auto* ldif = Control<QLineEdit>(form, "LDIF");
  if (!port_box || !c_aggiorna || !ocx_alt || !command1 || !ldif) return 1;
  port_box->setText(QString::number(port));
  c_aggiorna->setChecked(false);
  ocx_alt->setChecked(backend == "direct");  // ticked: the direct back end
  // The sentences the window decoded, counted from the GPS time box, which changes at every
  // accepted sentence of a 1 Hz stream: no timer of the bench's own wakes the loop.
  auto* txt_ut = Control<QLineEdit>(form, "txtUT");
  if (!txt_ut) return 1;
  int sentences_seen = 0;
  QObject::connect(txt_ut, &QLineEdit::textChanged, [&] { ++sentences_seen; });
  command1->click();
  const bool connected =
      backend == "direct"
          ? static_cast<gpsclock::DirectSource*>(form.Pipe().SourceOf(gpsclock::kDirectSource))
                ->Port()
                .ApiConnected()
          : static_cast<gpsclock::ControlSource*>(form.Pipe().SourceOf(gpsclock::kControlSource))
                ->Control()
                .PortOpen();
  if (!connected) {
    std::fprintf(stderr, "form1 bench: Connect did not open COM%d\n", port);
    return 1;
  }

  std::printf("connected: COM%d\n", port);
  std::fflush(stdout);

  long rss_at_a = -1, rss_at_b = -1;
  if (rss_mode) {
    QTimer::singleShot(static_cast<int>(rss_a * 1000), [&] { rss_at_a = RssKb(); });
    QTimer::singleShot(static_cast<int>(rss_b * 1000), [&] {
      rss_at_b = RssKb();
      app.quit();
    });
  } else if (seconds > 0) {
    QTimer::singleShot(static_cast<int>(seconds * 1000), [&] { app.quit(); });
  }
  app.exec();
  // A stop signal has closed the window, and with it the port; otherwise Stop closes it.
  if (static_cast<gpsclock::ControlSource*>(form.Pipe().SourceOf(gpsclock::kControlSource))
          ->Control()
          .PortOpen() ||
      static_cast<gpsclock::DirectSource*>(form.Pipe().SourceOf(gpsclock::kDirectSource))
          ->Port()
          .ApiConnected())
    command1->click();

  if (rss_mode) {
    std::fprintf(stderr, "form1 %s: VmRSS %ld kB at %.0f s, %ld kB at %.0f s, buffer %zu bytes\n",
                 backend.c_str(), rss_at_a, rss_a, rss_at_b, rss_b,
                 form.Pipe().Cycle().Buffer().size());
    std::printf("rss_growth_kb: %ld kB\n", rss_at_b - rss_at_a);
    return rss_at_a > 0 && rss_at_b > 0 ? 0 : 1;
  }
  std::fprintf(stderr,
               "form1 %s: %d changes of the GPS time box (LDIF '%s'), %zu clock updates requested, "
               "last sentence '%s' (checksum %s), buffer %zu bytes\n",
               backend.c_str(), sentences_seen, ldif->text().toStdString().c_str(),
               system_clock.targets.size(), form.Pipe().Fix().Sentence.c_str(),
               form.Pipe().Fix().ChecksumOk ? "ok" : "bad", form.Pipe().Cycle().Buffer().size());
  return sentences_seen > 0 ? 0 : 1;
}

}  // namespace
}  // namespace gpsclock::bench

int main(int argc, char** argv) { return gpsclock::bench::Main(argc, argv); }
