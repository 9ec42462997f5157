// The direct back end: opens the receiver's port with POSIX calls (9600 8N1, raw, reads
// that never wait) and polls it every 33 ms from tmrReceive, handing what arrived (at most
// 1024 bytes a tick, unchanged) to the receive cycle. Nothing is ever written to the port.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace gpsclock {

class DirectPort : public QObject {
  Q_OBJECT
 public:
  using Sink = std::function<void(std::string_view chunk)>;

  static constexpr int kPollIntervalMs = 33;
  static constexpr int kMaxReadBytes = 1024;

  explicit DirectPort(Sink sink, QObject* parent = nullptr);
  ~DirectPort() override;

  // Opens COM<port_text>, exclusively. Its outcome shows in ApiConnected() and
  // tmrReceive().isActive(); LastError() tells why it failed. Does nothing while connected.
  void OpenSerialPort(const std::string& port_text);
  // Stop: timer off, port closed (its locks released), ApiConnected false.
  void Close();

  // True exactly while the timer runs and the port is open.
  bool ApiConnected() const { return api_connected_; }
  QTimer& tmrReceive() { return timer_; }
  const std::string& LastError() const { return last_error_; }

  // One tick of tmrReceive; public so tests can run it by hand.
  void Poll();

 private:
  struct Port;  // the open descriptor and its locks
  // The line hung up or a read failed: the tick ends quietly and the next one tries again.
  void LineDown();

  Sink sink_;
  QTimer timer_;
  std::unique_ptr<Port> port_;
  bool api_connected_ = false;
  std::string last_error_;
};

}  // namespace gpsclock
