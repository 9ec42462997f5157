// Samples for chronyd's SOCK reference clock: one datagram of chrony's struct sock_sample per
// fix, sent to the unix datagram socket chronyd binds ("refclock SOCK PATH"). chronyd filters,
// slews or steps by its own rules; this side never waits and holds no right.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/time.h"

namespace gpsclock {

// chrony's struct sock_sample (refclock_sock.c), field for field.
struct ChronySockSample {
  timeval tv;     // CLOCK_REALTIME at the sample
  double offset;  // reference time minus tv, in seconds
  int pulse;      // 0: a time sample, not a pulse
  int leap;       // 0: no leap second announced
  int _pad;
  int magic;  // kChronySockMagic
};

// "SOCK" in ASCII: chronyd drops a datagram without it.
inline constexpr int kChronySockMagic = 0x534f434b;

#if defined(__x86_64__)
static_assert(sizeof(ChronySockSample) == 40, "chronyd reads exactly 40 bytes on x86-64");
#endif

// The sample for a fix: `fix_utc` is the UTC instant the fix names (its full date and time
// with decimals), `receiver_delay` the receiver's delay from that instant to the sentence's
// arrival, `system_at_sample` CLOCK_REALTIME when the sentence arrived. The offset is taken
// against tv as sent (microseconds), so the two agree to the nanosecond.
ChronySockSample MakeChronySockSample(RealtimeInstant fix_utc, Duration receiver_delay,
                                      RealtimeInstant system_at_sample);

// A sender to one socket path. Each Send is one non-blocking datagram: a chronyd that is not
// running (ECONNREFUSED), a socket that does not exist (ENOENT), one the user may not write
// (EACCES) or a full queue (EAGAIN) come back at once as the system's errno.
class ChronySockSender {
 public:
  explicit ChronySockSender(std::string socket_path);
  ~ChronySockSender();
  ChronySockSender(const ChronySockSender&) = delete;
  ChronySockSender& operator=(const ChronySockSender&) = delete;

  Status Send(const ChronySockSample& sample);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace gpsclock
