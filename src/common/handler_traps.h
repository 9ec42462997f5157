// The window's handlers run on the event loop, which an exception must never cross: it
// would end the program. Each handler runs inside a named trap; the first failure at a
// trap goes to standard error, later ones there are counted and told when the window goes.
#pragma once

#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <utility>

namespace gpsclock {

class HandlerTraps {
 public:
  HandlerTraps() = default;
  HandlerTraps(const HandlerTraps&) = delete;
  HandlerTraps& operator=(const HandlerTraps&) = delete;
  ~HandlerTraps() {
    for (const auto& [trap, count] : failures_) {
      if (count > 1) std::fprintf(stderr, "gpsclock: %s failed %ld times\n", trap.c_str(), count);
    }
  }

  template <typename Handler>
  void Run(const char* trap, Handler&& handler) noexcept {
    try {
      std::forward<Handler>(handler)();
    } catch (const std::exception& e) {
      Failed(trap, e.what());
    } catch (...) {
      Failed(trap, "an exception of unknown type");
    }
  }

  // How often the trap has caught a failure.
  long Failures(const std::string& trap) const {
    const auto found = failures_.find(trap);
    return found == failures_.end() ? 0 : found->second;
  }

 private:
  void Failed(const char* trap, const char* what) noexcept {
    try {
      if (failures_[trap]++ == 0) {
        std::fprintf(stderr, "gpsclock: %s failed: %s (further failures there are counted)\n", trap,
                     what);
      }
    } catch (...) {
      // Out of memory for the count: the line above is all that can be said.
    }
  }

  std::map<std::string, long> failures_;
};

}  // namespace gpsclock
