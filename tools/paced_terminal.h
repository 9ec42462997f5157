// The simulator's pseudo-terminal, paced: what it writes reaches the reader as a chosen kind of
// port hands over the bytes of a line at a chosen speed (LinePacer), each group at its moment
// on this machine's clock; bytes no one reads are dropped, as on a port no one has open.
// Plain POSIX.
#pragma once

#include <csignal>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/line_pacing.h"

namespace gpsclock {

// CLOCK_REALTIME: the simulator keeps the receiver's time in step with this machine's clock.
// A program of its own, without the window's LocalClock, it reads the kernel's clock here.
RealtimeInstant RealtimeNow();

// Sleeps until this machine's clock reads `at`; false when `stop` was set (by a signal).
bool SleepUntil(RealtimeInstant at, const volatile std::sig_atomic_t& stop);

// The master this program writes, and a slave it keeps open itself so that writes neither
// fail nor block while no reader has the port open. Every wait ends early when `stop` is set.
class PacedTerminal {
 public:
  explicit PacedTerminal(const volatile std::sig_atomic_t& stop);
  ~PacedTerminal();
  PacedTerminal(const PacedTerminal&) = delete;
  PacedTerminal& operator=(const PacedTerminal&) = delete;

  // The reason, or empty once the terminal is made.
  std::string Make();

  const std::string& Device() const { return device_; }

  // The line speed and the port's way of handing its bytes over; what counts as stale is a
  // quarter second of the line.
  void SetLine(int baud, Pacing pacing);

  Duration ByteTime() const { return pacer_.ByteTime(); }

  // Drops what waits for a reader when it is more than a quarter second of the line: no one
  // is reading, and a reader who opens later starts with the present.
  void DropStale();

  // Hands over what the port still holds, then gives a reader a moment to take the last
  // bytes: closing the master hangs the line up, and a hung-up terminal drops what still
  // waits.
  void Drain();

  // Sends `bytes` on the line with the first arriving at `first_at` (or once the line is
  // free) and each next one a byte-time later, each group the port makes written at its
  // moment. The time after the last byte, or nothing when a stop signal came.
  std::optional<RealtimeInstant> SendPaced(std::string_view bytes, RealtimeInstant first_at);

  // SendPaced for each line of `text` in turn (each ending with its LF), dropping stale bytes
  // before each; the time after the last byte, or nothing when a stop signal came.
  std::optional<RealtimeInstant> SendLines(std::string_view text, RealtimeInstant first_at);

  // Sleeps until `at`, meanwhile writing what the port lets go by then with no further byte
  // on the line (the rest of a FIFO, a last frame); false when a stop signal came. `at` the
  // largest instant: writes what is left and returns at once.
  bool WaitUntil(RealtimeInstant at);

 private:
  bool HandOver(const std::vector<Handover>& groups);
  // Never blocks: what the terminal cannot take now is dropped, as on a line no one reads.
  void Write(std::string_view bytes);
  std::string Fail(const char* call);

  const volatile std::sig_atomic_t& stop_;
  int master_ = -1;
  int slave_ = -1;
  std::string device_;
  LinePacer pacer_;
  int stale_bytes_;
};

}  // namespace gpsclock
