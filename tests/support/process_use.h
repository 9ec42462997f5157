// Test and bench support: what this process uses, read from the kernel. Plain C++.
#pragma once

#include <sys/resource.h>
#include <sys/time.h>

namespace gpsclock::testing {

// Processor time (user + system) this process has used, in seconds.
inline double CpuSeconds() {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  auto secs = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
  };
  return secs(use.ru_utime) + secs(use.ru_stime);
}

}  // namespace gpsclock::testing
