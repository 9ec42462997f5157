// The window holds no right: started from a binary that carries a file capability (a
// harmless stand-in, cap_net_bind_service), as an unprivileged user, it gives it up before
// its window is up. Nothing here ever gives anything CAP_SYS_TIME.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/capability.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/process_rights.h"
#include "support/no_clock_right.h"

namespace gpsclock {
namespace {

namespace fs = std::filesystem;
// Both ids are used twice: to hand the home folders over and to drop the child's identity, so the
// window can write its own settings.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Gathers output until the phrase shows up, the pipe ends or the time runs out, and returns
// whatever came. The caller can't tell these cases apart except by looking in the text.
std::string ReadSome(int fd, std::chrono::milliseconds wait, std::string_view until) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline && text.find(until) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // A quiet 100 ms or an interrupted poll just leads back to the deadline check, so the wait
    // overruns by about 100 ms at most.
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

TEST(RightsDropTest, AWindowStartedWithAFileCapabilityKeepsNone) {
  ASSERT_TRUE(testing::RequireNoClockRight());
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a copy a file capability";

  char dir_template[] = "/tmp/gpsclock-rights-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const fs::path dir = dir_template;
  // Runs on a failed ASSERT or a skip as well. The forked child leaves by execve or _exit, so it
  // never removes the folder under its parent.
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } cleanup{dir};
  ::chmod(dir.c_str(), 0755);
  struct statvfs vfs {};
  ASSERT_EQ(::statvfs(dir.c_str(), &vfs), 0);
  // On such a mount execve grants nothing from the file, and the window would have no capability
  // to drop.
  if ((vfs.f_flag & ST_NOSUID) != 0)
    GTEST_SKIP() << dir << " is mounted nosuid: file capabilities are ignored there";

  const fs::path binary = dir / "gpsclock";
  fs::copy_file(fs::path(GPSCLOCK_BIN_DIR) / "gpsclock", binary);
  ::chmod(binary.c_str(), 0755);
  // With both flags, permitted and effective, execve gives the capability even to an unprivileged
  // user.
  cap_t file_caps = cap_from_text("cap_net_bind_service+ep");
  ASSERT_NE(file_caps, nullptr);
  const int set = cap_set_file(binary.c_str(), file_caps);
  cap_free(file_caps);
  ASSERT_EQ(set, 0) << "cap_set_file: " << std::strerror(errno);
  cap_t back = cap_get_file(binary.c_str());
  ASSERT_NE(back, nullptr) << "the file system kept no capability";
  char* back_text = cap_to_text(back, nullptr);
  EXPECT_STREQ(back_text, "cap_net_bind_service=ep");
  cap_free(back_text);
  cap_free(back);

  const fs::path home = dir / "home";
  fs::create_directories(home / ".config");
  fs::create_directories(home / "run");
  for (const fs::path& p : {home, home / ".config", home / "run"}) {
    ASSERT_EQ(::chown(p.c_str(), kNobody, kNogroup), 0);
  }
  ::chmod((home / "run").c_str(), 0700);

  // The child's stderr, made by dup2, loses the close-on-exec flag and survives execve; the
  // original ends don't. Once the parent closes its write end too, the window's exit shows as end
  // of file.
  int err_pipe[2];
  ASSERT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(err_pipe[1], STDERR_FILENO);
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
    // Groups go first, since after setuid the child may no longer change them. Leaving uid 0 also
    // clears root's capabilities, so what the window starts with comes from the file.
    if (::chdir(home.c_str()) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 ||
        ::setuid(kNobody) != 0) {
      ::_exit(70);
    }
    const std::string env_home = "HOME=" + home.string();
    const std::string env_config = "XDG_CONFIG_HOME=" + (home / ".config").string();
    const std::string env_runtime = "XDG_RUNTIME_DIR=" + (home / "run").string();
    const char* env[] = {
        "QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin", env_home.c_str(), env_config.c_str(),
        env_runtime.c_str(),         "TZ=CET-1",           nullptr};
    const char* argv[] = {binary.c_str(), "--dry-run", nullptr};
    ::execve(binary.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(env));
    ::_exit(71);
  }
  ::close(err_pipe[1]);
  const std::string said =
      ReadSome(err_pipe[0], std::chrono::seconds(20), "belongs to gpsclock-setclock");
  // The window is up once the offscreen platform has had a moment to show it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // Read before the kill, while the process still has its status entry.
  const std::optional<CapabilityMasks> after =
      ReadCapabilityMasks("/proc/" + std::to_string(pid) + "/status");
  int status = 0;
  const bool still_running = ::waitpid(pid, &status, WNOHANG) == 0;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  ::close(err_pipe[0]);

  // Proves there was something to drop; without it the zero masks below could pass for a window
  // that never had the capability.
  EXPECT_NE(said.find("dropped the capabilities"), std::string::npos)
      << "the window did not say it started with a capability: " << said;
  ASSERT_TRUE(still_running) << "the window ended early: " << said;
  ASSERT_TRUE(after.has_value());
  // Had the window kept cap_net_bind_service, bit 10, this mask would read 0x400.
  EXPECT_EQ(after->effective, 0u);
  EXPECT_EQ(after->permitted, 0u);
  EXPECT_EQ(after->inheritable, 0u);
  EXPECT_EQ(after->ambient, 0u);
}

}  // namespace
}  // namespace gpsclock
