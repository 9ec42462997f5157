#include "pipeline/clock_setter_process.h"

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace gpsclock {
namespace {

constexpr const char* kSetterName = "gpsclock-setclock";
// The answer is one short line; more means something else answered, and nothing past this
// is kept.
constexpr qint64 kMaxAnswerBytes = 4096;
// After a kill the kernel reaps at once; this only bounds the wait for the exit to be seen.
constexpr int kReapMs = 100;

// Ends the setter's process group, the setter and whatever it started: a child it left
// behind would outlive the window otherwise. The group's id is the setter's pid, which the
// kernel hands out again only once no member of the group is left.
void EndGroup(qint64 group) {
  if (group > 0) ::kill(-static_cast<pid_t>(group), SIGKILL);
}

// The first line of the setter's output, with its LF.
std::string FirstLine(const QByteArray& out) {
  const qsizetype end = out.indexOf('\n');
  return end < 0 ? out.toStdString() : out.left(end + 1).toStdString();
}

}  // namespace

QString ClockSetterProcess::InstalledPath() {
  return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../libexec/gpsclock/" +
                         kSetterName);
}

ClockSetterProcess::ClockSetterProcess(QString setter_path, QObject* parent)
    : QObject(parent), setter_path_(std::move(setter_path)), deadline_(std::make_unique<QTimer>()) {
  deadline_->setSingleShot(true);
  // A coarse timer may fire 5 % early: the setter gets its whole 2 s.
  deadline_->setTimerType(Qt::PreciseTimer);
  connect(deadline_.get(), &QTimer::timeout, this, [this] {
    if (!process_) return;
    process_->disconnect(this);
    EndGroup(process_->processId());
    process_->kill();
    process_->waitForFinished(kReapMs);
    Finish(Error::Of(Errc::kSetterTimeout,
                     "gpsclock-setclock did not answer within 2 s and was stopped: whether the "
                     "clock was set is unknown"));
  });
}

ClockSetterProcess::~ClockSetterProcess() {
  if (process_) {
    // Nobody waits for the answer any more; a setter left running would outlive the window.
    process_->disconnect(this);
    EndGroup(process_->processId());
    process_->kill();
    process_->waitForFinished(kReapMs);
  }
}

bool ClockSetterProcess::Busy() const { return static_cast<bool>(process_); }

Status SetterUsable(const std::string& path) {
  const Error missing =
      Error::Of(Errc::kSetterMissing, "gpsclock-setclock is not installed (see README)");
  if (path.empty()) return missing;
  // Checked with this user's real ids, as the kernel will when it starts the program.
  if (::access(path.c_str(), X_OK) == 0) return Status::Ok();
  const int err = errno;
  if (err == ENOENT || err == ENOTDIR) return missing;
  return Error::Of(Errc::kSetterNotAllowed,
                   "you may not run " + path + " (" + std::strerror(err) +
                       "): it sets the clock for the members of the group gpsclock; join it "
                       "(sudo usermod -aG gpsclock $USER) and log in again");
}

QStringList SetterArguments(const ClockTarget& target) {
  return {QString::fromStdString(setclock::UtcText(target.utc)),
          QString::fromStdString(setclock::SecondsText(target.monotonic))};
}

Status AnswerStatus(const Result<setclock::SetAnswer>& answer) {
  if (!answer) {
    const Error& error = answer.error();
    const int err = error.SystemErrno();
    const char* name = err != 0 ? ::strerrorname_np(err) : nullptr;
    // "gpsclock-setclock: EPERM: Operation not permitted": the name is what a user looks up.
    return Error{error.code, std::string(kSetterName) + ": " +
                                 (name != nullptr ? std::string(name) + ": " : "") + error.message};
  }
  if (answer->printed) {
    return Error::Of(Errc::kDryRun, "gpsclock-setclock-print would set " +
                                        setclock::UtcText(answer->time) +
                                        "; the clock was not set");
  }
  return Status::Ok();
}

void ClockSetterProcess::SetClock(const ClockTarget& target, SetDone done) {
  if (Busy()) {
    done(Error::Of(Errc::kRateLimited, "the clock setter has not answered the last update yet"));
    return;
  }
  if (Status usable = SetterUsable(QFile::encodeName(setter_path_).toStdString()); !usable) {
    done(usable);
    return;
  }
  done_ = std::move(done);
  process_ = std::make_unique<QProcess>();
  // Nothing of the window's environment reaches the program that holds the right.
  process_->setProcessEnvironment(QProcessEnvironment());
  process_->setStandardInputFile(QProcess::nullDevice());
  process_->setStandardErrorFile(QProcess::nullDevice());
  // A group of its own, so that ending it ends what the setter started too.
  process_->setChildProcessModifier([] { ::setpgid(0, 0); });
  // The pid is gone from the QProcess once it has seen the exit; the group may not be.
  const auto group = std::make_shared<qint64>(0);
  connect(process_.get(), &QProcess::started, this,
          [this, group] { *group = process_->processId(); });
  connect(process_.get(), &QProcess::finished, this, [this, group] {
    EndGroup(*group);
    Answered();
  });
  // QProcess keeps whatever the pipe brings: past the bound nothing more is read (what
  // comes is dropped), the group is ended and the answer judged from what was kept.
  connect(process_.get(), &QProcess::readyReadStandardOutput, this, [this, group] {
    if (!process_ || process_->bytesAvailable() <= kMaxAnswerBytes) return;
    process_->disconnect(this);
    process_->closeReadChannel(QProcess::StandardOutput);
    EndGroup(*group);
    process_->kill();
    process_->waitForFinished(kReapMs);
    Answered();
  });
  connect(process_.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart || !process_) return;
    Finish(Error::Of(Errc::kSetterNotAllowed, "gpsclock-setclock could not be started: " +
                                                  process_->errorString().toStdString()));
  });
  deadline_->start(kAnswerTimeoutMs);
  // The pair was computed by the caller just now; the setter adds the time until it sets.
  process_->start(setter_path_, SetterArguments(target));
}

void ClockSetterProcess::Answered() {
  const QByteArray out = process_->read(kMaxAnswerBytes);
  const bool too_long = process_->bytesAvailable() > 0;
  const Result<setclock::SetAnswer> answer = setclock::ParseAnswer(FirstLine(out));
  if (answer) {
    last_answer_ = *answer;
  } else if (too_long) {
    Finish(Error::Of(Errc::kBadValue, "gpsclock-setclock wrote more than " +
                                          std::to_string(kMaxAnswerBytes) +
                                          " bytes and was stopped: " + answer.error().message));
    return;
  } else if (process_->exitStatus() == QProcess::CrashExit) {
    // The exit code of a crashed process is the signal that ended it.
    const int signal = process_->exitCode();
    const char* name = ::sigabbrev_np(signal);
    Finish(Error::Of(Errc::kSetterKilled,
                     "gpsclock-setclock was killed by signal " + std::to_string(signal) +
                         (name != nullptr ? std::string(" (SIG") + name + ")" : std::string()) +
                         " before it answered: whether the clock was set is unknown"));
    return;
  }
  Finish(AnswerStatus(answer));
}

void ClockSetterProcess::Finish(const Status& status) {
  deadline_->stop();
  // The process may be the sender of the signal being handled: the event loop frees it.
  if (process_) {
    process_->disconnect(this);
    process_.release()->deleteLater();
  }
  SetDone done = std::move(done_);
  done_ = nullptr;
  if (done) done(status);
}

}  // namespace gpsclock
