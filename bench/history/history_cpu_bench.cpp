// The real window, offscreen with the fake clock setter, following a receiver on COMn with
// the window Storico open or closed, and its own CPU time over a stretch of that: the
// scheduler's run time of every thread of the process (/proc/self/task/*/schedstat), read at
// the start and the end of the stretch. Agg.Auto unticked, the control back end.
//
// Usage: gpsclock_bench_history --port N --history open|closed|repaint [--warmup S] [--seconds S]
// repaint: open, and its chart repainted once more each second, half a second after the
// window's own refresh: beside "open" in the same stretch, the cost of one repaint a second.
// Prints "connected: COMn" once Connect opened the port, then "cpu_ms: X" and "fixes: N"
// (the measures the history took over the stretch). While the history is open it also prints
// "storico_cpu_ms: X", the GUI thread's CPU time inside the window Storico's own events over
// the stretch (its refresh timer, the texts and paints that follow, its flush), and
// "storico_paint_cpu_ms: P", the part of X in its paint events (the paints and the flush), and with
// repaint "repaint_cpu_ms: Y", the same inside the extra repaints: the two within one process
// and one stretch, free of the spread between processes, though without the loop's wake-up
// that each of them takes. Run with XDG_CONFIG_HOME pointing at the
// folder where the receiver linked COMn.
#include <dirent.h>
#include <time.h>

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "bench_options.h"
#include "clock/fake_clock.h"
#include "clock/local_clock.h"
#include "serial/sources.h"
#include "support/clock_right.h"
#include "window/app_setup.h"
#include "window/form1.h"
#include "window/history_chart.h"
#include "window/history_window.h"

namespace gpsclock::bench {
namespace {

constexpr char kUsage[] =
    "usage: %s --port N --history open|closed|repaint [--warmup S] [--seconds S]\n"
    "Runs the window on COMN with the history open or closed and prints its CPU time over\n"
    "S seconds (default 30) after a warm-up (default 3).\n";

// The run time of every thread of this process, in ns.
std::uint64_t RunNanos() {
  std::uint64_t total = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/schedstat");
    std::uint64_t ns = 0;
    if (stat >> ns) total += ns;
  }
  closedir(tasks);
  return total;
}

// The calling thread's CPU time, in ns.
std::uint64_t ThreadNanos() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(t.tv_nsec);
}

// Sums the GUI thread's CPU time inside the events of the window Storico (any object under
// it) and inside those of the extra repaints' timer; an event within a counted one is counted
// with it, once.
class TimedApplication final : public QApplication {
 public:
  using QApplication::QApplication;

  void Watch(const QObject* storico, const QObject* repaint) {
    storico_ = storico;
    repaint_ = repaint;
  }
  void Reset() { storico_ns_ = storico_paint_ns_ = repaint_ns_ = 0; }
  std::uint64_t StoricoNanos() const { return storico_ns_; }
  // The part of StoricoNanos in the window's own paint events: what its refresh paints,
  // with the flush.
  std::uint64_t StoricoPaintNanos() const { return storico_paint_ns_; }
  std::uint64_t RepaintNanos() const { return repaint_ns_; }

  bool notify(QObject* receiver, QEvent* event) override {
    std::uint64_t* sum = counting_ ? nullptr : SumOf(receiver);
    if (sum == nullptr) return QApplication::notify(receiver, event);
    counting_ = true;
    const std::uint64_t start = ThreadNanos();
    const bool taken = QApplication::notify(receiver, event);
    const std::uint64_t spent = ThreadNanos() - start;
    *sum += spent;
    if (sum == &storico_ns_ &&
        (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Paint)) {
      storico_paint_ns_ += spent;
    }
    counting_ = false;
    return taken;
  }

 private:
  std::uint64_t* SumOf(const QObject* receiver) {
    if (receiver != nullptr && receiver == repaint_) return &repaint_ns_;
    for (const QObject* o = receiver; o != nullptr && storico_ != nullptr; o = o->parent()) {
      if (o == storico_) return &storico_ns_;
    }
    return nullptr;
  }

  const QObject* storico_ = nullptr;
  const QObject* repaint_ = nullptr;
  std::uint64_t storico_ns_ = 0, storico_paint_ns_ = 0, repaint_ns_ = 0;
  bool counting_ = false;
};

