// Feeding chronyd: every fix that may set the clock goes to chronyd's SOCK reference clock as
// one sample, unfiltered (chronyd filters), and the feed tells whether chronyd takes them, so
// that the tool's own discipline stands aside while it does. Times come from the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "clock/chrony_sock.h"
#include "clock/measure.h"
#include "common/error.h"
#include "common/say.h"
#include "common/time.h"

namespace gpsclock {

class ChronyFeed {
 public:
  // chronyd polls its SOCK clock every few seconds and the receiver sends once a second: a
  // feed without a sample taken for this long no longer steers the clock, and the tool's own
  // automatic updates take over again.
  static constexpr Duration kInUse = std::chrono::seconds{10};

  explicit ChronyFeed(std::string socket_path);

  // Sends the sample of `measure` when it may set the clock (its sentence's own date and
  // status) and arrived with the cycle's chunk, whatever the tolerance, Agg.Auto or the pace of
  // updates: its PC instant, its reference less the receiver delay, and its pulse flag.
  // `monotonic_now` is the moment of sending. A send that fails after one that succeeded (or first)
  // writes one standard-error line with the reason; the run of failures ends at the next success,
  // with one more line. Whether a sample went out.
  bool Offer(const Measure& measure, Duration receiver_delay, MonotonicInstant monotonic_now);

  // A send succeeded within kInUse of `monotonic_now`: chronyd disciplines the clock.
  bool InUse(MonotonicInstant monotonic_now) const;

  const std::string& SocketPath() const { return sender_.path(); }
  std::uint64_t SamplesSent() const { return sent_; }
  std::uint64_t SendsFailed() const { return failed_; }
  const std::optional<Error>& LastError() const { return last_error_; }
  // For the window's tool tip: the socket, the samples sent and the last error.
  std::string Summary() const;

 private:
  void ReportFailure(const Error& error);
  void EndFailureRun();

  ChronySockSender sender_;
  std::uint64_t sent_ = 0;
  std::uint64_t failed_ = 0;
  std::optional<Error> last_error_;
  std::optional<MonotonicInstant> last_success_;
  FailureRun failures_;  // failed sends since the last success
};

// The reason of a failed send as a user reads it: the errno's name first, then the message,
// then what to do about it (the socket's group for EACCES, chronyd's refclock line when
// nothing listens).
std::string ChronyFailureText(const Error& error);

}  // namespace gpsclock
