// Test support for the serial room: the shared pseudo-terminal and bounded waits
// (support/test_pty.h), noise (support/noise.h) and processor time (support/process_use.h),
// a receiver unplugged, and what this process holds.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLockFile>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "serial/com_names.h"
#include "serial/port_lock.h"
#include "support/noise.h"
#include "support/process_use.h"
#include "support/test_pty.h"

namespace gpsclock::testing {

// A status as a test failure message shows it.
inline std::string Why(const Status& status) {
  return status.ok() ? std::string("ok") : status.error().message;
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

}  // namespace gpsclock::testing
