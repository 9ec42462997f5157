// The line speed the receiver's UART runs at, the text of the hidden TSpeed box: 9600 by
// default, and the faster rates receivers sold today use (u-blox M9 and F9 start at
// 38400; 10-25 fixes a second need 115200). Plain C++: the settings and the window read it
// as text, the direct back end turns it into a termios speed.
#pragma once

#include <termios.h>

#include <array>
#include <optional>
#include <string_view>

namespace gpsclock {

inline constexpr int kDefaultLineSpeed = 9600;
// A character on the line, 8N1: one start bit, 8 data bits, one stop bit.
inline constexpr int kBitsPerByte = 10;

// The bytes a second a line of `line_speed` bits a second carries at most.
constexpr double LineBytesPerSecond(int line_speed) {
  return static_cast<double>(line_speed) / kBitsPerByte;
}
inline constexpr std::array<int, 6> kLineSpeeds = {4800, 9600, 19200, 38400, 57600, 115200};

// One of kLineSpeeds, written as a plain decimal ("38400"); nothing for any other text.
std::optional<int> ParseLineSpeed(std::string_view text);

// ParseLineSpeed, or kDefaultLineSpeed with one line on standard error naming the text.
int LineSpeedOrDefault(std::string_view text);

// The termios speed of one of kLineSpeeds; nothing for any other number.
std::optional<speed_t> TermiosSpeed(int line_speed);

}  // namespace gpsclock
