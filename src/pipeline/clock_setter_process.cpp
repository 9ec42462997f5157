#include "pipeline/clock_setter_process.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace gpsclock {
namespace {

constexpr const char* kSetterName = "gpsclock-setclock";
// The answer is one short line; more means something else answered.
constexpr qint64 kMaxAnswerBytes = 4096;
// After a kill the kernel reaps at once; this only bounds the wait for the exit to be seen.
constexpr int kReapMs = 100;

setclock::Nanos NanosOf(const timespec& t) {
  return static_cast<setclock::Nanos>(t.tv_sec) * setclock::kNanosPerSecond + t.tv_nsec;
}

}  // namespace

QString ClockSetterProcess::InstalledPath() {
  return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../libexec/gpsclock/" +
                         kSetterName);
}

ClockSetterProcess::ClockSetterProcess(QString setter_path, QObject* parent)
    : QObject(parent), setter_path_(std::move(setter_path)), deadline_(std::make_unique<QTimer>()) {
  deadline_->setSingleShot(true);
  connect(deadline_.get(), &QTimer::timeout, this, [this] {
    if (!process_) return;
    process_->disconnect(this);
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
  return {QString::fromStdString(setclock::UtcText(NanosOf(target.utc))),
          QString::fromStdString(setclock::SecondsText(NanosOf(target.monotonic)))};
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
  connect(process_.get(), &QProcess::finished, this, [this] { Answered(); });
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
  const qsizetype end = out.indexOf('\n');
  const std::string line = end < 0 ? out.toStdString() : out.left(end + 1).toStdString();
  const Result<setclock::SetAnswer> answer = setclock::ParseAnswer(line);
  if (answer) last_answer_ = *answer;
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
