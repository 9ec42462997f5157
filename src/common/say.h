// The tool's one voice on standard error: every line it says there starts with the
// program's name, "gpsclock: " unless a tool names itself. A test takes the lines instead of
// standard error through SetSaySink. Beside it, FailureRun keeps "the first failure in
// full, then a count" for whoever fails often.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace gpsclock {

// The name the lines start with; gpsclock-sim and gpsclock-decode set their own once, at
// start.
void SetSayName(std::string_view program);

// Says the name, ": ", `line` and "\n", in one write. Never throws: a line that cannot be
// said is lost, never the caller's work.
void Say(std::string_view line) noexcept;

// Where the lines go instead of standard error while set, each whole with its prefix and
// line end; an empty sink sends them to standard error again.
using SaySink = std::function<void(std::string_view text)>;
void SetSaySink(SaySink sink);

// A run of failures of one kind: its first failure is said in full, the rest only counted,
// and whoever ends the run (a success, a close, the window going) says how many there were.
class FailureRun {
 public:
  struct Step {
    bool first = false;          // this failure began a run: say it in full
    std::uint64_t previous = 0;  // the failures of the run of another kind that it ended
  };

  // One failure of `kind`; one of another kind than the run's ends that run and begins a
  // new one.
  Step Failed(std::string_view kind = {});
  // Ends the run: the failures it counted, 0 when there was none.
  std::uint64_t End();
  std::uint64_t Failures() const { return failures_; }

 private:
  std::string kind_;
  std::uint64_t failures_ = 0;
};

}  // namespace gpsclock
