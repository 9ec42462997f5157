// A stand-in receiver for the chronyd test: once a second it sends chronyd a sample as the
// window would for a fix whose UTC instant is AHEAD ms ahead of this machine's clock and whose
// sentence arrived DELAY ms after that instant, the delay corrected. chronyd should then see
// the reference AHEAD ms ahead.
//   chrony_sock_send SOCKET AHEAD_MS DELAY_MS SECONDS
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "clock/chrony_sock.h"
#include "clock/local_clock.h"

namespace {

constexpr int kUsageError = 2;

bool ReadInt(std::string_view text, long* value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  long ahead_ms = 0, delay_ms = 0, seconds = 0;
  if (argc != 5 || !ReadInt(argv[2], &ahead_ms) || !ReadInt(argv[3], &delay_ms) ||
      !ReadInt(argv[4], &seconds)) {
    std::fprintf(stderr, "usage: chrony_sock_send SOCKET AHEAD_MS DELAY_MS SECONDS\n");
    return kUsageError;
  }
  gpsclock::ChronySockSender sender(argv[1]);
  int sent = 0, failed = 0, last_errno = 0;
  for (long i = 0; i < seconds; ++i) {
    const gpsclock::RealtimeInstant now = gpsclock::SystemLocalClock().Now();
    // The instant the fix names, on the reference's clock: the sentence arrives delay later.
    const gpsclock::RealtimeInstant fix = now + gpsclock::FromMs(ahead_ms - delay_ms);
    const gpsclock::Status status =
        sender.Send(gpsclock::MakeChronySockSample(fix, gpsclock::FromMs(delay_ms), now));
    if (status.ok()) {
      ++sent;
    } else {
      ++failed;
      // chronyd may not have made its socket yet: say so once per kind of failure.
      if (status.error().SystemErrno() != last_errno) {
        std::fprintf(stderr, "chrony_sock_send: %s\n", status.error().message.c_str());
      }
      last_errno = status.error().SystemErrno();
    }
    const timespec second{1, 0};
    ::nanosleep(&second, nullptr);
  }
  std::fprintf(stderr, "chrony_sock_send: %d sent, %d failed\n", sent, failed);
  return sent > 0 ? 0 : 1;
}
