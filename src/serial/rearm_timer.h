// A single-shot timer on the monotonic clock that is cheap to arm again: one timerfd,
// watched by one socket notifier for the timer's whole life. Arming it again is one system
// call, where a QTimer's restart gives its id back and registers a new one with the event
// loop (some ten microseconds each time); the serial control arms it at every line read.
// It fires no earlier than asked, as a precise QTimer. Where the kernel offers no timerfd,
// it runs on a precise QTimer instead.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <functional>
#include <memory>

#include "common/time.h"

namespace gpsclock {

class RearmTimer : public QObject {
 public:
  explicit RearmTimer(std::function<void()> fire, QObject* parent = nullptr);
  ~RearmTimer() override;
  RearmTimer(const RearmTimer&) = delete;
  RearmTimer& operator=(const RearmTimer&) = delete;

  // Fires once, `interval` from now (at least a nanosecond), whatever was armed before.
  void Start(Duration interval);
  // Fires no more until started again.
  void Stop();
  bool Active() const { return armed_; }
  // False when it runs on the QTimer.
  bool OnTimerFd() const { return fd_ >= 0; }

 private:
  void Expired();
  bool Set(Duration interval);

  std::function<void()> fire_;
  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  QTimer fallback_;
  bool armed_ = false;
};

}  // namespace gpsclock
