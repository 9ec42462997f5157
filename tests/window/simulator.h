// gpsclock-sim as a test's receiver: started on a COM name of the test's settings folder and
// ended with the test. Needs GPSCLOCK_BIN_DIR, the build's folder of programs.
#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>

#include "window_harness.h"

namespace gpsclock::testing {

class Simulator {
 public:
  Simulator() = default;
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;
  ~Simulator() { Stop(); }

  // Runs gpsclock-sim --port `port` `arguments`, its standard error passed through, and waits
  // until its link and the owner record beside it stand.
  ::testing::AssertionResult Start(int port, const QStringList& arguments, int wait_ms = 30000) {
    process_.setProgram(GPSCLOCK_BIN_DIR "/gpsclock-sim");
    process_.setArguments(QStringList{"--port", QString::number(port)} + arguments);
    process_.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    if (!process_.waitForStarted(wait_ms)) {
      return ::testing::AssertionFailure()
             << "gpsclock-sim did not start: " << process_.errorString().toStdString();
    }
    const bool linked = QTest::qWaitFor(
        [&] { return SimulatorLinked(port) || process_.state() == QProcess::NotRunning; }, wait_ms);
    if (!linked || !SimulatorLinked(port)) {
      return ::testing::AssertionFailure() << "gpsclock-sim made no link " << *ComLinkPath(port);
    }
    return ::testing::AssertionSuccess();
  }

  void Stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(5000);
  }

 private:
  QProcess process_;
};

}  // namespace gpsclock::testing
