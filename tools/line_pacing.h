// How a receiver's port hands the bytes of its line to a reader: the bytes arrive on the line
// one after another at the line speed, and the port passes them on in groups, each at the
// moment the port lets it go. Plain C++; the simulator writes each group to its terminal at
// its moment.
//
//   bytes8  groups of 8 bytes of each piece of text written, the last one shorter, each
//           handed over as its last byte arrives (the simulator's own pace);
//   uart14  a 16550 UART with its receive FIFO trigger at 14: every 14 bytes, whatever
//           sentences they belong to, as the 14th arrives; a partial group after the line
//           has been quiet for 4 character times (the character timeout);
//   usb     a USB-CDC receiver: once every 1 ms frame (frames on the whole milliseconds of
//           the clock) what arrived before the frame ended, at most 64 bytes; more waits for
//           the next frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/time.h"
#include "serial/line_speed.h"

namespace gpsclock {

enum class Pacing { kBytes8, kUart14, kUsb };

// "bytes8", "uart14" or "usb"; nothing for any other name.
std::optional<Pacing> PacingFromName(std::string_view name);

// One character time at `baud`.
constexpr Duration ByteTimeAt(int baud) { return Duration{kBitsPerByte * kNanosPerSecond / baud}; }

// One group: the bytes a reader can take at once, and the moment they are there.
struct Handover {
  RealtimeInstant at;  // on the clock the simulator paces by
  std::string bytes;
};

class LinePacer {
 public:
  // byte_time: one character time of the line (start bit, 8 data bits, stop bit).
  LinePacer(Pacing pacing, Duration byte_time);

  // Puts `bytes` on the line, the first complete at `first_at` and each next a character
  // time later; a first_at before the line is free is taken as the moment it is free.
  // Appends the groups this makes known to `out`, in order. Returns the moment the line is
  // free again: a character time after the last byte.
  RealtimeInstant Add(std::string_view bytes, RealtimeInstant first_at, std::vector<Handover>& out);

  // Appends the groups that fall due by `until` when no byte arrives before then.
  void Flush(RealtimeInstant until, std::vector<Handover>& out);

  Duration ByteTime() const { return byte_time_; }

 private:
  void AddUart(char c, RealtimeInstant at, std::vector<Handover>& out);
  void AddUsb(char c, RealtimeInstant at, std::vector<Handover>& out);
  // Hands over what waits, frame by frame, in the frames that end by `until`.
  void UsbFramesUntil(RealtimeInstant until, std::vector<Handover>& out);

  Pacing pacing_;
  Duration byte_time_;
  RealtimeInstant line_free_{};
  std::string waiting_;          // arrived, not yet handed over
  RealtimeInstant last_at_{};    // uart14: when the last byte in the FIFO arrived
  RealtimeInstant frame_end_{};  // usb: the end of the frame now collecting
};

}  // namespace gpsclock
