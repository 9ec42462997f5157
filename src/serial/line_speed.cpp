#include "serial/line_speed.h"

#include <charconv>
#include <string>

#include "common/say.h"

namespace gpsclock {

std::optional<int> ParseLineSpeed(std::string_view text) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars accepts leading zeros and stops at the first character that is no digit, so "09600"
  // and "9600x" are turned away here.
  if (ec != std::errc() || ptr != end || text.empty() || text.front() == '0') return std::nullopt;
  for (int speed : kLineSpeeds) {
    if (speed == value) return value;
  }
  return std::nullopt;
}

int LineSpeedOrDefault(std::string_view text) {
  if (std::optional<int> speed = ParseLineSpeed(text)) return *speed;
  Say("TSpeed \"" + std::string(text) +
      "\" is no line speed (4800, 9600, 19200, 38400, 57600 or 115200): using " +
      std::to_string(kDefaultLineSpeed));
  return kDefaultLineSpeed;
}

std::optional<speed_t> TermiosSpeed(int line_speed) {
  switch (line_speed) {
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return std::nullopt;
  }
}

}  // namespace gpsclock
