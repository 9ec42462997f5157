// The direct back end: opens the receiver's port with POSIX calls (8N1 at the line speed,
// raw, reads that never wait) and polls it every 33 ms from tmrReceive, handing what arrived (at
// most 1024 bytes a tick, unchanged) to the receive cycle. Nothing is ever written to the port.
// When the line is lost (unplugged, hung up) it lets go of the device and reopens the same
// COM name every kReopenIntervalMs until the device is back, without the user pressing Stop.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "common/say.h"
#include "serial/line_loss.h"
#include "serial/line_speed.h"

namespace gpsclock {

class DirectPort : public QObject {
  Q_OBJECT
 public:
  using Sink = std::function<void(std::string_view chunk)>;

  static constexpr int kPollIntervalMs = 33;
  // Over three ticks' worth even at 115200 baud (11,520 bytes a second, 380 a tick).
  static constexpr int kMaxReadBytes = 1024;

  explicit DirectPort(Sink sink, QObject* parent = nullptr);
  ~DirectPort() override;

  // Where the serial lock files go; empty (the default) is the folder Qt Serial Port picks,
  // so that the serial control and other Qt programs see the same lock.
  void SetLockFolder(std::string folder) { lock_folder_ = std::move(folder); }

  // Opens COM<port_text>, exclusively, at `line_speed` (one of kLineSpeeds). Its outcome
  // shows in ApiConnected() and tmrReceive().isActive() too; LastStatus() keeps it. Does
  // nothing while connected.
  Status OpenSerialPort(const std::string& port_text, int line_speed = kDefaultLineSpeed);
  // Stop: timers off, port closed (its locks released), ApiConnected false. Also ends the
  // reopening of a lost line.
  void Close();

  // True exactly while tmrReceive runs: from a successful OpenSerialPort until Close.
  // This relaxes the rule "connected exactly while the timer runs and a port is open":
  // after the line was lost and until it is reopened no descriptor is open, yet the link
  // still counts as connected (the window keeps showing Stop). tmrReceive keeps ticking
  // then, each tick finding no descriptor and returning at once, and a separate reopen
  // timer tries to reopen the port, with every lock a first open takes.
  bool ApiConnected() const { return api_connected_; }
  // True while the line is lost and being reopened: connected, but no descriptor open.
  bool Reopening() const { return reopen_timer_.isActive(); }
  QTimer& tmrReceive() { return timer_; }
  // How the last open (or, while reopening, the last reopen) went.
  const Status& LastStatus() const { return last_status_; }
  // Receive cycles that failed since the port was opened. Only the first is written to
  // standard error: a stream that breaks every cycle would otherwise flood it.
  std::uint64_t FailedCycles() const { return failed_cycles_.Failures(); }

  // One tick of tmrReceive; public so tests can run it by hand.
  void Poll();

  // The COM number last opened and the device it named then.
  int PortNumber() const { return port_number_; }
  const std::string& PortTarget() const { return port_target_; }
  int LineSpeed() const { return line_speed_; }

 signals:
  // The line was lost and the reopening starts; the lost device is open again.
  void LineGone();
  void LineBack();

 private:
  struct Port;  // the open descriptor and its locks
  // COM<n> opened with every lock and configured; the reason when any step failed, with
  // nothing left held.
  Result<std::unique_ptr<Port>> OpenPort(int n);
  void CycleFailed(const char* what);
  // The line hung up or a read failed: the dead descriptor and its locks go, and the
  // reopen timer starts.
  void LineLost();
  // One try of the reopen timer: the COM name is resolved afresh, since the device may
  // come back as another node behind the same link.
  void Reopen();

  Sink sink_;
  QTimer timer_;
  QTimer reopen_timer_;
  std::unique_ptr<Port> port_;
  int port_number_ = 0;      // the COM number opened, kept for reopening
  std::string port_target_;  // what it named then: only that is reopened after a loss
  int line_speed_ = kDefaultLineSpeed;
  std::string lock_folder_;
  bool api_connected_ = false;
  Status last_status_;
  FailureRun failed_cycles_;
};

}  // namespace gpsclock
