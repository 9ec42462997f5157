// The real setter refuses a date too far from the build date before it reaches the system:
// the reason is the date's, not the system's EPERM. It runs only in a child that has
// provably lost the right to set the clock, so a fault here cannot move this machine's clock.
#include <gtest/gtest.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "clock/system_clock.h"

namespace gpsclock {
namespace {

// Exit statuses of the child.
constexpr int kChildOk = 0;
constexpr int kChildRightStillHeld = 70;  // never called the setter
constexpr int kChildDropFailed = 71;      // never called the setter
constexpr int kChildWrongAnswer = 72;

// CAP_SYS_TIME in any set, by the system call, the bounding and ambient queries, and the
// kernel's own account in /proc. A failed read counts as held.
bool ClockRightHeld() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (capget(&header, data) != 0) return true;
  const unsigned word = CAP_SYS_TIME / 32;
  const std::uint32_t bit = 1u << (CAP_SYS_TIME % 32);
  if ((data[word].effective & bit) != 0 || (data[word].permitted & bit) != 0 ||
      (data[word].inheritable & bit) != 0 || ::prctl(PR_CAPBSET_READ, CAP_SYS_TIME, 0, 0, 0) != 0 ||
      ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, CAP_SYS_TIME, 0, 0) > 0) {
    return true;
  }
  std::ifstream status("/proc/self/status");
  if (!status) return true;
  for (std::string line; std::getline(status, line);) {
    for (const char* key : {"CapInh:", "CapPrm:", "CapEff:", "CapBnd:", "CapAmb:"}) {
      if (line.rfind(key, 0) == 0 &&
          ((std::stoull(line.substr(std::strlen(key)), nullptr, 16) >> CAP_SYS_TIME) & 1u) != 0) {
        return true;
      }
    }
  }
  return false;
}

// Drops CAP_SYS_TIME from the bounding set (needs CAP_SETPCAP, still held here), then from
// the permitted, effective, inheritable and ambient sets.
bool DropClockRight() {
  if (::prctl(PR_CAPBSET_READ, CAP_SYS_TIME, 0, 0, 0) == 1 &&
      ::prctl(PR_CAPBSET_DROP, CAP_SYS_TIME, 0, 0, 0) != 0) {
    return false;
  }
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  cap_t caps = cap_get_proc();
  if (caps == nullptr) return false;
  const cap_value_t right[] = {CAP_SYS_TIME};
  const bool ok = cap_set_flag(caps, CAP_EFFECTIVE, 1, right, CAP_CLEAR) == 0 &&
                  cap_set_flag(caps, CAP_PERMITTED, 1, right, CAP_CLEAR) == 0 &&
                  cap_set_flag(caps, CAP_INHERITABLE, 1, right, CAP_CLEAR) == 0 &&
                  cap_set_proc(caps) == 0;
  cap_free(caps);
  return ok;
}

SystemTime Utc(int y, int mo, int d, int h, int mi, int s) {
  SystemTime t;
  t.wYear = static_cast<std::uint16_t>(y);
  t.wMonth = static_cast<std::uint16_t>(mo);
  t.wDay = static_cast<std::uint16_t>(d);
  t.wHour = static_cast<std::uint16_t>(h);
  t.wMinute = static_cast<std::uint16_t>(mi);
  t.wSecond = static_cast<std::uint16_t>(s);
  return t;
}

int RefusesImplausibleDates() {
  const CivilDate build = BuildDate();
  const SystemTime rows[] = {
      Utc(2080, 1, 1, 10, 15, 42),             // '80', a receiver without its almanac
      Utc(build.year - 20, 5, 8, 10, 15, 42),  // 1024 weeks back: the week-number rollover
      Utc(build.year - 11, build.month, 1, 0, 0, 0),
      Utc(build.year + 21, build.month, 1, 0, 0, 0),
  };
  int status = kChildOk;
  for (const SystemTime& t : rows) {
    const SetOutcome outcome = RealSystemClock().SetSystemTime(t);
    if (outcome.set || outcome.reason.find("implausible") == std::string::npos ||
        outcome.reason.find(SystemTimeText(t)) == std::string::npos) {
      std::fprintf(stderr, "%s: set=%d reason='%s'\n", SystemTimeText(t).c_str(), outcome.set,
                   outcome.reason.c_str());
      status = kChildWrongAnswer;
    }
  }
  return status;
}

TEST(RealSetterPlausibilityTest, ADoubtfulDateIsRefusedBeforeTheSystemCall) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0) << "fork failed";
  if (pid == 0) {
    if (!DropClockRight()) ::_exit(kChildDropFailed);
    if (ClockRightHeld()) ::_exit(kChildRightStillHeld);
    ::_exit(RefusesImplausibleDates());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by a signal";
  switch (WEXITSTATUS(status)) {
    case kChildOk:
      break;
    case kChildRightStillHeld:
      FAIL() << "the child still held CAP_SYS_TIME after dropping it; the setter was not called";
    case kChildDropFailed:
      FAIL() << "the child could not drop CAP_SYS_TIME; the setter was not called";
    case kChildWrongAnswer:
      FAIL() << "the setter did not refuse a doubtful date by itself (see the child's stderr)";
    default:
      FAIL() << "child exit status " << WEXITSTATUS(status);
  }
}

}  // namespace
}  // namespace gpsclock
