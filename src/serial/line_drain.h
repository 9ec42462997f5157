// Gets a line without LF out of a canonical line (serial/line_rule.h). A canonical line
// holds a partial line where neither poll nor TIOCINQ sees it, and Linux keeps at most
// 4,095 bytes of it: once that many wait without LF, what follows is dropped. So the line
// is released before that can happen: ICANON goes off, which makes everything waiting
// readable and wakes the reader at the next byte, and comes back on once that has been
// read. Plain C++ on the descriptor: the serial control runs it from its timer and its read
// notifications.
#pragma once

#include <termios.h>

#include <cstdint>

namespace gpsclock {

// How long the serial control keeps its line canonical after the last read before it watches
// the line raw for the next burst: the time kWatchBytes characters take at `baud` (a longest
// sentence, 82 characters and CR LF, with some to spare: a line of a running burst comes
// sooner), at least kMinWatchIntervalMs (the quiet the burst clock needs). At any speed that
// is far short of the 4,095 bytes, so a stream without LF loses nothing.
inline constexpr int kWatchBytes = 100;
inline constexpr int kMinWatchIntervalMs = 20;
int RawWatchIntervalMs(int baud, int bits_per_character);

class LineDrain {
 public:
  // `fd` holds a canonical line, by `canonical` (MakeCanonicalLine), and stays open while
  // this lives.
  LineDrain(int fd, const termios& canonical);

  // Turns ICANON off: whatever waits, a partial line too, is readable. False when the
  // line refused (a lost line: its reads say so).
  bool Release();
  // Turns ICANON on again, and off at once when anything is readable then; true when the
  // line stayed canonical. Bytes still waiting as the line turns, unread or just come in,
  // are closed into a line of their own, and a canonical read drops a NUL that ends such
  // a line (it reads as end of file): raw again, they are read as they came. So after a
  // false, read what waits and call again.
  bool Settle();
  // True while canonical, i.e. no Release is pending a Settle.
  bool Canonical() const { return canonical_; }
  // How often Release turned the line raw, over this drain's life.
  std::uint64_t Releases() const { return releases_; }

 private:
  bool Turn(bool canonical);
  bool Readable() const;

  int fd_;
  termios line_;
  bool canonical_ = true;
  std::uint64_t releases_ = 0;
};

}  // namespace gpsclock