std::size_t Measures(const History& history) {
  const std::optional<RealtimeInstant> newest = history.Newest();
  if (!newest) return 0;
  std::size_t n = 0;
  for (const HistorySample& s : history.Samples(*newest - History::kDaySpan, *newest)) {
    n += static_cast<std::size_t>(s.usable + s.unusable);
  }
  return n;
}

int Main(int argc, char** argv) {
  int port = 0;
  std::string history = "closed";
  double warmup = 3, seconds = 30;
  auto take = [&](std::string_view name, const char* value) {
    if (name == "port") return ReadNumber(value, port) && port >= 1;
    if (name == "history") {
      history = value;
      return history == "open" || history == "closed" || history == "repaint";
    }
    if (name == "warmup") return ReadNumber(value, warmup) && warmup >= 0;
    return ReadNumber(value, seconds) && seconds > 0;
  };
  if (const auto end =
          ReadOptions(argc, argv, kUsage, {"port", "history", "warmup", "seconds"}, take)) {
    return *end;
  }
  if (port < 1) return BadUsage(argv[0], kUsage);
  if (const testing::ClockRightReport right = testing::ReadClockRight(); right.Held()) {
    std::fprintf(stderr, "gpsclock_bench_history: %s\n", testing::ClockRightRefusal(right).c_str());
    return 1;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  PrepareApplication();
  TimedApplication app(argc, argv);
  FakeSystemClock system_clock;
  SystemLocalClock local_clock;
  Form1 form(system_clock, local_clock);
  form.show();
  form.findChild<QLineEdit*>("txtComPort")->setText(QString::number(port));
  form.findChild<QCheckBox*>("CAggiorna")->setChecked(false);
  form.findChild<QCheckBox*>("OcxAlt")->setChecked(false);
  form.findChild<QPushButton*>("Command1")->click();
  if (!form.Pipe().Connected(kControlSource)) {
    std::fprintf(stderr, "history bench: Connect did not open COM%d\n", port);
    return 1;
  }
  QTimer repaint;
  if (history != "closed") {
    form.OpenHistory();
    auto* chart = form.findChild<HistoryChart*>();
    if (chart == nullptr) {
      std::fprintf(stderr, "history bench: no history chart\n");
      return 1;
    }
    app.Watch(chart->window(), history == "repaint" ? &repaint : nullptr);
    if (history == "repaint") {
      repaint.setTimerType(Qt::PreciseTimer);
      QObject::connect(&repaint, &QTimer::timeout, chart, [chart] { chart->repaint(); });
      QTimer::singleShot(HistoryWindow::kRefreshMs / 2, Qt::PreciseTimer, &repaint,
                         [&repaint] { repaint.start(HistoryWindow::kRefreshMs); });
    }
  }
  std::printf("connected: COM%d\n", port);
  std::fflush(stdout);

  std::uint64_t start_ns = 0;
  std::size_t start_measures = 0;
  QTimer::singleShot(static_cast<int>(warmup * 1000), Qt::PreciseTimer, [&] {
    start_ns = RunNanos();
    app.Reset();
    start_measures = Measures(form.ClockHistory());
  });
  QTimer::singleShot(static_cast<int>((warmup + seconds) * 1000), Qt::PreciseTimer, [&] {
    const std::uint64_t end_ns = RunNanos();
    std::printf("cpu_ms: %.1f\nfixes: %zu\n", static_cast<double>(end_ns - start_ns) / 1e6,
                Measures(form.ClockHistory()) - start_measures);
    if (history != "closed") {
      std::printf("storico_cpu_ms: %.1f\nstorico_paint_cpu_ms: %.1f\n",
                  static_cast<double>(app.StoricoNanos()) / 1e6,
                  static_cast<double>(app.StoricoPaintNanos()) / 1e6);
    }
    if (history == "repaint") {
      std::printf("repaint_cpu_ms: %.1f\n", static_cast<double>(app.RepaintNanos()) / 1e6);
    }
    std::fflush(stdout);
    app.quit();
  });
  app.exec();
  form.findChild<QPushButton*>("Command1")->click();
  return 0;
}

}  // namespace
}  // namespace gpsclock::bench

int main(int argc, char** argv) { return gpsclock::bench::Main(argc, argv); }
