// Another process holding the settings file's lock, named by its lock file or not: the
// window shows at once with the stored values, says once who holds the lock, keeps what is
// typed and clicked without its event loop ever waiting on the holder, and writes it all
// when the holder goes; a command-line write fails at once naming the holder.
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "support/said.h"
#include "support/settings_lock_holder.h"
#include "window_harness.h"

namespace gpsclock::testing {
namespace {

using Form = SettingsLockHolder::Form;

struct HolderRow {
  const char* name;
  Form form;
  bool named;  // the lock file names its holder
};
constexpr HolderRow kHolders[] = {
    {.name = "a lock file in Qt's form under flock", .form = Form::kQt, .named = true},
    {.name = "flock(1) on an empty lock file", .form = Form::kBare, .named = false}};

// The promise: the window never waits on the lock for more than 100 ms; the rest is room
// for a loaded machine.
constexpr qint64 kLongestBlockMs = 150;

// The longest the event loop went without running a 10 ms timer while it was watched.
class LoopWatch {
 public:
  LoopWatch() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    since_.start();
    timer_.start();
  }
  qint64 LongestMs() {
    Tick();
    return longest_;
  }

 private:
  void Tick() { longest_ = std::max(longest_, since_.restart()); }
  QTimer timer_;
  QElapsedTimer since_;
  qint64 longest_ = 0;
};

class SettingsLockTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    std::filesystem::create_directories(folder_);
  }
  // Between rows: no window, no settings file, no lock file.
  void Clear() {
    form_.reset();
    std::filesystem::remove(ini_);
    std::filesystem::remove(lock_);
  }
  static std::string HolderName(const HolderRow& row, const SettingsLockHolder& holder) {
    return row.named ? "process " + std::to_string(holder.pid()) + " (flock)" : "another program";
  }

  std::filesystem::path folder_ = dir_.path() / "config" / "GPS";
  std::filesystem::path ini_ = folder_ / "GPS.ini";
  std::filesystem::path lock_ = folder_ / "GPS.ini.lock";
};

TEST_F(SettingsLockTest, WindowKeepsWhatChangesAndWritesItWhenTheHolderGoes) {
  for (const HolderRow& row : kHolders) {
    SCOPED_TRACE(row.name);
    Store("TPrecisione", "300");
    const std::string before = ReadFile(ini_);
    SettingsLockHolder holder(lock_, row.form);
    ASSERT_TRUE(holder.held());

    // At start: read without the lock; the load's write-backs are kept.
    StartCapturingSaid();
    QElapsedTimer started;
    started.start();
    Form1& form = MakeForm();
    form.show();
    const qint64 show_ms = started.elapsed();
    std::string said = TakeCapturedSaid();
    EXPECT_LT(show_ms, 1000) << "the window took " << show_ms << " ms to show";
    EXPECT_EQ(Text("TPrecisione"), "300");
    EXPECT_EQ(Text("txtComPort"), "1");
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find(lock_.string() + " is held by " + HolderName(row, holder)),
              std::string::npos)
        << said;

    // Typing and a click while it stays held: each done at once, nothing waits on the holder.
    StartCapturingSaid();
    LoopWatch watch;
    qint64 longest_action_ms = 0;
    const auto timed = [&](auto&& action) {
      QElapsedTimer took;
      took.start();
      action();
      longest_action_ms = std::max(longest_action_ms, took.elapsed());
    };
    auto* box = Control<QLineEdit>("TPrecisione");
    box->setFocus();
    box->selectAll();
    for (const char key : std::string("250")) timed([&] { QTest::keyClick(box, key); });
    timed([&] { Control<QCheckBox>("OcxAlt")->click(); });
    SpinFor(static_cast<int>(3 * SettingsStore::kRetryEvery.count()));  // retries find it held
    EXPECT_LT(longest_action_ms, kLongestBlockMs);
    EXPECT_LT(watch.LongestMs(), kLongestBlockMs);
    EXPECT_EQ(box->text(), "250");
    EXPECT_EQ(form.ToleranceMs(), 250);
    EXPECT_TRUE(Control<QCheckBox>("OcxAlt")->isChecked());
    EXPECT_EQ(ReadFile(ini_), before);
    EXPECT_EQ(TakeCapturedSaid(), "");

    // The holder goes: everything kept reaches the file, without a change to carry it.
    StartCapturingSaid();
    holder.Release();
    const std::string want =
        "[GPS]\nCAggiorna=0\nOcxAlt=1\nOraLegale=0\nTPrecisione=250\ntxtComPort=1\n";
    EXPECT_TRUE(SpinUntil([&] { return ReadFile(ini_) == want; }, std::chrono::seconds(5)))
        << ReadFile(ini_);
    EXPECT_LT(watch.LongestMs(), kLongestBlockMs);
    said = TakeCapturedSaid();
    EXPECT_NE(said.find("free again"), std::string::npos) << said;
    std::printf("%s: shown after %lld ms, longest action %lld ms, longest loop gap %lld ms\n",
                row.name, static_cast<long long>(show_ms),
                static_cast<long long>(longest_action_ms),
                static_cast<long long>(watch.LongestMs()));
    Clear();
  }
}

// A window closed while the lock is still held tries once more, then says what was lost.
TEST_F(SettingsLockTest, WindowClosedWhileHeldSaysWhatWasNotSaved) {
  // The controls' initial values: the load writes nothing back.
  Store("txtComPort", "5");
  Store("CAggiorna", "1");
  Store("OraLegale", "1");
  const std::string before = ReadFile(ini_);
  SettingsLockHolder holder(lock_, Form::kQt);
  ASSERT_TRUE(holder.held());
  StartCapturingSaid();
  MakeForm();
  Control<QCheckBox>("OcxAlt")->click();
  form_.reset();
  const std::string said = TakeCapturedSaid();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
  EXPECT_NE(said.find("settings not saved (OcxAlt): cannot write " + ini_.string()),
            std::string::npos)
      << said;
  EXPECT_EQ(ReadFile(ini_), before);
}

// The command line has no later to write at: its write waits the bound, then fails naming
// the holder, and the file stays as it was.
TEST_F(SettingsLockTest, CommandLineWriteFailsAfterTheBoundNamingTheHolder) {
  for (const HolderRow& row : kHolders) {
    SCOPED_TRACE(row.name);
    SettingsLockHolder holder(lock_, row.form);
    ASSERT_TRUE(holder.held());
    SettingsStore store;
    QElapsedTimer took;
    took.start();
    const Status written = store.Write(kDirectPortSetting, "1");
    const qint64 took_ms = took.elapsed();
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().Is(Errc::kHeldByOther));
    EXPECT_NE(written.error().message.find(HolderName(row, holder)), std::string::npos)
        << written.error().message;
    EXPECT_GE(took_ms, SettingsStore::kLockWait.count());
    EXPECT_LT(took_ms, 2000);
    EXPECT_FALSE(std::filesystem::exists(ini_));

    holder.Release();
    EXPECT_TRUE(store.Write(kDirectPortSetting, "1"));
    EXPECT_EQ(ReadFile(ini_), "[GPS]\nOcxAlt=1\n");
    Clear();
  }
}

}  // namespace
}  // namespace gpsclock::testing
