#include "sim_row.h"

#include <QApplication>
#include <QByteArray>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTimer>

#include "window/form1.h"

namespace gpsclock::testing {
namespace {

constexpr int kSimStartPatienceMs = 10000;

}  // namespace

void Spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

Status SimRun::Start(const QStringList& args) {
  process_.setProgram(GPSCLOCK_BIN_DIR "/gpsclock-sim");
  process_.setArguments(QStringList(args) << "--verbose");
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start();
  if (!process_.waitForStarted(kSimStartPatienceMs)) {
    return Error::Of(Errc::kBadValue, "gpsclock-sim did not start");
  }
  QByteArray said;
  const bool sent = SpinUntil(
      [&] {
        said += process_.readAllStandardOutput();
        return said.contains("sent ");
      },
      kSimStartPatienceMs);
  if (!sent) {
    Stop();
    return Error::Of(Errc::kBadValue, "gpsclock-sim sent nothing");
  }
  return Status::Ok();
}

void SimRun::Stop() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  if (!process_.waitForFinished(5000)) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

std::optional<std::string> PressConnect(Form1& form) {
  // A failed Connect opens a modal box; close it and report what it said.
  QString box_text;
  QTimer box_closer;
  QObject::connect(&box_closer, &QTimer::timeout, [&box_text] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      box_text = box->text();
      box->reject();
    }
  });
  box_closer.start(20);
  auto* connect = form.findChild<QPushButton*>("Command1");
  connect->click();
  if (!box_text.isEmpty() || connect->text() != "&Stop") return box_text.toStdString();
  return std::nullopt;
}

}  // namespace gpsclock::testing
