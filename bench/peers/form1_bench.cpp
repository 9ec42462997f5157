// The real window, built offscreen with the fake clock setter, following a receiver on COMn:
// CAggiorna off, OcxAlt set for the back end, Command1 pressed from code. Reports the
// process's own CPU seconds over a measured window, or its resident memory at two moments.
//
// Usage: gpsclock_bench_form1 --backend event|direct --port N
//          [--warmup S] [--seconds S]         CPU seconds over S seconds after the warm-up
//          [--rss-at A,B]                     VmRSS A and B seconds after Connect
// Run with XDG_CONFIG_HOME pointing at the folder where the receiver linked COMn.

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
#include "support/clock_right.h"
#include "support/process_use.h"
#include "window/app_setup.h"
#include "window/form1.h"

namespace gpsclock::bench {
namespace {

constexpr char kUsage[] =
    "usage: %s --backend event|direct --port N [--warmup S] [--seconds S] [--rss-at A,B]\n"
    "Runs the window on COMN and prints its CPU seconds over S (60) seconds after a warm-up\n"
    "of S (2), or with --rss-at its resident memory A and B seconds after Connect.\n";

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
  double warmup = 2, seconds = 60;
  double rss_a = -1, rss_b = -1;
  auto take = [&](std::string_view name, const char* value) {
    if (name == "backend") {
      backend = value;
      return backend == "event" || backend == "direct";
    }
    if (name == "port") return ReadNumber(value, port) && port >= 1;
    if (name == "warmup") return ReadNumber(value, warmup) && warmup >= 0;
    if (name == "seconds") return ReadNumber(value, seconds) && seconds > 0;
    // "A,B", two moments after Connect, B later than A.
    const std::string_view text = value;
    const std::size_t comma = text.find(',');
    return comma != std::string_view::npos && ReadNumber(text.substr(0, comma), rss_a) &&
           ReadNumber(text.substr(comma + 1), rss_b) && rss_a >= 0 && rss_b > rss_a;
  };
  if (const auto end = ReadOptions(argc, argv, kUsage,
                                   {"backend", "port", "warmup", "seconds", "rss-at"}, take)) {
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
      backend == "direct" ? form.DirectLink().ApiConnected() : form.MSComm1().PortOpen();
  if (!connected) {
    std::fprintf(stderr, "form1 bench: Connect did not open COM%d\n", port);
    return 1;
  }

  double cpu_start = 0;
  int sentences_at_start = 0;
  long rss_at_a = -1, rss_at_b = -1;
  if (rss_mode) {
    QTimer::singleShot(static_cast<int>(rss_a * 1000), [&] { rss_at_a = RssKb(); });
    QTimer::singleShot(static_cast<int>(rss_b * 1000), [&] {
      rss_at_b = RssKb();
      app.quit();
    });
  } else {
    QTimer::singleShot(static_cast<int>(warmup * 1000), [&] {
      cpu_start = testing::CpuSeconds();
      sentences_at_start = sentences_seen;
    });
    QTimer::singleShot(static_cast<int>((warmup + seconds) * 1000), [&] { app.quit(); });
  }
  app.exec();
  const double cpu = testing::CpuSeconds() - cpu_start;
  command1->click();  // Stop

  if (rss_mode) {
    std::fprintf(stderr, "form1 %s: VmRSS %ld kB at %.0f s, %ld kB at %.0f s, buffer %zu bytes\n",
                 backend.c_str(), rss_at_a, rss_a, rss_at_b, rss_b, form.Cycle().Buffer().size());
    std::printf("rss_growth_kb: %ld kB\n", rss_at_b - rss_at_a);
    return rss_at_a > 0 && rss_at_b > 0 ? 0 : 1;
  }
  std::fprintf(stderr,
               "form1 %s: %d sentences decoded in %.0f s (LDIF '%s'), %zu clock updates requested, "
               "last sentence '%s' (checksum %s), buffer %zu bytes\n",
               backend.c_str(), sentences_seen - sentences_at_start, seconds,
               ldif->text().toStdString().c_str(), system_clock.targets.size(),
               form.Fix().Sentence.c_str(), form.Fix().ChecksumOk ? "ok" : "bad",
               form.Cycle().Buffer().size());
  std::printf("form1_cpu_s_%s: %.4f s\n", backend.c_str(), cpu);
  return sentences_seen > sentences_at_start ? 0 : 1;
}

}  // namespace
}  // namespace gpsclock::bench

int main(int argc, char** argv) { return gpsclock::bench::Main(argc, argv); }
