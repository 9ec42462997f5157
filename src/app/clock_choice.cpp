#include "app/clock_choice.h"

namespace gpsclock {

std::unique_ptr<SystemClock> MakeSystemClock(const AppOptions& options) {
  if (options.dry_run) return std::make_unique<DryRunSystemClock>();
  return std::make_unique<RealSystemClock>();
}

}  // namespace gpsclock
