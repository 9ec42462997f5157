// The serial control's watch timer: it fires once, never before the interval last armed has
// passed on the monotonic clock, and not at all once stopped, also when the expiry it
// replaces was already due as it was armed again.
#include "serial/rearm_timer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <chrono>
#include <thread>
#include <vector>

namespace gpsclock {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Runs the event loop for `length`.
void Spin(std::chrono::milliseconds length) {
  QDeadlineTimer until(length.count(), Qt::PreciseTimer);
  while (!until.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST(RearmTimerTest, FiresOnceNoEarlierThanTheLastInterval) {
  std::vector<Clock::time_point> fired;
  RearmTimer timer([&] { fired.push_back(Clock::now()); });
  EXPECT_TRUE(timer.OnTimerFd());

  // Armed again and again before it is due: only the last interval counts.
  Clock::time_point armed{};
  for (int i = 0; i < 5; ++i) {
    armed = Clock::now();
    timer.Start(200ms);
    Spin(10ms);
  }
  EXPECT_TRUE(timer.Active());
  Spin(600ms);
  ASSERT_EQ(fired.size(), 1U);
  EXPECT_GE(fired[0] - armed, 200ms);
  EXPECT_FALSE(timer.Active());
}

TEST(RearmTimerTest, AnExpiryAlreadyDueIsReplacedByTheNewInterval) {
  int fired = 0;
  RearmTimer timer([&] { ++fired; });
  timer.Start(1ms);
  // Due, not yet seen by the event loop: arming again replaces it.
  std::this_thread::sleep_for(5ms);
  const Clock::time_point armed = Clock::now();
  timer.Start(300ms);
  Spin(50ms);
  EXPECT_EQ(fired, 0)
      << "fired "
      << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - armed).count()
      << " ms after the new interval was armed";
  Spin(600ms);
  EXPECT_EQ(fired, 1);

  // Stopped while due: never fires.
  timer.Start(1ms);
  std::this_thread::sleep_for(5ms);
  timer.Stop();
  Spin(50ms);
  EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace gpsclock
