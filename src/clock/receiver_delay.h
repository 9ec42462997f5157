// The receiver delay RitardoMs: the time from the UTC instant an RMC names to the arrival
// of that sentence's CR LF. It is subtracted from every measured offset and added to every
// clock target, whichever back end carried the sentence.
#pragma once

#include <string_view>

#include "common/error.h"

namespace gpsclock {

inline constexpr const char* kReceiverDelayKey = "RitardoMs";
inline constexpr int kDefaultReceiverDelayMs = 0;
// No receiver sends its RMC before the second it names by more than a second, nor more
// than two seconds after it; a stored value outside is a typing error.
inline constexpr int kMinReceiverDelayMs = -1000;
inline constexpr int kMaxReceiverDelayMs = 2000;

// The stored text as whole milliseconds: an optional sign and digits, blanks around them,
// within kMinReceiverDelayMs..kMaxReceiverDelayMs; Errc::kBadValue for anything else.
Result<int> ReadReceiverDelayMs(std::string_view stored);

}  // namespace gpsclock
