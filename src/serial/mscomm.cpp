#include "serial/mscomm.h"

#include <sys/file.h>
#include <termios.h>

#include <QElapsedTimer>
#include <QSerialPort>
#include <QTimer>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <vector>

#include "serial/burst_end.h"
#include "serial/com_names.h"
#include "serial/line_drain.h"
#include "serial/line_rule.h"
#include "serial/open_here.h"
#include "serial/port_lock.h"
#include "serial/rearm_timer.h"

namespace gpsclock {

namespace {

bool ReadDecimal(std::string_view text, int min, int max, int& out) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && text.front() != '-' && out >= min && out <= max;
}

std::vector<std::string_view> SplitCommas(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) return parts;
    start = comma + 1;
  }
}

QSerialPort::Parity QtParity(char parity) {
  switch (parity) {
    case 'e':
      return QSerialPort::EvenParity;
    case 'o':
      return QSerialPort::OddParity;
    case 'm':
      return QSerialPort::MarkParity;
    case 's':
      return QSerialPort::SpaceParity;
    default:
      return QSerialPort::NoParity;
  }
}

QSerialPort::StopBits QtStopBits(int stop_halves) {
  switch (stop_halves) {
    case 3:
      return QSerialPort::OneAndHalfStop;
    case 4:
      return QSerialPort::TwoStop;
    default:
      return QSerialPort::OneStop;
  }
}

// Qt Serial Port's own words for what went wrong, under the errno nearest to its code, so
// that the window can decide from the code as it does for the direct back end.
Error QtError(QSerialPort::SerialPortError error, const QString& text, const std::string& device) {
  int err = EIO;
  switch (error) {
    case QSerialPort::DeviceNotFoundError:
      err = ENOENT;
      break;
    case QSerialPort::PermissionError:
      err = EACCES;
      break;
    case QSerialPort::OpenError:
      err = EBUSY;
      break;
    case QSerialPort::UnsupportedOperationError:
      err = EINVAL;
      break;
    case QSerialPort::TimeoutError:
      err = ETIMEDOUT;
      break;
    case QSerialPort::NotOpenError:
      err = EBADF;
      break;
    default:
      break;
  }
  return {std::error_code(err, std::system_category()), device + ": " + text.toStdString()};
}

// Bits on the wire per character: start, data, parity and stop (1.5 counts as 1, which
// errs toward draining sooner).
int FrameBits(const LineSettings& line) {
  return 1 + line.data_bits + (line.parity != 'n' ? 1 : 0) + line.stop_halves / 2;
}

}  // namespace

std::optional<LineSettings> ParseLineSettings(const std::string& text) {
  // The fastest rate Linux serial drivers name; anything above is not a setting.
  constexpr int kMaxBaud = 4000000;
  std::vector<std::string_view> parts = SplitCommas(text);
  if (parts.size() != 4) return std::nullopt;
  LineSettings line;
  if (!ReadDecimal(parts[0], 1, kMaxBaud, line.baud)) return std::nullopt;
  if (parts[1].size() != 1) return std::nullopt;
  const char parity = static_cast<char>(parts[1][0] | 0x20);  // either case
  if (std::string_view("neoms").find(parity) == std::string_view::npos) return std::nullopt;
  line.parity = parity;
  if (!ReadDecimal(parts[2], 5, 8, line.data_bits)) return std::nullopt;
  if (parts[3] == "1") {
    line.stop_halves = 2;
  } else if (parts[3] == "1.5") {
    line.stop_halves = 3;
  } else if (parts[3] == "2") {
    line.stop_halves = 4;
  } else {
    return std::nullopt;
  }
  return line;
}

struct MSComm::Impl {
  explicit Impl(MSComm* owner) : watch_timer([owner] { owner->Watch(); }) {}

  QSerialPort serial;
  bool open = false;       // PortOpen, as the program set it
  bool line_lost = false;  // the device went away while open; the descriptor is closed
  // What opening took, kept so that the same port can be opened again with the same line.
  // The device is resolved afresh from the number at each reopen: a receiver plugged back
  // in may come back as another node behind the same COM link.
  int port_number = 0;
  std::string target;  // what COMn named at open: only that is reopened after a loss
  std::string device;
  LineSettings line;
  QTimer reopen_timer;  // runs from the loss being handled until the port is open again
  // Runs while the line is canonical, restarted by each line read: when it fires, no line
  // came for the watch interval and the burst is over. The line turns raw, so that the next
  // burst's first bytes wake the control as they come (the burst clock times the fix from
  // them), and a partial line that went quiet is read. (A timer left running through the
  // burst would wake the control once a watch interval, some 100 us each; arming it again
  // is one system call.)
  RearmTimer watch_timer;
  int watch_interval_ms = kMinWatchIntervalMs;
  // A receiver whose bursts repeat their sizes: once this one holds the usual bytes, the line
  // turns raw at once, without waiting for the watch. Bytes that come within a watch interval of
  // that turn are the same burst going on.
  BurstEnd burst_end;
  bool turned_early = false;
  QElapsedTimer since_early_turn;
  qint64 buffered = 0;  // what Qt held when the program last took Input or was told

