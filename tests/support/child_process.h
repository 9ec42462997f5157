// Test support: runs a piece of a test in a forked child with a time limit, so that code
// which would block for ever (a FIFO opened without a reader) fails its test instead of
// hanging the suite.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <thread>

namespace gpsclock::testing {

struct ChildOutcome {
  bool finished = false;  // false: it ran past its limit and was killed
  int exit_status = -1;   // its exit status when it finished by exiting, else -1

  bool ExitedWith(int status) const { return finished && exit_status == status; }
};

inline std::ostream& operator<<(std::ostream& out, const ChildOutcome& c) {
  if (!c.finished) return out << "still running at its time limit (blocked?)";
  return out << "exit status " << c.exit_status;
}

// Forks, runs `body` in the child and exits with what it returns; waits at most `limit`
// for it, then kills it. The child must not return into the test framework.
template <typename Body>
ChildOutcome RunInChild(Body body, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) ::_exit(body());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (true) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 || std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ChildOutcome outcome;
  outcome.finished = true;
  outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

}  // namespace gpsclock::testing
