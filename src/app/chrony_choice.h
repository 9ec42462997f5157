// Whether the window feeds chronyd, and `gpsclock --chrony-sock PATH`, which stores the socket
// for the next start. One place, so a test can hold the choice to --dry-run.
#pragma once

#include <memory>
#include <string>

#include "app/app_options.h"
#include "clock/chrony_feed.h"
#include "common/error.h"
#include "settings/settings_store.h"

namespace gpsclock {

// A feed to the socket stored as ChronySock, or nullptr when none is stored or for --dry-run,
// which never sends: a demo must never steer a running chronyd.
std::unique_ptr<ChronyFeed> MakeChronyFeed(const AppOptions& options, const SettingsStore& store);

// Stores `path` as ChronySock (an empty one clears it); why not, when the store could not be
// written.
Status StoreChronySocket(const std::string& path, SettingsStore& store);

}  // namespace gpsclock
