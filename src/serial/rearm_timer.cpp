#include "serial/rearm_timer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace gpsclock {

RearmTimer::RearmTimer(std::function<void()> fire, QObject* parent)
    : QObject(parent), fire_(std::move(fire)) {
  fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd_ >= 0) {
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Expired(); });
    return;
  }
  fallback_.setTimerType(Qt::PreciseTimer);
  fallback_.setSingleShot(true);
  connect(&fallback_, &QTimer::timeout, this, [this] {
    armed_ = false;
    fire_();
  });
}

RearmTimer::~RearmTimer() {
  notifier_.reset();
  if (fd_ >= 0) ::close(fd_);
}

bool RearmTimer::Set(Duration interval) {
  const auto whole = std::chrono::floor<std::chrono::seconds>(interval);
  itimerspec when{};
  when.it_value = {static_cast<time_t>(whole.count()),
                   static_cast<long>((interval - whole).count())};
  return ::timerfd_settime(fd_, 0, &when, nullptr) == 0;
}

void RearmTimer::Start(Duration interval) {
  interval = std::max(interval, Duration{1});
  if (fd_ < 0) {
    fallback_.start(static_cast<int>(
        std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::milliseconds>(interval).count())));
    armed_ = true;
    return;
  }
  // Setting the timer also clears an expiry not yet read.
  armed_ = Set(interval);
}

void RearmTimer::Stop() {
  armed_ = false;
  if (fd_ < 0) {
    fallback_.stop();
    return;
  }
  (void)Set(Duration::zero());
}

void RearmTimer::Expired() {
  std::uint64_t expiries = 0;
  // Nothing to read: the timer was set again after the notifier saw it expire.
  if (::read(fd_, &expiries, sizeof expiries) != static_cast<ssize_t>(sizeof expiries)) return;
  if (!armed_) return;
  armed_ = false;
  fire_();
}

}  // namespace gpsclock
