// Test support: instants written as whole seconds and nanoseconds since their clock's origin,
// and offsets in milliseconds, as the rows' tables give them.
#pragma once

#include <cstdint>

#include "common/time.h"

namespace gpsclock::testing {

inline RealtimeInstant RealAt(std::int64_t seconds, std::int64_t nanos = 0) {
  return RealtimeInstant{std::chrono::seconds{seconds} + Duration{nanos}};
}
inline MonotonicInstant MonoAt(std::int64_t seconds, std::int64_t nanos = 0) {
  return MonotonicInstant{std::chrono::seconds{seconds} + Duration{nanos}};
}
// Milliseconds with a fraction, as the rows give offsets.
inline Duration Ms(double ms) { return FromSeconds(ms / 1000.0); }

}  // namespace gpsclock::testing
