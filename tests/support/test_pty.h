// Test support: a pseudo-terminal the test makes itself, linked as COMn in the test's
// settings folder, and bounded waits on the Qt event loop. Shared by the serial, window
// and end-to-end tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "serial/com_names.h"
#include "support/pty.h"

namespace gpsclock::testing {

// The longest any wait may take before the test gives up.
inline constexpr std::chrono::milliseconds kPatience{30000};

// Runs the event loop for `ms` milliseconds.
inline void SpinFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop until `done()` holds; false when the patience ran out.
template <typename Done>
bool SpinUntil(Done done, std::chrono::milliseconds patience = kPatience) {
  QDeadlineTimer deadline(patience);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    SpinFor(5);
  }
  return true;
}

// A pseudo-terminal: the master the test writes as the receiver would, and an observer
// descriptor on the slave through which the test looks at the line (queue, termios, flags)
// without taking any lock.
class TestPty {
 public:
  TestPty() {
    Result<PtyEnds> ends = OpenPty();
    if (!ends) {
      ADD_FAILURE() << ends.error().message;
      return;
    }
    master_ = ends->master;
    slave_path_ = ends->slave_path;
    observer_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (observer_ < 0) ADD_FAILURE() << "cannot open " << slave_path_;
  }
  // Made and linked as COMn at once.
  explicit TestPty(int n) : TestPty() { LinkAs(n); }
  ~TestPty() {
    if (observer_ >= 0) ::close(observer_);
    CloseMaster();
  }
  TestPty(const TestPty&) = delete;
  TestPty& operator=(const TestPty&) = delete;

  const std::string& SlavePath() const { return slave_path_; }
  int Observer() const { return observer_; }

  // Makes COMn name this terminal (replacing any earlier link), with the owner record
  // beside it that the back ends ask of a pseudo-terminal.
  void LinkAs(int n) const {
    const Result<ComLink> link = LinkPtyAsCom(n, slave_path_);
    if (!link) ADD_FAILURE() << link.error().message;
  }
  static void LinkComTo(int n, const std::string& target) {
    const Result<ComLink> link = MakeComLink(n, target);
    if (!link) ADD_FAILURE() << link.error().message;
  }

  void Send(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t n = ::write(master_, bytes.data(), bytes.size());
      ASSERT_GT(n, 0) << "write to the pty master failed";
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Writes what fits without waiting and returns how many bytes that was, so a test can
  // feed more than the terminal buffers while it reads the other side.
  std::size_t SendSome(std::string_view bytes) const {
    const int flags = ::fcntl(master_, F_GETFL);
    ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    ::fcntl(master_, F_SETFL, flags);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  // Bytes waiting in the slave's input queue.
  int Waiting() const {
    int n = -1;
    ::ioctl(observer_, TIOCINQ, &n);
    return n;
  }
  // Waits until exactly `n` bytes wait, so that a read takes them in one go.
  bool WaitUntilWaiting(int n) const {
    return SpinUntil([&] { return Waiting() == n; });
  }

  bool Exclusive() const {
    int excl = -1;
    ::ioctl(observer_, TIOCGEXCL, &excl);
    return excl == 1;
  }

  termios Termios() const {
    termios tio{};
    ::tcgetattr(observer_, &tio);
    return tio;
  }

  // The receiver goes away: the slave side hangs up.
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int observer_ = -1;
  std::string slave_path_;
};

}  // namespace gpsclock::testing
