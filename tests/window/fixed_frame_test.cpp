// The window manager is told the window keeps its size: under a real X server (Xvfb), the
// frame hints allow neither resizing nor maximising, and the size hints pin one size.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QGuiApplication>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clock/fake_clock.h"
#include "gtest/gtest.h"
#include "support/test_env.h"
#include "window/form1.h"

namespace gpsclock::testing {
namespace {

// An X server of the test's own, on the display number it picks and writes to a pipe.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten",
               "tcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // The number and its LF, however the pipe hands them over; a read a signal cut short is
    // read again. The pipe stays open while the server runs: a server that writes to a closed
    // pipe dies ("Cannot write display number").
    read_end_ = fds[0];
    std::string number;
    char c = 0;
    for (;;) {
      const ssize_t n = ::read(read_end_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == '\n') break;
      number += c;
    }
    if (c == '\n' && !number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (read_end_ >= 0) ::close(read_end_);
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  int read_end_ = -1;
  std::string display_;
};

std::vector<std::uint32_t> Property(xcb_connection_t* c, xcb_window_t w, const char* name,
                                    xcb_atom_t type) {
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  if (atom == nullptr) return {};
  const xcb_atom_t a = atom->atom;
  std::free(atom);
  if (type == XCB_ATOM_NONE) type = a;
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, a, type, 0, 32), nullptr);
  if (reply == nullptr) return {};
  std::vector<std::uint32_t> words(static_cast<std::size_t>(xcb_get_property_value_length(reply)) /
                                   4);
  std::memcpy(words.data(), xcb_get_property_value(reply), words.size() * 4);
  std::free(reply);
  return words;
}

TEST(FixedFrame, TheWindowManagerIsToldTheSizeIsFixed) {
  Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "no Xvfb (scripts/deps.sh installs it)";
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ScopedTempDir dir;
  dir.EnterAsWorkingDir().UseAsConfigHome();
  int argc = 1;
  char name[] = "fixed-frame-test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  PinZone("CET-1");
  FakeLocalClock local;
  FakeSystemClock system(&local);
  Form1 form(system, local);
  form.show();
  QCoreApplication::processEvents();

  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  ASSERT_NE(x11, nullptr);
  const auto id = static_cast<xcb_window_t>(form.winId());
  const std::vector<std::uint32_t> motif =
      Property(x11->connection(), id, "_MOTIF_WM_HINTS", XCB_ATOM_NONE);
  ASSERT_GE(motif.size(), 3u);
  constexpr std::uint32_t kFunctions = 1, kFuncAll = 1, kFuncResize = 2, kFuncMaximize = 16;
  constexpr std::uint32_t kDecorResizeHandle = 4, kDecorMaximize = 64;
  EXPECT_TRUE(motif[0] & kFunctions) << "the hints name the functions";
  EXPECT_EQ(motif[1] & (kFuncAll | kFuncResize | kFuncMaximize), 0u) << std::hex << motif[1];
  EXPECT_EQ(motif[2] & (kDecorResizeHandle | kDecorMaximize), 0u) << std::hex << motif[2];

  // WM_NORMAL_HINTS: flags, 4 unused, min width and height, max width and height, ...
  const std::vector<std::uint32_t> size =
      Property(x11->connection(), id, "WM_NORMAL_HINTS", XCB_ATOM_WM_SIZE_HINTS);
  ASSERT_GE(size.size(), 9u);
  constexpr std::uint32_t kMinSize = 16, kMaxSize = 32;
  EXPECT_EQ(size[0] & (kMinSize | kMaxSize), kMinSize | kMaxSize);
  EXPECT_EQ(size[5], 203u);
  EXPECT_EQ(size[6], 352u);
  EXPECT_EQ(size[7], 203u);
  EXPECT_EQ(size[8], 352u);
  form.close();
}

}  // namespace
}  // namespace gpsclock::testing
