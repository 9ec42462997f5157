// gpsclock-setclock: the one program of the tool that may hold CAP_SYS_TIME (as a file
// capability, for the group gpsclock). It ignores its environment, takes one request from its
// command line and sets CLOCK_REALTIME. Built with GPSCLOCK_SETCLOCK_PRINT it is
// gpsclock-setclock-print, which answers what it would set and never calls the system.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "setclock/setclock.h"

namespace {

using gpsclock::FromTimespec;
using gpsclock::MonotonicClock;
using gpsclock::MonotonicInstant;
using gpsclock::RealtimeClock;
using gpsclock::RealtimeInstant;

// The setter is a program of its own, apart from the window's LocalClock: it reads the
// kernel's clocks here, at its edge.
timespec Read(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return t;
}

MonotonicInstant MonotonicNow() { return FromTimespec<MonotonicClock>(Read(CLOCK_MONOTONIC)); }
RealtimeInstant RealtimeNow() { return FromTimespec<RealtimeClock>(Read(CLOCK_REALTIME)); }

#ifndef GPSCLOCK_SETCLOCK_PRINT
int SetRealtime(RealtimeInstant utc) {
  const timespec t = gpsclock::ToTimespec(utc);
  return ::clock_settime(CLOCK_REALTIME, &t) == 0 ? 0 : errno;
}

void LogChange(const std::string& line) {
  ::openlog("gpsclock-setclock", LOG_PID, LOG_AUTHPRIV);
  ::syslog(LOG_NOTICE, "%s", line.c_str());
  ::closelog();
}
#endif

// Anything readable on standard input now; the setter never waits for more.
bool StdinHasInput() {
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  if (::poll(&fd, 1, 0) != 1 || (fd.revents & POLLIN) == 0) return false;
  char byte;
  const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
  if (flags >= 0) ::fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
  const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
  if (flags >= 0) ::fcntl(STDIN_FILENO, F_SETFL, flags);
  return n > 0;
}

// A caller that closed 0, 1 or 2 must not have them reused by a file opened here (syslog's
// socket, the user database).
void KeepStandardDescriptorsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int null = ::open("/dev/null", O_RDWR);
      if (null != fd) std::_Exit(gpsclock::setclock::kExitRefused);
    }
  }
}

[[maybe_unused]] std::string UserName(uid_t uid) {
  std::vector<char> buf(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
    return {};
  }
  return found->pw_name;
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing the caller sets may steer the setter: no variable is read (the locale stays "C",
  // the zone is never needed), and none is passed on.
  ::clearenv();
  KeepStandardDescriptorsOpen();

  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  gpsclock::setclock::Seams seams;
  seams.monotonic_now = MonotonicNow;
  seams.realtime_now = RealtimeNow;
  seams.stdin_has_input = StdinHasInput;
#ifndef GPSCLOCK_SETCLOCK_PRINT
  seams.set_realtime = SetRealtime;
  seams.log_change = LogChange;
  seams.caller_uid = ::getuid();
  seams.user_name = UserName;
#endif
  seams.build = gpsclock::setclock::BuildDate();

  const gpsclock::setclock::Outcome outcome = gpsclock::setclock::Run(args, seams);
  std::fputs(outcome.answer.c_str(), stdout);
  std::fputs(outcome.diagnostic.c_str(), stderr);
  if (std::fflush(stdout) != 0) return gpsclock::setclock::kExitRefused;
  return outcome.exit_status;
}
