// The real window, built offscreen with the fake clock setter, following a receiver on COMn:
// CAggiorna off, OcxAlt set for the back end, Command1 pressed from code. Reports the
// process's own CPU seconds over a measured window, or its resident memory at two moments.
//
// Usage: gpsclock_bench_form1 --backend event|direct --port N
//          [--warmup S] [--seconds S]         CPU seconds over S seconds after the warm-up
//          [--rss-at A,B]                     VmRSS A and B seconds after Connect
// Run with XDG_CONFIG_HOME pointing at the folder where the receiver linked COMn.

#include <sys/resource.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "clock/fake_clock.h"
#include "clock/local_clock.h"
#include "window/app_setup.h"
#include "window/form1.h"

namespace gpsclock::bench {
namespace {

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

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
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--backend")
      backend = argv[i + 1];
    else if (a == "--port")
      port = std::atoi(argv[i + 1]);
    else if (a == "--warmup")
      warmup = std::atof(argv[i + 1]);
    else if (a == "--seconds")
      seconds = std::atof(argv[i + 1]);
    else if (a == "--rss-at")
      std::sscanf(argv[i + 1], "%lf,%lf", &rss_a, &rss_b);
  }
  const bool rss_mode = rss_a >= 0 && rss_b > rss_a;
  if ((backend != "event" && backend != "direct") || port < 1) {
    std::fprintf(stderr,
                 "usage: %s --backend event|direct --port N [--warmup S] [--seconds S] "
                 "[--rss-at A,B]\n",
                 argv[0]);
    return 2;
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
      backend == "direct" ? form.directPort().ApiConnected() : form.MSComm1().PortOpen();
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
      cpu_start = CpuSeconds();
      sentences_at_start = sentences_seen;
    });
    QTimer::singleShot(static_cast<int>((warmup + seconds) * 1000), [&] { app.quit(); });
  }
  app.exec();
  const double cpu = CpuSeconds() - cpu_start;
  command1->click();  // Stop

  if (rss_mode) {
    std::fprintf(stderr, "form1 %s: VmRSS %ld kB at %.0f s, %ld kB at %.0f s, buffer %zu bytes\n",
                 backend.c_str(), rss_at_a, rss_a, rss_at_b, rss_b,
                 form.receiver().Buffer().size());
    std::printf("rss_growth_kb: %ld kB\n", rss_at_b - rss_at_a);
    return rss_at_a > 0 && rss_at_b > 0 ? 0 : 1;
  }
  std::fprintf(stderr,
               "form1 %s: %d sentences decoded in %.0f s (LDIF '%s'), %zu clock updates requested, "
               "last sentence '%s' (checksum %s), buffer %zu bytes\n",
               backend.c_str(), sentences_seen - sentences_at_start, seconds,
               ldif->text().toStdString().c_str(), system_clock.targets.size(),
               form.Fix().Sentence.c_str(), form.Fix().ChecksumOk ? "ok" : "bad",
               form.receiver().Buffer().size());
  std::printf("form1_cpu_s_%s: %.4f s\n", backend.c_str(), cpu);
  return sentences_seen > sentences_at_start ? 0 : 1;
}

}  // namespace
}  // namespace gpsclock::bench

int main(int argc, char** argv) { return gpsclock::bench::Main(argc, argv); }
