// Test support for the serial room: the shared pseudo-terminal and bounded waits
// (support/test_pty.h), a receiver unplugged, processor time, and what this process holds.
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

#include "common/error.h"
#include "serial/com_names.h"
#include "serial/port_lock.h"
#include "support/test_pty.h"

namespace gpsclock::testing {

// A status as a test failure message shows it.
inline std::string Why(const Status& status) {
  return status.ok() ? std::string("ok") : status.error().message;
}

// Processor time (user + system) this process has used, in seconds.
inline double CpuSeconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
  return secs(use.ru_utime) + secs(use.ru_stime);
}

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
