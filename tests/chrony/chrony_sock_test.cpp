// chronyd's SOCK sample: its layout and offset, and the sender against sockets the test binds
// itself, for each way a send can fail.
#include "clock/chrony_sock.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>

#include "support/instants.h"
#include "support/test_env.h"

namespace gpsclock {
namespace {

using testing::ScopedTempDir;

TEST(ChronySockSampleTest, LayoutIsChronysStructSockSample) {
  EXPECT_EQ(sizeof(ChronySockSample), 40u);
  EXPECT_EQ(offsetof(ChronySockSample, tv), 0u);
  EXPECT_EQ(offsetof(ChronySockSample, offset), 16u);
  EXPECT_EQ(offsetof(ChronySockSample, pulse), 24u);
  EXPECT_EQ(offsetof(ChronySockSample, leap), 28u);
  EXPECT_EQ(offsetof(ChronySockSample, magic), 36u);
  EXPECT_EQ(kChronySockMagic, 0x534f434b);
}

TEST(ChronySockSampleTest, OffsetIsFixPlusDelayMinusTvAsSent) {
  struct Row {
    const char* name;
    timespec fix;
    std::int64_t delay_ns;
    timespec system;
    double offset;
    long tv_usec;
  };
  const Row rows[] = {
      // The fix names 05:11:24.412; its sentence arrived 400 ms later, at a PC clock 3 s slow.
      {"3 s slow, 400 ms delay",
       {1797916284, 412'000'000},
       400'000'000,
       {1797916281, 812'000'000},
       3.0,
       812000},
      {"the PC ahead", {1797916284, 0}, 0, {1797916284, 250'000'000}, -0.25, 250000},
      // tv keeps microseconds; the offset is taken against tv as sent, not the reading.
      {"nanoseconds below tv's microsecond",
       {1797916284, 0},
       0,
       {1797916283, 999'999'999},
       0.000001,
       999999},
      {"a negative delay", {1797916284, 100'000'000}, -100'000'000, {1797916284, 0}, 0.0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ChronySockSample s =
        MakeChronySockSample(FromTimespec<RealtimeClock>(row.fix), Duration{row.delay_ns},
                             FromTimespec<RealtimeClock>(row.system));
    EXPECT_EQ(s.tv.tv_sec, row.system.tv_sec);
    EXPECT_EQ(s.tv.tv_usec, row.tv_usec);
    EXPECT_NEAR(s.offset, row.offset, 1e-12);
    EXPECT_EQ(s.pulse, 0);
    EXPECT_EQ(s.leap, 0);
    EXPECT_EQ(s.magic, kChronySockMagic);
  }
}

// A datagram socket bound at `path`, as chronyd binds its SOCK refclock.
int BindAt(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(ChronySockSenderTest, OneDatagramOfFortyBytesAsBuilt) {
  ScopedTempDir dir;
  const std::string path = (dir.path() / "gpsclock.sock").string();
  const int receiver = BindAt(path);
  ASSERT_GE(receiver, 0);
  ChronySockSender sender(path);
  const ChronySockSample sample =
      MakeChronySockSample(testing::RealAt(1797916284, 412'000'000), Duration{400'000'000},
                           testing::RealAt(1797916281, 812'345'678));
  for (int i = 0; i < 3; ++i) {
    const Status sent = sender.Send(sample);
    ASSERT_TRUE(sent.ok()) << sent.error().message;
    unsigned char buf[128];
    const ssize_t n = ::recv(receiver, buf, sizeof buf, MSG_DONTWAIT);
    ASSERT_EQ(n, 40);
    EXPECT_EQ(std::memcmp(buf, &sample, sizeof sample), 0);
  }
  ::close(receiver);
}

TEST(ChronySockSenderTest, FailuresComeBackAtOnceWithTheSystemsErrno) {
  ScopedTempDir dir;
  const ChronySockSample sample =
      MakeChronySockSample(testing::RealAt(1797916284), Duration{0}, testing::RealAt(1797916284));

  // No socket at that path: chronyd not configured, or the path mistyped.
  ChronySockSender missing((dir.path() / "none.sock").string());
  const Status no_socket = missing.Send(sample);
  ASSERT_FALSE(no_socket.ok());
  EXPECT_TRUE(no_socket.error().IsErrno(ENOENT)) << no_socket.error().message;
  EXPECT_NE(no_socket.error().message.find("none.sock"), std::string::npos);

  // A socket left behind by a chronyd that stopped.
  const std::string stale_path = (dir.path() / "stale.sock").string();
  ::close(BindAt(stale_path));
  const Status stale = ChronySockSender(stale_path).Send(sample);
  ASSERT_FALSE(stale.ok());
  EXPECT_TRUE(stale.error().IsErrno(ECONNREFUSED)) << stale.error().message;

  // A path longer than a socket address holds.
  const Status too_long = ChronySockSender("/" + std::string(200, 'x')).Send(sample);
  ASSERT_FALSE(too_long.ok());
  EXPECT_TRUE(too_long.error().IsErrno(ENAMETOOLONG));
}

// A chronyd that reads nothing fills the queue: the sender is refused, it never waits.
TEST(ChronySockSenderTest, AFullQueueIsRefusedNotWaitedFor) {
  ScopedTempDir dir;
  const std::string path = (dir.path() / "full.sock").string();
  const int receiver = BindAt(path);
  ASSERT_GE(receiver, 0);
  ChronySockSender sender(path);
  const ChronySockSample sample =
      MakeChronySockSample(testing::RealAt(1797916284), Duration{0}, testing::RealAt(1797916284));
  constexpr int kEnough = 100'000;  // far above any datagram queue's length
  Status last;
  int sent = 0;
  while (sent < kEnough && (last = sender.Send(sample)).ok()) ++sent;
  ASSERT_FALSE(last.ok()) << "the queue took " << sent << " datagrams";
  EXPECT_TRUE(last.error().IsErrno(EAGAIN)) << last.error().message;
  EXPECT_GT(sent, 0);
  ::close(receiver);
}

// chronyd makes its socket srwxr-xr-x root: another user's sender gets EACCES. Run in a child
// that has become an unprivileged user, since root is never refused.
TEST(ChronySockSenderTest, ASocketTheUserMayNotWriteGivesEacces) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  ScopedTempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string path = (dir.path() / "gpsclock.sock").string();
  const int receiver = BindAt(path);
  ASSERT_GE(receiver, 0);
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    constexpr uid_t kNobody = 65534;
    if (::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      ::_exit(100);
    }
    const Status s = ChronySockSender(path).Send(MakeChronySockSample(
        testing::RealAt(1797916284), Duration{0}, testing::RealAt(1797916284)));
    ::_exit(s.ok() ? 0 : s.error().SystemErrno());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), EACCES);
  ::close(receiver);
}

}  // namespace
}  // namespace gpsclock