  std::optional<LineDrain> drain;  // while the device is open
  std::optional<OpenHere> here;    // while the device is open
  std::uint64_t releases = 0;      // those of the drains of earlier openings
  // Moves on at every open and close, so an event queued for an earlier opening is dropped.
  std::uint64_t generation = 0;

  // Opens `device` (a realpath) exclusively.
  Status OpenDevicePort() {
    {
      // Qt's own open refuses a held lock file too, but only after this check would be
      // too late for the flock and TIOCEXCL ones below. Released at once: Qt takes it.
      auto lock_file = TakeSerialLockFile(device, SerialLockFilePath(device));
      if (!lock_file) return WhoHolds(device, lock_file.error());
    }
    // Qt Serial Port honours neither flock nor, as root, TIOCEXCL, and clears TIOCEXCL when
    // it closes: a port someone holds must never reach QSerialPort::open.
    Result<UniqueFd> probe = OpenDevice(device);
    if (!probe) return WhoHolds(device, probe.error());  // EBUSY: TIOCEXCL, when not root
    if (Status held = TakeDeviceLock(probe->Get(), device); !held) {
      return WhoHolds(device, held.error());
    }
    ::flock(probe->Get(), LOCK_UN);
    // The probe stays open until the port is: its close must not be the device's last,
    // which would hang the line up.

    serial.setPortName(QString::fromStdString(device));
    serial.setBaudRate(line.baud);
    serial.setDataBits(static_cast<QSerialPort::DataBits>(line.data_bits));
    serial.setParity(QtParity(line.parity));
    serial.setStopBits(QtStopBits(line.stop_halves));
    serial.setFlowControl(QSerialPort::NoFlowControl);
    if (!serial.open(QIODevice::ReadOnly)) {
      return WhoHolds(device, QtError(serial.error(), serial.errorString(), device));
    }
    const int fd = static_cast<int>(serial.handle());
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      serial.close();
      return WhoHolds(device, Error::Of(Errc::kHeldByOther, device + ": in use (flock)"));
    }
    // Qt makes the line raw and turns flow control off much as the direct back end does;
    // the canonical rule on top makes it wake once per line. Qt keeps the settings it
    // found at open and puts them back when it closes.
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
      MakeCanonicalLine(tio);
      if (::tcsetattr(fd, TCSANOW, &tio) == 0 && ::tcgetattr(fd, &tio) == 0 &&
          IsCanonicalLine(tio)) {
        drain.emplace(fd, tio);
        burst_end.Reset();
        turned_early = false;
        buffered = serial.bytesAvailable();
        watch_interval_ms = RawWatchIntervalMs(line.baud, FrameBits(line));
        LineRead();
        here.emplace(device);
        return Status::Ok();
      }
    }
    const int err = errno;
    serial.close();
    return Error::FromErrno(err != 0 ? err : EINVAL,
                            device + ": the port refused a canonical line");
  }

  void CloseDevice() {
    watch_timer.Stop();
    if (drain) releases += drain->Releases();
    drain.reset();
    here.reset();
    if (serial.isOpen()) serial.close();
  }

  // A canonical line was read (or the line became canonical): the watch interval runs from now.
  void LineRead() { watch_timer.Start(FromMs(watch_interval_ms)); }

  // The line turned raw goes canonical again once what it released has been read.
  void Settle() {
    if (drain->Settle()) LineRead();
  }

  // The bytes this read notification brought: Qt read them in before telling.
  std::size_t Fresh() {
    const qint64 now = serial.bytesAvailable();
    const auto fresh = static_cast<std::size_t>(std::max<qint64>(0, now - buffered));
    buffered = now;
    return fresh;
  }

  // What came with a read notification counts for the burst; the line turns, or the
  // watch interval runs again.
  void Received(std::size_t fresh) {
    if (!drain->Canonical()) {
      // Raw: the first bytes after the line was quiet, or, after a foreseen end, perhaps
      // the same burst going on.
      if (turned_early) {
        turned_early = false;
        if (since_early_turn.nsecsElapsed() < std::int64_t{watch_interval_ms} * 1'000'000) {
          burst_end.WentOn();
        } else {
          burst_end.Ended();
        }
      }
      burst_end.Read(fresh);
      Settle();
      return;
    }
    burst_end.Read(fresh);
    if (burst_end.Foreseen() && drain->Release()) {
      watch_timer.Stop();
      turned_early = true;
      since_early_turn.start();
      return;
    }
    LineRead();  // what waits came in after this line
  }
};

MSComm::MSComm(QObject* parent) : QObject(parent), impl_(std::make_unique<Impl>(this)) {
  // The intervals are the ones promised, never cut short as a coarse timer may.
  impl_->reopen_timer.setTimerType(Qt::PreciseTimer);
  impl_->reopen_timer.setInterval(kReopenIntervalMs);
  connect(&impl_->reopen_timer, &QTimer::timeout, this, &MSComm::Reopen);
  connect(&impl_->serial, &QSerialPort::readyRead, this, &MSComm::OnReadyRead);
  connect(&impl_->serial, &QSerialPort::errorOccurred, this,
          [this](QSerialPort::SerialPortError error) { OnError(static_cast<int>(error)); });
}

