// The settings store's files made into something else: a FIFO (or a folder) in the place of
// GPS.ini or of its lock file is refused with the reason at once, by every read and write
// and by the window at start and on a change, where Qt would block in open() for ever. Each
// case runs in a forked child with a time limit, so a regression fails instead of hanging;
// this process makes no application object, so the children start clean.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <filesystem>
#include <string>

#include "child_form.h"
#include "clock/fake_clock.h"
#include "settings/settings_store.h"
#include "support/child_process.h"
#include "support/test_env.h"
#include "window/form1.h"

namespace gpsclock::testing {
namespace {

// Exit statuses of a child.
enum : int {
  kAsExpected = 0,
  kNotRefused = 1,   // the store went ahead
  kWrongReason = 2,  // refused, but without naming the file and what it is
  kWindowWrong = 3,  // the window did not come up with its initial values
};

constexpr auto kLimit = std::chrono::seconds(10);

bool RefusedNaming(const Status& status, const std::string& file, const char* kind) {
  return !status && status.error().Is(Errc::kNotAFile) &&
         status.error().message.find(file) != std::string::npos &&
         status.error().message.find(std::string(" is ") + kind) != std::string::npos;
}

class SettingsFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.EnterAsWorkingDir().UseAsConfigHome();
    std::filesystem::create_directories(folder_);
  }
  void MakeFifo(const std::filesystem::path& path) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
  }

  ScopedTempDir dir_;
  std::filesystem::path folder_ = dir_.path() / "config" / "GPS";
  std::filesystem::path ini_ = folder_ / "GPS.ini";
  std::filesystem::path lock_ = folder_ / "GPS.ini.lock";
};

TEST_F(SettingsFilesTest, StoreRefusesAFifoOrAFolderInPlaceOfEitherFile) {
  struct Row {
    const char* name;
    bool lock;  // the lock file is the odd one, else GPS.ini
    bool fifo;  // else a folder
    const char* kind;
  };
  const Row rows[] = {
      {"GPS.ini a FIFO", false, true, "a FIFO"},
      {"GPS.ini.lock a FIFO", true, true, "a FIFO"},
      {"GPS.ini.lock a folder", true, false, "a folder"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::filesystem::path odd = row.lock ? lock_ : ini_;
    if (row.fifo) {
      ASSERT_NO_FATAL_FAILURE(MakeFifo(odd));
    } else {
      std::filesystem::create_directory(odd);
    }
    const ChildOutcome child = RunInChild(
        [&] {
          ::prctl(PR_SET_PDEATHSIG, SIGKILL);
          SettingsStore store;
          if (store.Read("TPrecisione", "<fallback>") != "<fallback>") return int{kNotRefused};
          if (store.Write("TPrecisione", "250")) return int{kNotRefused};
          if (!RefusedNaming(store.CheckFiles(), odd.string(), row.kind)) return int{kWrongReason};
          return int{kAsExpected};
        },
        kLimit);
    EXPECT_TRUE(child.ExitedWith(kAsExpected)) << child;
    EXPECT_EQ(std::filesystem::status(odd).type(),
              row.fifo ? std::filesystem::file_type::fifo : std::filesystem::file_type::directory)
        << "the odd file is left as it was";
    std::filesystem::remove(odd);
  }
  // Once the odd file is gone, the store works again.
  SettingsStore store;
  EXPECT_TRUE(store.Write("TPrecisione", "250"));
  EXPECT_EQ(store.Read("TPrecisione", "<fallback>"), "250");
}

// The window with a FIFO for GPS.ini: it comes up with its initial values, and a change of
// a setting returns at once.
TEST_F(SettingsFilesTest, TheWindowStaysLiveWithAFifoForEitherFile) {
  for (const bool lock : {false, true}) {
    SCOPED_TRACE(lock ? "GPS.ini.lock" : "GPS.ini");
    const std::filesystem::path odd = lock ? lock_ : ini_;
    ASSERT_NO_FATAL_FAILURE(MakeFifo(odd));
    const ChildOutcome child = RunInChild(
        [&] {
          ::prctl(PR_SET_PDEATHSIG, SIGKILL);
          return WithChildForm([](Form1& form) {
            form.show();
            auto* port = form.findChild<QLineEdit*>("txtComPort");
            auto* tolerance = form.findChild<QLineEdit*>("TPrecisione");
            auto* ocx = form.findChild<QCheckBox*>("OcxAlt");
            if (port->text() != "1" || tolerance->text() != "100" || ocx->isChecked()) {
              return int{kWindowWrong};
            }
            ocx->click();
            port->setText("7");
            QApplication::processEvents();
            return int{kAsExpected};
          });
        },
        kLimit);
    EXPECT_TRUE(child.ExitedWith(kAsExpected)) << child;
    EXPECT_EQ(std::filesystem::status(odd).type(), std::filesystem::file_type::fifo);
    std::filesystem::remove(odd);
  }
}

}  // namespace
}  // namespace gpsclock::testing
