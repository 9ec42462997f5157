#include "serial/direct_port.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <exception>
#include <optional>

#include "common/say.h"
#include "serial/com_names.h"
#include "serial/line_rule.h"
#include "serial/open_here.h"
#include "serial/port_lock.h"

namespace gpsclock {

struct DirectPort::Port {
  // Declared before fd so that it goes after it: the lock file outlives the descriptor.
  std::unique_ptr<QLockFile> lock_file;
  UniqueFd fd;
  // Only a port on which this back end set TIOCEXCL gets it cleared again: clearing it
  // elsewhere would take exclusivity away from whoever holds that port.
  bool exclusive_set = false;
  // The line as it was found, put back when the port goes.
  std::optional<termios> found;
  // Set once the port is open, so that the other back end's refusal names this one.
  std::optional<OpenHere> here;

  ~Port() {
    if (found) ::tcsetattr(fd.Get(), TCSANOW, &*found);
    if (exclusive_set) ::ioctl(fd.Get(), TIOCNXCL);
  }
};

namespace {

Error SystemError(const std::string& device, const char* call) {
  return Error::FromErrno(errno, device + ": " + call);
}

// 8N1 at `speed`, raw, by the rule both back ends keep (serial/line_rule.h). What the line
// had is kept in `found`, for the close.
Status Configure(int fd, const std::string& device, speed_t speed, std::optional<termios>& found) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return SystemError(device, "tcgetattr");
  found = tio;
  MakeRawLine(tio);
  if (!Set8N1(tio, speed)) return SystemError(device, "cfsetspeed");
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return SystemError(device, "tcsetattr");

  // tcsetattr succeeds when any part of the request took: check the parts that matter.
  termios got{};
  if (::tcgetattr(fd, &got) != 0) return SystemError(device, "tcgetattr");
  const bool took = ::cfgetispeed(&got) == speed && ::cfgetospeed(&got) == speed &&
                    (got.c_cflag & (CSIZE | PARENB | CSTOPB)) == CS8 && IsRawLine(got);
  if (!took) return Error::FromErrno(EINVAL, device + ": the port refused the line (8N1, raw)");
  return Status::Ok();
}

}  // namespace

DirectPort::DirectPort(Sink sink, QObject* parent) : QObject(parent), sink_(std::move(sink)) {
  timer_.setInterval(kPollIntervalMs);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &DirectPort::Poll);
  reopen_timer_.setTimerType(Qt::PreciseTimer);
  reopen_timer_.setInterval(kReopenIntervalMs);
  connect(&reopen_timer_, &QTimer::timeout, this, &DirectPort::Reopen);
}

DirectPort::~DirectPort() { Close(); }

Status DirectPort::OpenSerialPort(const std::string& port_text, int line_speed) {
  if (api_connected_) return Status::Ok();
  if (!TermiosSpeed(line_speed)) {
    last_status_ = Error::Of(Errc::kBadValue, std::to_string(line_speed) + " is no line speed");
    return last_status_;
  }
  line_speed_ = line_speed;
  std::optional<int> n = ComNumberFromText(port_text);
  if (!n) {
    last_status_ = Error::Of(Errc::kNoSuchPort, "COM" + port_text + " names no port");
    return last_status_;
  }
  Result<std::unique_ptr<Port>> port = OpenPort(*n);
  if (!port) {
    last_status_ = port.error();
    return last_status_;
  }
  port_ = std::move(port).value();
  port_number_ = *n;
  port_target_ = ComTarget(*n).value_or(std::string());
  failed_cycles_.End();
  timer_.start();
  api_connected_ = true;
  last_status_ = Status::Ok();
  return last_status_;
}

