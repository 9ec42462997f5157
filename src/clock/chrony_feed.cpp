#include "clock/chrony_feed.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "clock/local_clock.h"
#include "common/say.h"

namespace gpsclock {
std::string ChronyFailureText(const Error& error) {
  const int err = error.SystemErrno();
  std::string text = error.message;
  // "EACCES: ...": the name is what a user searches for.
  if (const char* name = err != 0 ? ::strerrorname_np(err) : nullptr; name != nullptr) {
    text = std::string(name) + ": " + text;
  }
  switch (err) {
    case EACCES:
    case EPERM:
      text +=
          " (chronyd makes its socket root's, mode 755, at every start: give it to the group "
          "gpsclock with group write, see the README)";
      break;
    case ENOENT:
    case ECONNREFUSED:
      text += " (is chronyd running, with a \"refclock SOCK\" line for this path in chrony.conf?)";
      break;
    default:
      break;
  }
  return text;
}

ChronyFeed::ChronyFeed(std::string socket_path) : sender_(std::move(socket_path)) {}

bool ChronyFeed::Offer(const Measure& measure, Duration receiver_delay,
                       MonotonicInstant monotonic_now) {
  // A sentence that waited in the buffer was sampled late; one without its own date, status
  // or time names no instant to rely on.
  if (!measure.usable || !measure.fresh) return false;
  ChronySockSample sample = MakeChronySockSample(measure.utc, receiver_delay, measure.realtime);
  sample.pulse = measure.pulse ? 1 : 0;
  const Status sent = sender_.Send(sample);
  if (!sent) {
    ReportFailure(sent.error());
    return false;
  }
  ++sent_;
  last_success_ = monotonic_now;
  EndFailureRun();
  return true;
}

bool ChronyFeed::InUse(MonotonicInstant monotonic_now) const {
  if (!last_success_) return false;
  // A moment before the send (a sample back-dated by the bytes after its sentence) counts
  // as in use too.
  return monotonic_now - *last_success_ < kInUse;
}

std::string ChronyFeed::Summary() const {
  std::string text = "chronyd (" + SocketPath() + "): " + std::to_string(sent_) +
                     (sent_ == 1 ? " sample sent" : " samples sent");
  if (failed_ > 0) text += ", " + std::to_string(failed_) + " failed";
  text += last_error_ ? "\nlast error: " + ChronyFailureText(*last_error_) : "\nno error";
  return text;
}

void ChronyFeed::ReportFailure(const Error& error) {
  ++failed_;
  last_error_ = error;
  // One line per run of failures, not one per fix; the tool tip keeps the latest reason.
  if (!failures_.Failed().first) return;
  Say("no sample reaches chronyd: " + ChronyFailureText(error) +
      "; the window's own automatic updates resume " +
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kInUse).count()) +
      " s after chronyd's last sample");
}

void ChronyFeed::EndFailureRun() {
  if (const std::uint64_t failed = failures_.End(); failed > 0) {
    Say("chronyd takes samples again, after " + std::to_string(failed) +
        (failed == 1 ? " failed send" : " failed sends"));
  }
}

}  // namespace gpsclock
