// Test support for the clock setter: run a program with exactly the arguments, environment
// and standard input a test gives, optionally after the child has provably lost the right to
// set the clock.
#pragma once

#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace gpsclock::testing {

struct ProgramResult {
  int exit_status = -1;  // -1: ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

inline std::string DrainFd(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// Runs `path` with `args` (after argv[0]) and exactly `env`, feeding `input` on standard input
// then closing it. `in_child` runs in the child before exec; it may _exit to refuse.
inline ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                                const std::vector<std::string>& env = {},
                                const std::string& input = {},
                                const std::function<void()>& in_child = {}) {
  ProgramResult result;
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return result;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return result;
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    if (in_child) in_child();
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    ::execve(path.c_str(), argv.data(), envp.data());
    std::perror("execve");
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (!input.empty()) {
    [[maybe_unused]] const ssize_t n = ::write(in[1], input.data(), input.size());
  }
  ::close(in[1]);
  // Small answers: reading one pipe to its end before the other cannot block the child.
  result.out = DrainFd(out[0]);
  result.err = DrainFd(err[0]);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

// Whether CAP_SYS_TIME (bit 25) is in any of the five sets the kernel reports in
// /proc/self/status. A file that cannot be read, or a set missing from it, counts as held.
inline bool ClockRightInProcStatus() {
  std::ifstream status("/proc/self/status");
  std::string line;
  int sets_seen = 0;
  bool held = false;
  while (std::getline(status, line)) {
    for (const char* key : {"CapInh:", "CapPrm:", "CapEff:", "CapBnd:", "CapAmb:"}) {
      if (line.rfind(key, 0) == 0) {
        ++sets_seen;
        const unsigned long long mask = std::stoull(line.substr(std::strlen(key)), nullptr, 16);
        held = held || ((mask >> CAP_SYS_TIME) & 1u) != 0;
      }
    }
  }
  return held || sets_seen != 5;
}

// In a forked child before exec: drops CAP_SYS_TIME from the bounding set, clears the
// ambient set and the effective, permitted and inheritable sets, then reads /proc back. The
// child aborts rather than exec while the right is anywhere.
inline void DropClockRightOrAbort() {
  if (::prctl(PR_CAPBSET_READ, CAP_SYS_TIME, 0, 0, 0) == 1 &&
      ::prctl(PR_CAPBSET_DROP, CAP_SYS_TIME, 0, 0, 0) != 0) {
    std::perror("PR_CAPBSET_DROP");
    std::abort();
  }
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  cap_t caps = cap_get_proc();
  if (caps == nullptr) std::abort();
  const cap_value_t right[] = {CAP_SYS_TIME};
  const bool ok = cap_set_flag(caps, CAP_EFFECTIVE, 1, right, CAP_CLEAR) == 0 &&
                  cap_set_flag(caps, CAP_PERMITTED, 1, right, CAP_CLEAR) == 0 &&
                  cap_set_flag(caps, CAP_INHERITABLE, 1, right, CAP_CLEAR) == 0 &&
                  cap_set_proc(caps) == 0;
  cap_free(caps);
  if (!ok) {
    std::perror("cap_set_proc");
    std::abort();
  }
  if (ClockRightInProcStatus()) {
    std::fprintf(stderr, "CAP_SYS_TIME still held after the drop: not starting the setter\n");
    std::abort();
  }
}

inline std::int64_t NowNanos(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace gpsclock::testing
