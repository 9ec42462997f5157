/*
 * Parses the stored delay strictly: blanks are trimmed, one leading plus is taken off, and the
 * rest must be a whole number within the range. Each failure returns an error that quotes the key
 * and the text or value.
 */
#include "clock/receiver_delay.h"

#include <charconv>
#include <string>

namespace gpsclock {

Result<int> ReadReceiverDelayMs(std::string_view stored) {
  const std::size_t begin = stored.find_first_not_of(" \t");
  const std::size_t end = stored.find_last_not_of(" \t");
  const std::string_view text =
      begin == std::string_view::npos ? std::string_view() : stored.substr(begin, end - begin + 1);
  // from_chars reads a '-' but no '+'.
  std::string_view number = text;
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  int value = 0;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Without this check "+-5" would lose its plus and be read as -5.
  const bool sign_twice = number != text && !number.empty() && number.front() == '-';
  // The ptr test rejects trailing text such as "12ms" or "1.5", and ec reports a number too large
  // for an int.
  if (number.empty() || sign_twice || ec != std::errc() || ptr != number.data() + number.size()) {
    return Error::Of(Errc::kBadValue, std::string(kReceiverDelayKey) + " '" + std::string(stored) +
                                          "' is no whole number of milliseconds");
  }
  if (value < kMinReceiverDelayMs || value > kMaxReceiverDelayMs) {
    return Error::Of(Errc::kBadValue, std::string(kReceiverDelayKey) + " " + std::to_string(value) +
                                          " ms lies outside " +
                                          std::to_string(kMinReceiverDelayMs) + ".." +
                                          std::to_string(kMaxReceiverDelayMs));
  }
  return value;
}

}  // namespace gpsclock
