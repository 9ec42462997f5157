// Test support for the serial room: a pseudo-terminal the test makes itself, linked as
// COMn in a temporary settings folder, and bounded waits on the Qt event loop.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLockFile>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "serial/com_names.h"
#include "serial/port_lock.h"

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

// Processor time (user + system) this process has used, in seconds.
inline double CpuSeconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
  return secs(use.ru_utime) + secs(use.ru_stime);
}

// A pseudo-terminal: the master the test writes as the receiver would, and an observer
// descriptor on the slave through which the test looks at the line (queue, termios, flags)
// without taking any lock.
class TestPty {
 public:
  TestPty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      ADD_FAILURE() << "posix_openpt failed";
      return;
    }
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) {
      ADD_FAILURE() << "ptsname_r failed";
      return;
    }
    slave_path_ = name;
    observer_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (observer_ < 0) ADD_FAILURE() << "cannot open " << slave_path_;
  }
  ~TestPty() {
    if (observer_ >= 0) ::close(observer_);
    CloseMaster();
  }
  TestPty(const TestPty&) = delete;
  TestPty& operator=(const TestPty&) = delete;

  const std::string& SlavePath() const { return slave_path_; }
  int Observer() const { return observer_; }

  // Makes COMn name this terminal (replacing any earlier link).
  void LinkAs(int n) const { LinkComTo(n, slave_path_); }
  static void LinkComTo(int n, const std::string& target) {
    std::filesystem::create_directories(ComLinkDir());
    const std::string link = *ComLinkPath(n);
    std::error_code ec;
    std::filesystem::remove(link, ec);
    std::filesystem::create_symlink(target, link);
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

// The receiver on COMn is unplugged: its node goes, so the link dangles as a link to a
// USB device's node does, and the terminal closes on both sides. The link is pointed
// away first because the freed terminal number may at once be handed to another test's
// terminal, which reopening COMn must never reach.
inline void Unplug(std::unique_ptr<TestPty>& pty, int n) {
  TestPty::LinkComTo(n, ComLinkDir() + "/unplugged");
  pty.reset();
}

// Processor time this process uses while the event loop runs for `ms` milliseconds.
inline double CpuSecondsWhileSpinning(int ms) {
  const double before = CpuSeconds();
  SpinFor(ms);
  return CpuSeconds() - before;
}

// True when a descriptor of this process is open on `path`.
inline bool HoldsDescriptorOn(const std::string& path) {
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(fd.path(), ec) == path) return true;
  }
  return false;
}

// True when this process holds Qt's serial lock file for `device`. Only our own pid in it
// counts: once a terminal is gone its number, and so its lock file's name, may be handed
// at once to another test's terminal running beside this one.
inline bool HoldsSerialLockFileOf(const std::string& device) {
  QLockFile lock(QString::fromStdString(SerialLockFilePath(device)));
  qint64 pid = 0;
  QString host;
  QString app;
  if (!lock.getLockInfo(&pid, &host, &app)) return false;
  return pid == QCoreApplication::applicationPid();
}

// Where two byte strings first differ (their common length when one is a prefix of the
// other); std::string_view::npos when they are equal. Says more than a megabyte diff.
inline std::size_t FirstDifference(std::string_view a, std::string_view b) {
  if (a == b) return std::string_view::npos;
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

// Every byte value once, 0 to 255: NUL, XON 0x11, XOFF 0x13 and 0x80-0xFF among them.
inline std::string EveryByte() {
  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<char>(i);
  return all;
}

// `size` bytes of noise from a fixed seed: every byte value, NUL runs and stray CR LF and
// "$GPRMC" among them.
inline std::string Noise(std::size_t size, std::uint32_t seed = 7) {
  std::mt19937 random(seed);
  std::string noise = EveryByte();
  noise.reserve(size);
  while (noise.size() < size) {
    switch (random() % 16) {
      case 0:
        noise.append(random() % 64, '\0');
        break;
      case 1:
        noise += "$GPRMC,";
        break;
      case 2:
        noise += "\r\n";
        break;
      default:
        for (int i = 0; i < 32; ++i) noise += static_cast<char>(random() & 0xFF);
    }
  }
  noise.resize(size);
  return noise;
}

}  // namespace gpsclock::testing
