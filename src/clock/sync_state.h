// Whether another time service keeps the system clock synchronised, as the kernel reports
// it. Shields the rest of the tool from ntp_adjtime and its flags; tests use a fake source.
#pragma once

#include "common/error.h"

namespace gpsclock {

// The kernel's account of the system clock's discipline.
struct SyncReading {
  int state = 0;         // ntp_adjtime's return: TIME_OK ... TIME_ERROR
  int status = 0;        // the STA_* flags
  long esterror_us = 0;  // estimated error, microseconds
};

// A clock that some service steers reports an estimated error; one held within this is
// good enough to measure the receiver's delay against to the millisecond.
inline constexpr long kMaxSyncedEstErrorUs = 2000;

// Not TIME_ERROR, no STA_UNSYNC, and an estimated error of at most kMaxSyncedEstErrorUs.
// systemd-timesyncd reports an estimated error of 0 whatever its accuracy, and chronyd
// clears STA_UNSYNC only with its rtcsync directive, so this trusts what those report.
bool IsSynchronised(const SyncReading& reading);

class SyncStateSource {
 public:
  virtual ~SyncStateSource() = default;
  virtual Result<SyncReading> Read() const = 0;
};

// ntp_adjtime with no mode bits: a read that changes nothing and needs no right.
class KernelSyncState final : public SyncStateSource {
 public:
  Result<SyncReading> Read() const override;
};

}  // namespace gpsclock
