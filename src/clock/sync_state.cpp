/*
 * Reads the kernel's clock state and judges whether it counts as synchronised.
 */
#include "clock/sync_state.h"

#include <sys/timex.h>

#include <cerrno>

namespace gpsclock {

bool IsSynchronised(const SyncReading& reading) {
  return reading.state != TIME_ERROR && (reading.status & STA_UNSYNC) == 0 &&
         reading.esterror_us >= 0 && reading.esterror_us <= kMaxSyncedEstErrorUs;
}

Result<SyncReading> KernelSyncState::Read() const {
  timex tx{};
  tx.modes = 0;
  const int state = ::ntp_adjtime(&tx);
  // Only a negative return is a failed call; TIME_ERROR is a valid state, left for IsSynchronised
  // to reject.
  if (state < 0) return Error::FromErrno(errno, "ntp_adjtime");
  return SyncReading{.state = state, .status = tx.status, .esterror_us = tx.esterror};
}

}  // namespace gpsclock
