// A terminal's bytes on a TCP port of the loopback, for a reader that takes a terminal only
// as a network source: it opens DEVICE raw, listens on 127.0.0.1 (an ephemeral port, printed
// as "port: N"), takes one connection and writes each read to it at once, unbuffered, with
// Nagle's delay off. What the reader writes back is read and dropped. It ends when either
// side closes, or at SIGTERM.
//   gpsclock_bench_tcp_relay DEVICE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace {

constexpr int kUsageError = 2;
constexpr std::size_t kChunk = 4096;

volatile std::sig_atomic_t g_stop = 0;
void OnStop(int) { g_stop = 1; }

bool WriteAll(int fd, const char* data, ssize_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, static_cast<std::size_t>(size));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

int Fail(const char* what) {
  std::perror(what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gpsclock_bench_tcp_relay DEVICE\n");
    return kUsageError;
  }
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  ::sigaction(SIGTERM, &stop, nullptr);
  ::sigaction(SIGINT, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  const int device = ::open(argv[1], O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (device < 0) return Fail(argv[1]);
  termios raw{};
  if (::tcgetattr(device, &raw) == 0) {
    ::cfmakeraw(&raw);
    ::tcsetattr(device, TCSANOW, &raw);
  }

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return Fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return Fail("listen");
  }
  std::printf("port: %d\n", ntohs(address.sin_port));
  std::fflush(stdout);

  int peer = -1;
  while (peer < 0 && !g_stop) {
    peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0 && errno != EINTR) return Fail("accept");
  }
  if (g_stop) return 0;
  ::close(listener);
  const int on = 1;
  ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  char buffer[kChunk];
  unsigned long long relayed = 0;
  pollfd fds[2] = {{device, POLLIN, 0}, {peer, POLLIN, 0}};
  while (!g_stop) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Fail("poll");
    }
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(device, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0 || !WriteAll(peer, buffer, n)) break;
      relayed += static_cast<unsigned long long>(n);
    }
    if (fds[1].revents != 0 && ::read(peer, buffer, sizeof buffer) <= 0) break;
  }
  std::printf("relayed %llu bytes\n", relayed);
  return 0;
}
