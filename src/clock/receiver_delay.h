// The receiver delay RitardoMs: the time from the top of the second a fix names (a receiver
// of several fixes a second: from its fix's epoch) to the first byte of the burst of
// sentences that carries it, the same whatever the sentence order, the line speed or the
// link. It is subtracted from every measured offset and added to every
// clock target, whichever back end carried the sentence. A value stored before it had this
// meaning (it ran to the RMC's CR LF) lacks the key RitardoRiferimento: it is kept, marked
// as not yet learnt, and used by nothing until the learning measures it again.
#pragma once

#include <string_view>

#include "common/error.h"

namespace gpsclock {

inline constexpr const char* kReceiverDelayKey = "RitardoMs";
// The text of RitardoRiferimento that says RitardoMs counts to the burst's first byte.
inline constexpr const char* kReceiverDelayReferenceText = "inizio raffica";
inline constexpr int kDefaultReceiverDelayMs = 0;
// No receiver sends its RMC before the second it names by more than a second, nor more
// than two seconds after it; a stored value outside is a typing error.
inline constexpr int kMinReceiverDelayMs = -1000;
inline constexpr int kMaxReceiverDelayMs = 2000;

// The stored text as whole milliseconds: an optional sign and digits, blanks around them,
// within kMinReceiverDelayMs..kMaxReceiverDelayMs; Errc::kBadValue for anything else.
Result<int> ReadReceiverDelayMs(std::string_view stored);

}  // namespace gpsclock
