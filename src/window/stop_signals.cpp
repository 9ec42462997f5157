#include "window/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "common/say.h"

namespace gpsclock {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end, read by the signal handler; -1 until installed.
volatile std::sig_atomic_t g_wake_fd = -1;

void OnStopSignal(int signo) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  // Nothing else is safe here. A full pipe already holds a wake-up.
  [[maybe_unused]] const ssize_t n = ::write(g_wake_fd, &byte, 1);
  errno = saved;
}

void SetHandler(void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sa.sa_flags = SA_RESTART;
  ::sigemptyset(&sa.sa_mask);
  for (int sig : kStopSignals) ::sigaction(sig, &sa, nullptr);
}

void CloseEverything(int read_fd) {
  unsigned char byte = 0;
  while (::read(read_fd, &byte, 1) == 1) {
  }
  // From here on a further signal is not queued behind a window that will not close.
  SetHandler(SIG_DFL);
  // The last window closing ends the event loop, and main returns 0, as when the user
  // closes the window.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->isVisible()) window->close();
  }
}

// The wake-up pipe: read end, write end; -1 until made.
int g_fds[2] = {-1, -1};

}  // namespace

void CatchStopSignals() {
  if (g_fds[0] < 0 && ::pipe2(g_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    Say(std::string("stop signals: pipe2: ") + std::strerror(errno));
    return;
  }
  g_wake_fd = g_fds[1];
  SetHandler(OnStopSignal);
  sigset_t stops;
  ::sigemptyset(&stops);
  for (int sig : kStopSignals) ::sigaddset(&stops, sig);
  ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

void CloseWindowsOnStopSignals() {
  if (g_fds[0] < 0) return;  // CatchStopSignals did not run, or found no pipe
  // Owned by the application: it goes before the event dispatcher does.
  static QSocketNotifier* notifier = nullptr;
  if (notifier == nullptr) {
    notifier = new QSocketNotifier(g_fds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] { CloseEverything(g_fds[0]); });
    QObject::connect(notifier, &QObject::destroyed, [] { notifier = nullptr; });
  }
}

}  // namespace gpsclock
