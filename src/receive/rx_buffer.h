// RxBuffer: text received and not yet consumed, in arrival order, one char per byte.
// Only the receive cycle appends to it and removes from its front.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gpsclock {

class RxBuffer {
 public:
  // A stream that never completes a sentence (lower-case tags, LF-only line ends, other
  // talkers) would otherwise grow without end; the oldest text goes first. 64 kB holds
  // over a minute of a 9600-baud stream.
  static constexpr std::size_t kMaxSize = 65536;

  void Append(std::string_view chunk);
  // Position (0-based) of the first `tag` at or after `from`, or npos.
  std::size_t Find(std::string_view tag, std::size_t from = 0) const;
  // Removes the first `count` characters.
  void RemoveFront(std::size_t count);

  std::string_view View() const;
  std::size_t size() const;
  bool empty() const { return size() == 0; }

 private:
  // (Representation is the implementation's: see rx_buffer.cpp.)
  std::string text_;
  std::size_t start_ = 0;  // consumed prefix not yet compacted away
};

}  // namespace gpsclock
