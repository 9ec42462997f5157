// The steps the real-time rows share, the accuracy rows and the burst bench alike: the event
// loop spun for a while or until something holds, gpsclock-sim started and waited on until it
// has sent its first fix (so that the window connects in the quiet after it, as a receiver
// already running is met), and Connect pressed with a failed Connect's box closed.
#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>
#include <optional>
#include <string>

#include "common/error.h"

namespace gpsclock {
class Form1;
}

namespace gpsclock::testing {

// Runs the event loop for `ms`, on a precise timer.
void Spin(int ms);

// Runs the event loop until `done()`, false when `patience_ms` ran out first.
template <typename Done>
bool SpinUntil(Done done, int patience_ms) {
  QDeadlineTimer deadline(patience_ms, Qt::PreciseTimer);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    Spin(5);
  }
  return true;
}

// gpsclock-sim of this build as a child, stopped when this goes.
class SimRun {
 public:
  SimRun() = default;
  SimRun(const SimRun&) = delete;
  SimRun& operator=(const SimRun&) = delete;
  ~SimRun() { Stop(); }

  // Starts it with `args` and --verbose, and waits until it says it sent its first fix.
  Status Start(const QStringList& args);
  // Ends it: SIGTERM, then SIGKILL after 5 s.
  void Stop();
  // What it has printed since the last call is read and dropped.
  void DropOutput() { process_.readAllStandardOutput(); }

 private:
  QProcess process_;
};

// Presses Connect in `form`; the text of the box a failed Connect opened, or an empty text
// when the window shows Stop, or nothing at all when it connected.
std::optional<std::string> PressConnect(Form1& form);

}  // namespace gpsclock::testing
