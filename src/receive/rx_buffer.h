// RxBuffer: text received and not yet consumed, in arrival order, one char per byte.
// Only the receive cycle appends to it and removes from its front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gpsclock {

class RxBuffer {
 public:
  // A stream that never completes a sentence (lower-case tags, LF-only line ends, other
  // talkers) would otherwise grow without end; the oldest text goes first. 64 kB holds
  // over a minute of a 9600-baud stream.
  static constexpr std::size_t kMaxSize = 65536;

  RxBuffer();

  // Appends `chunk`; when the text grows beyond kMaxSize the oldest characters are dropped
  // so that kMaxSize remain.
  void Append(std::string_view chunk);
  // Removes the first `count` characters (all of them when `count` is larger).
  void RemoveFront(std::size_t count);

  std::string_view View() const;
  std::size_t size() const;
  bool empty() const { return size() == 0; }

  // How many characters have ever left the front, by removal or by the bound. Position p of
  // View() is position FrontOffset() + p of the whole received stream, which lets a reader
  // remember how far it has searched across removals.
  std::uint64_t FrontOffset() const { return front_offset_; }

 private:
  // The live text is text_[start_, end). Removal only moves start_; the dead prefix is
  // compacted away when an append would otherwise outgrow the reserved storage, so storage
  // stays at kCapacity and each character is moved at most once.
  static constexpr std::size_t kCapacity = 2 * kMaxSize;

  void Compact();

  std::string text_;
  std::size_t start_ = 0;
  std::uint64_t front_offset_ = 0;
};

}  // namespace gpsclock
