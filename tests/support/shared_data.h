// Test support: the folder of real receiver logs, read in place and never copied: the
// environment's GPSCLOCK_SHARED_DATA when set, else the one beside the source tree.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace gpsclock::testing {

inline std::filesystem::path SharedDataDir() {
  if (const char* dir = std::getenv("GPSCLOCK_SHARED_DATA"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  return GPSCLOCK_SHARED_DATA;
}

}  // namespace gpsclock::testing