Result<std::unique_ptr<DirectPort::Port>> DirectPort::OpenPort(int n) {
  Result<std::string> device = ResolveComDevice(n);
  if (!device) return device.error();
  const std::string& path = *device;

  auto port = std::make_unique<Port>();
  // A stale lock file of another user, which Qt could not remove either, is passed over:
  // flock and TIOCEXCL below still keep the port to one opener.
  const std::string lock_path = lock_folder_.empty()
                                    ? SerialLockFilePath(path)
                                    : lock_folder_ + "/" + SerialLockFileName(path);
  auto lock_file = TakeSerialLockFile(path, lock_path, StaleLock::kPassOver);
  if (!lock_file) return WhoHolds(path, lock_file.error());
  port->lock_file = std::move(lock_file).value();
  Result<UniqueFd> opened = OpenDevice(path);
  if (!opened) return WhoHolds(path, opened.error());  // EBUSY: TIOCEXCL, when not root
  port->fd = std::move(opened).value();
  if (Status held = TakeDeviceLock(port->fd.Get(), path); !held) {
    return WhoHolds(path, held.error());
  }
  if (::ioctl(port->fd.Get(), TIOCEXCL) != 0) return SystemError(path, "TIOCEXCL");
  port->exclusive_set = true;
  // Any failure from here on drops `port`, which closes the descriptor and releases every
  // lock, so that a later attempt can open the same port.
  if (Status configured = Configure(port->fd.Get(), path, *TermiosSpeed(line_speed_), port->found);
      !configured) {
    return configured.error();
  }
  port->here.emplace(path);
  return port;
}

void DirectPort::Close() {
  timer_.stop();
  reopen_timer_.stop();
  if (const std::uint64_t failed = failed_cycles_.End(); api_connected_ && failed > 1) {
    Say("COM" + std::to_string(port_number_) + ": " + std::to_string(failed) +
        " receive cycles failed in all");
  }
  api_connected_ = false;
  port_.reset();
}

void DirectPort::Poll() {
  // No descriptor while a lost line waits to be reopened: the tick costs nothing.
  if (!port_) return;
  // A read on a tty returns 0 both when nothing has arrived and after a hang-up; the poll
  // tells them apart, and costs the tick's only system call when the line is quiet.
  pollfd pfd{port_->fd.Get(), POLLIN, 0};
  if (::poll(&pfd, 1, 0) <= 0) return;
  if ((pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    LineLost();
    return;
  }
  if ((pfd.revents & POLLIN) == 0) return;

  std::array<char, kMaxReadBytes> block;
  const ssize_t count = ::read(port_->fd.Get(), block.data(), block.size());
  if (count < 0) {
    if (errno != EAGAIN && errno != EINTR) LineLost();
    return;
  }
  if (count == 0) return;
  // A failure inside a receive cycle ends that cycle; it must not cross the event loop.
  try {
    sink_(std::string_view(block.data(), static_cast<std::size_t>(count)));
  } catch (const std::exception& e) {
    CycleFailed(e.what());
  } catch (...) {
    CycleFailed("an unknown exception");
  }
}

void DirectPort::CycleFailed(const char* what) {
  if (failed_cycles_.Failed().first) {
    Say("COM" + std::to_string(port_number_) + ": a receive cycle failed: " + what +
        " (further failures are counted)");
  }
}

void DirectPort::LineLost() {
  // A dead tty keeps reporting POLLHUP, and while our descriptor stays open its node and
  // lock file stay taken, which would keep a receiver plugged back in (often under the
  // same name) from opening: let go of it all and try again on the reopen timer.
  port_.reset();
  reopen_timer_.start();
  emit LineGone();
}

void DirectPort::Reopen() {
  // A dangling link says so first; a link now naming another device is never followed.
  if (Result<std::string> device = ResolveComDevice(port_number_); !device) {
    last_status_ = device.error();
    return;
  }
  if (Status same = StillNamesTheLostDevice(port_number_, port_target_); !same) {
    last_status_ = same;
    return;
  }
  Result<std::unique_ptr<Port>> port = OpenPort(port_number_);
  if (!port) {
    last_status_ = port.error();
    return;
  }
  port_ = std::move(port).value();
  port_target_ = ComTarget(port_number_).value_or(port_target_);
  last_status_ = Status::Ok();
  reopen_timer_.stop();
  emit LineBack();
}

}  // namespace gpsclock