MSComm::~MSComm() { (void)SetPortOpen(false); }

bool MSComm::PortOpen() const { return impl_->open; }

bool MSComm::Reopening() const { return impl_->line_lost; }

Status MSComm::SetPortOpen(bool open) {
  Impl& d = *impl_;
  if (!open) {
    ++d.generation;
    d.open = false;
    d.line_lost = false;
    d.reopen_timer.stop();
    d.CloseDevice();
    return Status::Ok();
  }
  if (d.open) return Status::Ok();

  std::optional<LineSettings> line = ParseLineSettings(settings_.toStdString());
  if (!line) {
    return Error::Of(Errc::kBadValue,
                     "Settings \"" + settings_.toStdString() + "\" is no line setting");
  }
  Result<std::string> device = ResolveComDevice(comm_port_);
  if (!device) return device.error();
  d.port_number = comm_port_;
  d.target = ComTarget(comm_port_).value_or(std::string());
  d.device = *device;
  d.line = *line;
  if (Status opened = d.OpenDevicePort(); !opened) return opened;
  ++d.generation;
  d.open = true;
  d.line_lost = false;
  last_error_ = Status::Ok();
  return Status::Ok();
}

std::string MSComm::Input() {
  if (!impl_->serial.isOpen()) return {};
  // Everything Qt has buffered, copied once into the text handed out. readAll would size a
  // block for a read of unknown length at every receive event and take the port's buffer
  // chunk with it, which the next read notification then allocates again.
  const qint64 waiting = impl_->serial.bytesAvailable();
  if (waiting <= 0) return {};
  std::string text(static_cast<std::size_t>(waiting), '\0');
  const qint64 got = impl_->serial.read(text.data(), waiting);
  text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  impl_->buffered = impl_->serial.bytesAvailable();
  return text;
}

std::uint64_t MSComm::LineReleases() const {
  return impl_->releases + (impl_->drain ? impl_->drain->Releases() : 0);
}

void MSComm::OnReadyRead() {
  Impl& d = *impl_;
  const std::size_t fresh = d.drain ? d.Fresh() : 0;
  // The program is told first and the line's upkeep (a few system calls: the watch armed
  // again, the line turned) follows: the receive cycle notes the clocks as it takes what
  // came, and the first bytes of a burst time the fix.
  const std::uint64_t generation = d.generation;
  if (d.open && rthreshold_ > 0 && d.serial.bytesAvailable() >= rthreshold_) {
    Raise(kEventReceive);
  }
  if (d.generation != generation || !d.drain) return;  // the handler closed the port
  d.Received(fresh);
}

void MSComm::Watch() {
  Impl& d = *impl_;
  if (!d.drain) return;
  // Raw, whatever waits is readable, a partial line too, and the control is woken by the
  // first byte to come; it reads, and the line goes canonical again (OnReadyRead).
  d.burst_end.Ended();
  (void)d.drain->Release();
}

void MSComm::OnError(int error) {
  Impl& d = *impl_;
  if (!d.open || d.line_lost || error == QSerialPort::NoError) return;
  const bool lost = error == QSerialPort::ReadError || error == QSerialPort::ResourceError;
  if (lost) d.line_lost = true;
  last_error_ =
      QtError(static_cast<QSerialPort::SerialPortError>(error), d.serial.errorString(), d.device);
  // Qt is inside its own read notification here, and reports ReadError for a dead device
  // over and over, a whole core's worth: the port is closed, and the program told, from
  // the event loop once this returns.
  QMetaObject::invokeMethod(
      this,
      [this, lost, generation = d.generation] {
        if (impl_->generation != generation) return;
        if (lost) {
          LineLost();
        } else {
          Raise(kEventError);
        }
      },
      Qt::QueuedConnection);
}

void MSComm::LineLost() {
  Impl& d = *impl_;
  const std::uint64_t generation = d.generation;
  // What the device sent before it went is still the program's.
  if (rthreshold_ > 0 && d.serial.bytesAvailable() > 0) Raise(kEventReceive);
  if (d.generation != generation) return;  // the handler closed the port
  // The dead descriptor, its flock and Qt's lock file go, so that the device can come
  // back under the same name, and the reopen timer is all that runs until it does.
  d.CloseDevice();
  d.reopen_timer.start();
  Raise(kEventLineLost);
}

void MSComm::Reopen() {
  Impl& d = *impl_;
  Result<std::string> device = ResolveComDevice(d.port_number);
  if (!device || !StillNamesTheLostDevice(d.port_number, d.target)) return;
  d.device = *device;
  // OnError ignores what a failed open reports while line_lost holds: no event per try.
  if (!d.OpenDevicePort()) return;
  ++d.generation;
  d.target = ComTarget(d.port_number).value_or(d.target);
  d.line_lost = false;
  d.reopen_timer.stop();
  emit LineBack();
}

std::string MSComm::Target() const { return impl_->target; }

void MSComm::Raise(std::int16_t event) {
  comm_event_ = event;
  emit OnComm();
}

}  // namespace gpsclock
