/*
 * Holds unread text by moving a start index past consumed bytes, and shifts storage only when an
 * append would outgrow it.
 */
#include "receive/rx_buffer.h"

#include <algorithm>

namespace gpsclock {

RxBuffer::RxBuffer() { text_.reserve(kCapacity); }

void RxBuffer::Append(std::string_view chunk) {
  if (chunk.size() >= kMaxSize) {
    // Everything held now would be dropped anyway: keep only the newest kMaxSize of the chunk.
    front_offset_ += size() + (chunk.size() - kMaxSize);
    text_.assign(chunk.substr(chunk.size() - kMaxSize));
    start_ = 0;
    return;
  }
  const std::size_t grown = size() + chunk.size();
  if (grown > kMaxSize) RemoveFront(grown - kMaxSize);
  // The live text and the chunk now total at most kMaxSize, so compacting makes room without
  // reallocating.
  if (text_.size() + chunk.size() > kCapacity) Compact();
  text_.append(chunk);
}

void RxBuffer::RemoveFront(std::size_t count) {
  count = std::min(count, size());
  start_ += count;
  front_offset_ += count;
  // Once all text is consumed, resetting the index reclaims the dead prefix without moving a byte.
  if (start_ == text_.size()) {
    text_.clear();
    start_ = 0;
  }
}

std::string_view RxBuffer::View() const { return std::string_view(text_).substr(start_); }

std::size_t RxBuffer::size() const { return text_.size() - start_; }

void RxBuffer::Compact() {
  text_.erase(0, start_);
  start_ = 0;
}

}  // namespace gpsclock
