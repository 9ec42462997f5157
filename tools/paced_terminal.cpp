#include "tools/paced_terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "serial/pseudo_terminal.h"

namespace gpsclock {
namespace {

constexpr int kDefaultBaud = 9600;
// A quarter of a second of the line still waiting before a sentence means no one is
// reading (a live reader takes what arrived every few tens of milliseconds): it is dropped,
// as a serial port no one has open drops it, so that a reader who opens later starts with
// the present, not with old sentences.
constexpr int kStaleBytes = 256;

}  // namespace

RealtimeInstant RealtimeNow() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return FromTimespec<RealtimeClock>(ts);
}

bool SleepUntil(RealtimeInstant at, const volatile std::sig_atomic_t& stop) {
  const timespec ts = ToTimespec(at);
  while (!stop) {
    const int rc = ::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &ts, nullptr);
    if (rc == 0) return !stop;
    if (rc != EINTR) return false;
  }
  return false;
}

PacedTerminal::PacedTerminal(const volatile std::sig_atomic_t& stop)
    : stop_(stop), pacer_(Pacing::kBytes8, ByteTimeAt(kDefaultBaud)), stale_bytes_(kStaleBytes) {}

PacedTerminal::~PacedTerminal() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

std::string PacedTerminal::Make() {
  Result<PtyEnds> ends = OpenPty({.nonblocking_master = true});
  if (!ends) return ends.error().message;
  master_ = ends->master;
  device_ = ends->slave_path;
  slave_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave_ < 0) return Fail("open slave");
  termios tio{};
  if (::tcgetattr(slave_, &tio) != 0) return Fail("tcgetattr");
  ::cfmakeraw(&tio);
  ::cfsetispeed(&tio, B9600);
  ::cfsetospeed(&tio, B9600);
  if (::tcsetattr(slave_, TCSANOW, &tio) != 0) return Fail("tcsetattr");
  return {};
}

void PacedTerminal::SetLine(int baud, Pacing pacing) {
  pacer_ = LinePacer(pacing, ByteTimeAt(baud));
  stale_bytes_ = std::max(kStaleBytes, baud / 40);
}

void PacedTerminal::DropStale() {
  int waiting = 0;
  if (::ioctl(slave_, TIOCINQ, &waiting) == 0 && waiting > stale_bytes_) {
    ::tcflush(slave_, TCIFLUSH);
  }
}

void PacedTerminal::Drain() {
  if (!WaitUntil(RealtimeInstant::max())) return;
  constexpr int kDrainPolls = 50;  // up to half a second, in steps of 10 ms
  // The last write reaches the slave's queue a moment later, not at once.
  SleepUntil(RealtimeNow() + std::chrono::milliseconds{20}, stop_);
  for (int i = 0; i < kDrainPolls && !stop_; ++i) {
    int waiting = 0;
    if (::ioctl(slave_, TIOCINQ, &waiting) != 0 || waiting == 0) return;
    SleepUntil(RealtimeNow() + std::chrono::milliseconds{10}, stop_);
  }
}

std::optional<RealtimeInstant> PacedTerminal::SendPaced(std::string_view bytes,
                                                        RealtimeInstant first_at) {
  std::vector<Handover> groups;
  const RealtimeInstant free = pacer_.Add(bytes, first_at, groups);
  if (!HandOver(groups)) return std::nullopt;
  return free;
}

std::optional<RealtimeInstant> PacedTerminal::SendLines(std::string_view text,
                                                        RealtimeInstant first_at) {
  std::optional<RealtimeInstant> after = first_at;
  while (after && !text.empty()) {
    const std::size_t lf = text.find('\n');
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    DropStale();
    after = SendPaced(text.substr(0, end), *after);
    text.remove_prefix(end);
  }
  return after;
}

bool PacedTerminal::WaitUntil(RealtimeInstant at) {
  std::vector<Handover> groups;
  pacer_.Flush(at, groups);
  if (!HandOver(groups)) return false;
  return at == RealtimeInstant::max() || SleepUntil(at, stop_);
}

bool PacedTerminal::HandOver(const std::vector<Handover>& groups) {
  for (const Handover& group : groups) {
    if (!SleepUntil(group.at, stop_)) return false;
    Write(group.bytes);
  }
  return true;
}

void PacedTerminal::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

std::string PacedTerminal::Fail(const char* call) {
  const int err = errno;
  return std::string(call) + ": " + std::strerror(err);
}

}  // namespace gpsclock
