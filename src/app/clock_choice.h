// Which system clock the window sets: the one that refuses every change for --dry-run, else
// the setter program (the installed one, or --setter's). One place, so a test can hold the
// choice to the options. Needs the application object.
#pragma once

#include <memory>

#include "app/app_options.h"
#include "clock/local_clock.h"
#include "clock/system_clock.h"

namespace gpsclock {

// The dry run reads the time it checks from `local_clock`.
std::unique_ptr<SystemClock> MakeSystemClock(const AppOptions& options,
                                             const LocalClock& local_clock);

}  // namespace gpsclock
