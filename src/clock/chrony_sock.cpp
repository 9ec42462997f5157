#include "clock/chrony_sock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace gpsclock {
ChronySockSample MakeChronySockSample(RealtimeInstant fix_utc, Duration receiver_delay,
                                      RealtimeInstant system_at_sample) {
  ChronySockSample sample{};
  sample.tv = ToTimeval(system_at_sample);
  // The difference of instants first: a double of nanoseconds since the epoch keeps only
  // about a quarter of a microsecond.
  const Duration offset = fix_utc + receiver_delay - FromTimeval<RealtimeClock>(sample.tv);
  sample.offset = static_cast<double>(offset.count()) / static_cast<double>(kNanosPerSecond);
  sample.pulse = 0;
  sample.leap = 0;
  sample.magic = kChronySockMagic;
  return sample;
}

ChronySockSender::ChronySockSender(std::string socket_path) : path_(std::move(socket_path)) {}

ChronySockSender::~ChronySockSender() {
  if (fd_ >= 0) ::close(fd_);
}

Status ChronySockSender::Send(const ChronySockSample& sample) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // One byte must stay free, so that the zeroed address ends the copied path with a null. An empty
  // path gets the same ENAMETOOLONG.
  if (path_.empty() || path_.size() >= sizeof address.sun_path) {
    return Error::FromErrno(ENAMETOOLONG, "chronyd socket " + path_);
  }
  std::memcpy(address.sun_path, path_.data(), path_.size());
  if (fd_ < 0) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return Error::FromErrno(errno, "chronyd socket " + path_);
  }
  // The path is looked up at each send: chronyd makes its socket anew at every start.
  const ssize_t sent = ::sendto(fd_, &sample, sizeof sample, MSG_DONTWAIT | MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (sent < 0) return Error::FromErrno(errno, "chronyd socket " + path_);
  if (static_cast<std::size_t>(sent) != sizeof sample) {
    return Error::FromErrno(EMSGSIZE, "chronyd socket " + path_);
  }
  return Status::Ok();
}

}  // namespace gpsclock
