// The floors under the window's CPU figures: the least a reader of the same canonical line
// can cost, each a step further toward the window, so that bench/figures/cpu.sh can show
// what the window's toolkit alone takes on the same stream in the same interval.
//
// Usage: gpsclock_bench_floor --mode c|qt|widgets|poll --device PATH [--seconds S]
//   c        poll and read on the canonical line, in plain C (one wake-up per line)
//   qt       a Qt core event loop with Qt Serial Port on the canonical line
//   widgets  the same under QApplication, with one box shown offscreen whose text is each
//            RMC's time: one text layout and one repaint a fix, the least a window showing
//            the fix does
//   poll     the direct back end's floor: the same box under QApplication, the raw line
//            polled every 33 ms by a precise timer, one poll and, with data, one read a tick
// Prints "connected: PATH" once the line is open, and at the end the RMC sentences it saw.
// It only reads; it never sets a clock.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QSerialPort>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "bench_options.h"
#include "serial/line_rule.h"

namespace gpsclock::bench {
namespace {

constexpr char kUsage[] =
    "usage: %s --mode c|qt|widgets|poll --device PATH [--seconds S]\n"
    "Reads the canonical line at PATH as cheaply as the mode allows and counts its RMC.\n";

bool MakeCanonical(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return false;
  MakeCanonicalLine(tio);
  return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

bool IsRmc(std::string_view line) { return line.size() > 6 && line.substr(3, 3) == "RMC"; }

// The time field of an RMC line, as the box shows it.
std::string_view RmcTime(std::string_view line) {
  const std::size_t comma = line.find(',');
  if (comma == std::string_view::npos) return {};
  const std::size_t next = line.find(',', comma + 1);
  return line.substr(comma + 1, next == std::string_view::npos ? 0 : next - comma - 1);
}

int RunC(const std::string& device, int seconds) {
  const int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 || !MakeCanonical(fd)) {
    std::perror(device.c_str());
    return 1;
  }
  std::printf("connected: %s\n", device.c_str());
  std::fflush(stdout);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  long rmc = 0;
  char line[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    const ssize_t n = ::read(fd, line, sizeof line);
    if (n <= 0) break;
    if (IsRmc(std::string_view(line, static_cast<std::size_t>(n)))) ++rmc;
  }
  ::close(fd);
  std::printf("rmc: %ld\n", rmc);
  return 0;
}

// Qt Serial Port on the line, made canonical after Qt opened it raw, as the serial control
// does; each read notification hands over one line.
class QtReader {
 public:
  explicit QtReader(QLineEdit* box) : box_(box) {}

  bool Open(const std::string& device) {
    port_.setPortName(QString::fromStdString(device));
    port_.setBaudRate(9600);
    if (!port_.open(QIODevice::ReadOnly) || !MakeCanonical(static_cast<int>(port_.handle()))) {
      std::fprintf(stderr, "%s: %s\n", device.c_str(), port_.errorString().toUtf8().constData());
      return false;
    }
    QObject::connect(&port_, &QSerialPort::readyRead, [this] { Read(); });
    return true;
  }
  long Rmc() const { return rmc_; }

 private:
  void Read() {
    const qint64 waiting = port_.bytesAvailable();
    std::string text(static_cast<std::size_t>(waiting), '\0');
    text.resize(static_cast<std::size_t>(std::max<qint64>(0, port_.read(text.data(), waiting))));
    if (!IsRmc(text)) return;
    ++rmc_;
    if (box_ != nullptr) box_->setText(QString::fromLatin1(RmcTime(text)));
  }

  QSerialPort port_;
  QLineEdit* box_;
  long rmc_ = 0;
};

// The raw line polled on a timer, as the direct back end reads it.
class PollReader {
 public:
  explicit PollReader(QLineEdit* box) : box_(box) {}

  bool Open(const std::string& device) {
    fd_ = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    if (fd_ < 0 || ::tcgetattr(fd_, &tio) != 0) {
      std::perror(device.c_str());
      return false;
    }
    MakeRawLine(tio);
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
      std::perror(device.c_str());
      return false;
    }
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    timer_.start(kTickMs);
    return true;
  }
  ~PollReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  PollReader(const PollReader&) = delete;
  PollReader& operator=(const PollReader&) = delete;
  long Rmc() const { return rmc_; }

 private:
  static constexpr int kTickMs = 33;

  void Tick() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return;
    char block[4096];
    const ssize_t n = ::read(fd_, block, sizeof block);
    if (n <= 0) return;
    line_.append(block, static_cast<std::size_t>(n));
    for (std::size_t lf; (lf = line_.find('\n')) != std::string::npos; line_.erase(0, lf + 1)) {
      const std::string_view one(line_.data(), lf + 1);
      if (!IsRmc(one)) continue;
      ++rmc_;
      box_->setText(QString::fromLatin1(RmcTime(one)));
    }
  }

  int fd_ = -1;
  QTimer timer_;
  QLineEdit* box_;
  std::string line_;
  long rmc_ = 0;
};

int RunPoll(int argc, char** argv, const std::string& device, int seconds) {
  QApplication app(argc, argv);
  QLineEdit box;
  box.setReadOnly(true);
  box.resize(120, 24);
  box.show();
  PollReader reader(&box);
  if (!reader.Open(device)) return 1;
  std::printf("connected: %s\n", device.c_str());
  std::fflush(stdout);
  QTimer::singleShot(std::chrono::seconds(seconds), &app, &QCoreApplication::quit);
  app.exec();
  std::printf("rmc: %ld\n", reader.Rmc());
  return 0;
}

int RunQt(int argc, char** argv, const std::string& device, int seconds, bool widgets) {
  std::unique_ptr<QCoreApplication> app;
  std::unique_ptr<QLineEdit> box;
  if (widgets) {
    app = std::make_unique<QApplication>(argc, argv);
    box = std::make_unique<QLineEdit>();
    box->setReadOnly(true);
    box->resize(120, 24);
    box->show();
  } else {
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  QtReader reader(box.get());
  if (!reader.Open(device)) return 1;
  std::printf("connected: %s\n", device.c_str());
  std::fflush(stdout);
  QTimer::singleShot(std::chrono::seconds(seconds), app.get(), &QCoreApplication::quit);
  app->exec();
  std::printf("rmc: %ld\n", reader.Rmc());
  return 0;
}

int Main(int argc, char** argv) {
  std::string mode;
  std::string device;
  int seconds = 60;
  auto take = [&](std::string_view name, const char* value) {
    if (name == "mode") {
      mode = value;
      return mode == "c" || mode == "qt" || mode == "widgets" || mode == "poll";
    }
    if (name == "device") {
      device = value;
      return !device.empty();
    }
    return ReadNumber(value, seconds) && seconds > 0;
  };
  if (const auto end = ReadOptions(argc, argv, kUsage, {"mode", "device", "seconds"}, take)) {
    return *end;
  }
  if (mode.empty() || device.empty()) return BadUsage(argv[0], kUsage);
  if (mode == "c") return RunC(device, seconds);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (mode == "poll") return RunPoll(argc, argv, device, seconds);
  return RunQt(argc, argv, device, seconds, mode == "widgets");
}

}  // namespace
}  // namespace gpsclock::bench

int main(int argc, char** argv) { return gpsclock::bench::Main(argc, argv); }
