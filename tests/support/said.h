// Test support: what the tool said on standard error, read from its one sink instead of the
// process's standard error. StartCapturingSaid() sends the lines here; TakeCapturedSaid()
// gives them, whole with their prefix and line ends, and sends them to standard error again.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "common/say.h"

namespace gpsclock::testing {

inline std::string& CapturedSaid() {
  static std::string said;
  return said;
}

inline void StartCapturingSaid() {
  CapturedSaid().clear();
  SetSaySink([](std::string_view text) { CapturedSaid().append(text); });
}

inline std::string TakeCapturedSaid() {
  SetSaySink({});
  return std::exchange(CapturedSaid(), {});
}

}  // namespace gpsclock::testing
