// The window's handlers run on the event loop, which an exception must never cross: it
// would end the program. Each handler runs inside a named trap; the first failure at a
// trap goes to standard error, later ones there are counted and told when the window goes.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <utility>

#include "common/say.h"

namespace gpsclock {

class HandlerTraps {
 public:
  HandlerTraps() = default;
  HandlerTraps(const HandlerTraps&) = delete;
  HandlerTraps& operator=(const HandlerTraps&) = delete;
  ~HandlerTraps() {
    for (const auto& [trap, run] : failures_) {
      if (run.Failures() > 1) Say(trap + " failed " + std::to_string(run.Failures()) + " times");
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
  std::uint64_t Failures(const std::string& trap) const {
    const auto found = failures_.find(trap);
    return found == failures_.end() ? 0 : found->second.Failures();
  }

 private:
  void Failed(const char* trap, const char* what) noexcept {
    try {
      if (failures_[trap].Failed().first) {
        Say(std::string(trap) + " failed: " + what + " (further failures there are counted)");
      }
    } catch (...) {
      // Out of memory for the count: the line above is all that can be said.
    }
  }

  std::map<std::string, FailureRun> failures_;
};

}  // namespace gpsclock
