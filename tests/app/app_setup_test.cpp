// What the process sets before its application: Qt's own Unix event dispatcher unless the
// user chose with QT_NO_GLIB. Each row runs in a child that makes the one application
// object of its process and reports the dispatcher the application got.
#include "window/app_setup.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace gpsclock {
namespace {

struct Seen {
  std::string qt_no_glib;  // after PrepareApplication; "<unset>" when unset
  std::string dispatcher;  // the class of the application's event dispatcher
};

// In a child: QT_NO_GLIB as `user_value` (nothing: unset), PrepareApplication() when
// `prepare`, then the application as gpsclock makes it.
std::optional<Seen> RunChild(const std::optional<std::string>& user_value, bool prepare) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(pipe_fds[0]);
    if (user_value) {
      ::setenv("QT_NO_GLIB", user_value->c_str(), 1);
    } else {
      ::unsetenv("QT_NO_GLIB");
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (prepare) PrepareApplication();
    const char* value = std::getenv("QT_NO_GLIB");
    std::string report = value != nullptr ? value : "<unset>";
    int argc = 1;
    char name[] = "app-setup-test";
    char* argv[] = {name, nullptr};
    {
      QApplication app(argc, argv);
      report += '\n';
      report += QAbstractEventDispatcher::instance()->metaObject()->className();
    }
    const bool written =
        ::write(pipe_fds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  const std::size_t newline = out.find('\n');
  if (newline == std::string::npos) return std::nullopt;
  return Seen{out.substr(0, newline), out.substr(newline + 1)};
}

bool IsGlib(const std::string& dispatcher) { return dispatcher.find("Glib") != std::string::npos; }

TEST(PrepareApplication, PicksQtsOwnDispatcherUnlessTheUserChose) {
  struct Row {
    const char* name;
    std::optional<std::string> user_value;
    std::string after;  // QT_NO_GLIB once PrepareApplication ran
    bool glib;
  };
  const Row rows[] = {
      {"unset: Qt's own loop", std::nullopt, "1", false},
      {"set empty by the user: GLib's loop, as the README says", "", "", true},
      {"set by the user to 0: left as it is", "0", "0", false},
      {"set by the user to 1", "1", "1", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<Seen> seen = RunChild(row.user_value, /*prepare=*/true);
    ASSERT_TRUE(seen.has_value()) << "the child failed";
    EXPECT_EQ(seen->qt_no_glib, row.after);
    EXPECT_EQ(IsGlib(seen->dispatcher), row.glib) << seen->dispatcher;
  }
}

// Without PrepareApplication this Qt picks GLib's loop: the rows above tell the two apart.
TEST(PrepareApplication, WithoutItThisQtWouldRunGlibsLoop) {
  const std::optional<Seen> seen = RunChild(std::nullopt, /*prepare=*/false);
  ASSERT_TRUE(seen.has_value()) << "the child failed";
  EXPECT_EQ(seen->qt_no_glib, "<unset>");
  EXPECT_TRUE(IsGlib(seen->dispatcher)) << seen->dispatcher;
}

}  // namespace
}  // namespace gpsclock
