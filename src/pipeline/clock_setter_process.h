// The window's way to set the clock: it holds no right itself, so each update runs the small
// setter program gpsclock-setclock, installed for the group gpsclock, with a clean
// environment and without the event thread ever waiting for it.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>

#include "clock/system_clock.h"
#include "common/error.h"
#include "setclock/setclock.h"

class QProcess;
class QTimer;

namespace gpsclock {

class ClockSetterProcess final : public QObject, public SystemClock {
  Q_OBJECT
 public:
  // A setter that has not answered by then is killed: whether it set the clock is unknown.
  static constexpr int kAnswerTimeoutMs = 2000;

  // <directory of this program>/../libexec/gpsclock/gpsclock-setclock: right for /usr and
  // /usr/local alike; a build tree holds none there. Needs the application object.
  static QString InstalledPath();

  explicit ClockSetterProcess(QString setter_path, QObject* parent = nullptr);
  ~ClockSetterProcess() override;

  const QString& SetterPath() const { return setter_path_; }
  // Whether a request waits for its answer; another one is refused meanwhile.
  bool Busy() const;
  // Starts the setter for `target`, computed by the caller at this moment with the
  // CLOCK_MONOTONIC reading of this moment; `done` runs once, later, on this thread, with
  // the answer. A setter that is missing (Errc::kSetterMissing) or that this user may not
  // run (kSetterNotAllowed) is told apart before anything starts, and `done` runs at once.
  void SetClock(const ClockTarget& target, SetDone done) override;

  // The last well-formed "set" or "print" answer, for tests of what the setter was asked.
  const std::optional<setclock::SetAnswer>& LastAnswer() const { return last_answer_; }

 private:
  void Answered();
  void Finish(const Status& status);

  QString setter_path_;
  std::unique_ptr<QProcess> process_;
  std::unique_ptr<QTimer> deadline_;  // one for the object's life: it may fire into Finish
  SetDone done_;
  std::optional<setclock::SetAnswer> last_answer_;
};

// Whether this user may run the setter at `path`: Errc::kSetterMissing when nothing is there,
// kSetterNotAllowed when it may not be run (no execute right for this user, or a folder on
// the way this user may not search); ok when it may.
Status SetterUsable(const std::string& path);

// The setter's request for `target`: its two arguments.
QStringList SetterArguments(const ClockTarget& target);

// The setter's answer line as a status: ok for "set ...", Errc::kDryRun for the printing
// build's "print ..." (nothing was set), the errno for "refused ENAME reason", kBadValue for
// anything else.
Status AnswerStatus(const Result<setclock::SetAnswer>& answer);

}  // namespace gpsclock
