// The receive cycle: the one operation both serial back ends run for each chunk of newly
// received text. It appends the chunk to RxBuffer, takes the PC clock sample, cuts at most
// one "$GPRMC" sentence out and has it decoded, hands a valid fix to the clock check and
// the display, then removes at most one "$GPGGA", "$GPGSA" and "$GPGSV" sentence.
#pragma once

#include <string_view>

#include "clock/local_clock.h"
#include "nmea/rmc.h"
#include "receive/rx_buffer.h"

namespace gpsclock {


// What the cycle calls beyond decoding: the window (or a test's plain struct) implements it.
class CycleHooks {
 public:
  virtual ~CycleHooks() = default;
  // false: the check failed (an unreadable GpsTime, a failed clock update); the rest of
  // the cycle is abandoned.
  virtual bool ClockCheck(const ClockSample& sample) = 0;
  // Read at the moment the cycle needs it.
  virtual bool CVisualizza() const = 0;
  virtual void RefreshDisplay() = 0;
};

// Hooks that do nothing, for tools that only decode.
class NoHooks : public CycleHooks {
 public:
  bool ClockCheck(const ClockSample&) override { return true; }
  bool CVisualizza() const override { return false; }
  void RefreshDisplay() override {}
};

// What one cycle did, for tools and tests; the window ignores it.
struct CycleReport {
  bool took_rmc = false;  // a "$GPRMC" sentence was cut out (accepted or rejected)
};

class Receiver {
 public:
  Receiver(RmcFix& fix, const LocalClock& local_clock, CycleHooks& hooks);

  CycleReport ReceiveCycle(std::string_view chunk);

  const RxBuffer& Buffer() const { return rx_; }
  const RmcFix& Fix() const { return fix_; }

 private:
  RxBuffer rx_;
  RmcFix& fix_;
  const LocalClock& local_clock_;
  CycleHooks& hooks_;
};

}  // namespace gpsclock
