// NTP shared-memory samples handed on to chronyd's SOCK reference clock: reads segment UNIT
// (key 0x4e545030 + UNIT, as ntpd's and chronyd's SHM drivers do, by its count before and
// after) every few milliseconds and sends each new sample, with its own two times, to SOCKET,
// so that chronyd sees what its SHM driver would have read. Each sample is also printed
// ("sample RECEIVED OFFSET", seconds). It ends at SIGTERM, saying how many it forwarded.
//   gpsclock_bench_shm_sock UNIT SOCKET
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "clock/chrony_sock.h"

namespace {

constexpr int kUsageError = 2;
constexpr key_t kNtpShmKey = 0x4e545030;  // "NTP0"
constexpr long kPollNs = 5'000'000;
constexpr int kCountedMode = 1;

// ntpd's struct shmTime, field for field.
struct ShmTime {
  int mode;
  volatile int count;
  time_t clock_sec;
  int clock_usec;
  time_t receive_sec;
  int receive_usec;
  int leap;
  int precision;
  int nsamples;
  volatile int valid;
  unsigned clock_nsec;
  unsigned receive_nsec;
  int dummy[8];
};

volatile std::sig_atomic_t g_stop = 0;
void OnStop(int) { g_stop = 1; }

// The nanoseconds of a time whose microseconds are also given: the finer field when it agrees
// with the coarser one (a writer that fills only the microseconds leaves it stale).
long Nanos(int usec, unsigned nsec) {
  return static_cast<long>(nsec) / 1000 == usec ? static_cast<long>(nsec) : usec * 1000L;
}

void Sleep(long ns) {
  timespec pause{0, ns};
  ::clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  char* end = nullptr;
  const long unit = argc == 3 ? std::strtol(argv[1], &end, 10) : -1;
  if (argc != 3 || end == argv[1] || *end != '\0' || unit < 0 || unit > 255) {
    std::fprintf(stderr, "usage: gpsclock_bench_shm_sock UNIT SOCKET\n");
    return kUsageError;
  }
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  ::sigaction(SIGTERM, &stop, nullptr);
  ::sigaction(SIGINT, &stop, nullptr);

  // The writer makes the segment: wait for it.
  int id = -1;
  while (!g_stop &&
         (id = ::shmget(kNtpShmKey + static_cast<key_t>(unit), sizeof(ShmTime), 0)) < 0) {
    Sleep(kPollNs);
  }
  if (g_stop) return 0;
  const auto* segment = static_cast<const ShmTime*>(::shmat(id, nullptr, SHM_RDONLY));
  if (segment == reinterpret_cast<const ShmTime*>(-1)) {
    std::perror("shmat");
    return 1;
  }

  gpsclock::ChronySockSender sender(argv[2]);
  unsigned long long forwarded = 0, failed = 0;
  bool seen = false;
  int last_count = 0;
  while (!g_stop) {
    Sleep(kPollNs);
    const int before = segment->count;
    std::atomic_thread_fence(std::memory_order_acquire);
    const ShmTime copy = *const_cast<const ShmTime*>(segment);
    std::atomic_thread_fence(std::memory_order_acquire);
    const int after = segment->count;
    if (!copy.valid || (copy.mode == kCountedMode && before != after)) continue;
    if (seen && after == last_count) continue;
    const bool first = !seen;
    seen = true;
    last_count = after;
    // A sample already there at start is older than this run.
    if (first) continue;
    // The segment holds timespec fields: instants from here on.
    const auto fix = gpsclock::FromTimespec<gpsclock::RealtimeClock>(
        {copy.clock_sec, Nanos(copy.clock_usec, copy.clock_nsec)});
    const auto received = gpsclock::FromTimespec<gpsclock::RealtimeClock>(
        {copy.receive_sec, Nanos(copy.receive_usec, copy.receive_nsec)});
    const gpsclock::ChronySockSample sample =
        gpsclock::MakeChronySockSample(fix, gpsclock::Duration::zero(), received);
    if (sender.Send(sample)) {
      ++forwarded;
    } else {
      ++failed;
    }
    std::printf("sample %lld.%06ld %+.9f\n", static_cast<long long>(sample.tv.tv_sec),
                static_cast<long>(sample.tv.tv_usec), sample.offset);
    std::fflush(stdout);
  }
  std::printf("forwarded %llu samples, %llu failed\n", forwarded, failed);
  return 0;
}
