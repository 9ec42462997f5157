// Every shared real receiver log through the window end to end: gpsclock-sim sends the
// log's bursts as if now, one a second, and the window reads them through each back end.
// Every fix the window's own receive cycle accepts from those bytes must reach the GpsTime
// box: a fix lost between the terminal and the display is a fault. The logs are read in
// place from the shared folder; a row skips, saying so, when the folder is missing.
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clock/local_clock.h"
#include "support/no_clock_right.h"
#include "support/shared_data.h"
#include "tools/log_burst.h"
#include "window_harness.h"

namespace gpsclock::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 15000;
// Each test process has its own settings folder, so its own ports folder: rows running at
// once never share a link.
constexpr int kSimPort = 5;
// Each burst starts this long after the second it carries.
constexpr int kStartMs = 100;
// Bursts sent per row; the last is only sent so that the window takes what the one before
// left in its buffer, and is not counted.
constexpr int kBurstsSent = 5;
// A row must show at least this many fixes, or it showed too little to prove anything.
constexpr int kMinFixes = 3;
// The direct back end reads once per tick: what one read brings at a line speed.
constexpr int kTickMs = 33;
// The line speeds receivers offer; each row takes the slowest at which the log's largest
// burst fits in this share of the second (the rest is its start and slack).
constexpr std::array kLineSpeeds = {9600, 19200, 38400, 57600, 115200};
constexpr double kBurstShareOfSecond = 0.6;
// The simulator is started this far into a second, so that its first burst (the next
// second plus kStartMs) leaves the window most of a second to connect.
constexpr int kLaunchFromMs = 300;
constexpr int kLaunchUntilMs = 700;

// The fourteen shared receiver logs; a log added to the folder without a row here fails
// EveryLogInTheFolderHasARow.
constexpr std::array kLogs = {
    "beidou-bd.log",          "bu353-glonass.log",  "bu353s4.log",         "ch-4711.log",
    "furuno_gl_ga.log",       "haicom-305N.log",    "meinberg-gps164.log", "mt3339.log",
    "quectel-l76k-nmea.log",  "sirfstarv-nmea.log", "st-teseo-liv4f.log",  "ublox-8.log",
    "ublox-neo-m9n-nmea.log", "unicore-um621.log",
};

// The window noting the GpsTime box after every refresh of the display: one entry per fix
// shown.
class DisplayCountingForm1 : public Form1 {
 public:
  using Form1::Form1;
  void FixReceived(const RmcFix& fix) override {
    Form1::FixReceived(fix);
    shown.push_back(findChild<QLineEdit*>("txtUT")->text().toStdString());
  }
  std::vector<std::string> shown;
};

long long NowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// The GpsTime box's text for a UTC second.
std::string GpsTimeText(std::time_t second) {
  std::tm utc{};
  ::gmtime_r(&second, &utc);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

// The slowest line speed that carries the largest burst within its share of a second; 0
// when none does.
int LineSpeedFor(const std::vector<LogBurst>& bursts) {
  std::size_t largest = 0;
  for (const LogBurst& burst : bursts) {
    std::size_t bytes = 0;
    for (const std::string& sentence : burst) bytes += sentence.size() + 2;  // and CR LF
    largest = std::max(largest, bytes);
  }
  for (const int baud : kLineSpeeds) {
    // 10 bits a byte: start, 8 data, stop.
    if (static_cast<double>(largest) * 10.0 / baud <= kBurstShareOfSecond) return baud;
  }
  return 0;
}

// The bursts as the simulator reported them: for the n-th line "sent B bytes for second S",
// burst n of the log went out carrying second S.
std::vector<std::time_t> SentSeconds(const QByteArray& output) {
  std::vector<std::time_t> seconds;
  std::istringstream lines(output.toStdString());
  for (std::string line; std::getline(lines, line);) {
    std::size_t bytes = 0;
    long long second = 0;
    if (std::sscanf(line.c_str(), "sent %zu bytes for second %lld", &bytes, &second) == 2) {
      seconds.push_back(static_cast<std::time_t>(second));
    }
  }
  return seconds;
}

// The entries of `shown` that carry one of `seconds`, in order.
std::vector<std::string> OnlySeconds(const std::vector<std::string>& shown,
                                     const std::set<std::string>& seconds) {
  std::vector<std::string> kept;
  for (const std::string& text : shown) {
    if (seconds.contains(text)) kept.push_back(text);
  }
  return kept;
}

struct Row {
  const char* log;
  bool direct;  // OcxAlt ticked: the direct back end; unticked: the serial control
  friend void PrintTo(const Row& row, std::ostream* out) {
    *out << row.log << (row.direct ? " direct" : " serial control");
  }
};

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  std::string name = fs::path(info.param.log).stem().string();
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
      '_');
  return name + (info.param.direct ? "_Direct" : "_SerialControl");
}

std::vector<Row> AllRows() {
  std::vector<Row> rows;
  for (const char* log : kLogs) {
    for (const bool direct : {true, false}) rows.push_back({log, direct});
  }
  return rows;
}

class ReceiverLogTest : public FormTest<SystemLocalClock>,
                        public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    // Before anything is built: the row starts a program and a window on the real clock.
    ASSERT_TRUE(RequireNoClockRight());
    FormTest::SetUp();
  }
  void TearDown() override {
    FormTest::TearDown();
    if (sim_.state() != QProcess::NotRunning) {
      sim_.terminate();
      if (!sim_.waitForFinished(kWaitMs)) sim_.kill();
    }
  }

  // What the window's own receive cycle shows for `text` fed in reads of `chunk` bytes, on
  // a window of its own that no port feeds.
  std::vector<std::string> ShownByTheCycle(std::string_view text, std::size_t chunk) {
    FakeSystemClock system;
    DisplayCountingForm1 reference(system, local_);
    for (std::size_t at = 0; at < text.size(); at += chunk) {
      reference.Pipe().Cycle().ReceiveCycle(text.substr(at, chunk));
    }
    return reference.shown;
  }

  // Waits until this machine's clock is between kLaunchFromMs and kLaunchUntilMs into a
  // second.
  static void WaitForLaunchWindow() {
    const long long into = NowMs() % 1000;
    if (into >= kLaunchFromMs && into < kLaunchUntilMs) return;
    const long long wait = (kLaunchFromMs - into + 1000) % 1000;
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
  }

  QProcess sim_;
};

TEST_P(ReceiverLogTest, EveryFixTheCycleAcceptsIsShown) {
  const Row& row = GetParam();
  const fs::path log = SharedDataDir() / row.log;
  if (!fs::is_regular_file(log)) {
    GTEST_SKIP() << "no receiver log " << log << ": the shared logs are read from "
                 << SharedDataDir() << " (set GPSCLOCK_SHARED_DATA to their folder)";
  }
  const std::vector<LogBurst> bursts = SplitIntoBursts(ReadFile(log));
  ASSERT_FALSE(bursts.empty());
  const int baud = LineSpeedFor(bursts);
  ASSERT_NE(baud, 0) << "no line speed carries the log's largest burst";

  form_ = std::make_unique<DisplayCountingForm1>(system_, local_);
  auto& form = static_cast<DisplayCountingForm1&>(*form_);
  form.show();
  Control("txtComPort")->setText(QString::number(kSimPort));
  Control<QCheckBox>("OcxAlt")->setChecked(row.direct);
  ASSERT_TRUE(Control<QCheckBox>("CVisualizza")->isChecked());

  WaitForLaunchWindow();
  sim_.setProgram(GPSCLOCK_BIN_DIR "/gpsclock-sim");
  sim_.setArguments({"--port", QString::number(kSimPort), "--burst-from",
                     QString::fromStdString(log.string()), "--baud", QString::number(baud),
                     "--start-ms", QString::number(kStartMs), "--seconds",
                     QString::number(kBurstsSent), "--verbose"});
  sim_.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
  sim_.setProcessChannelMode(QProcess::SeparateChannels);
  sim_.setReadChannel(QProcess::StandardOutput);
  sim_.start();
  ASSERT_TRUE(sim_.waitForStarted(kWaitMs));
  const std::string link = *ComLinkPath(kSimPort);
  ASSERT_TRUE(QTest::qWaitFor([&] { return SimulatorLinked(kSimPort); }, kWaitMs))
      << "gpsclock-sim made no link " << link;

  MessageBoxCatcher catcher;
  Click("Command1");
  const long long connected_ms = NowMs();
  ASSERT_EQ(catcher.count(), 0) << catcher.last().text.toStdString();
  ASSERT_EQ(Caption(), "&Stop");

  // The event loop runs while the bursts go out: the window reads them as it would a
  // receiver.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sim_.state() == QProcess::NotRunning; }, kWaitMs))
      << "gpsclock-sim did not end after " << kBurstsSent << " bursts";
  EXPECT_EQ(sim_.exitCode(), 0) << sim_.readAllStandardError().toStdString();
  Click("Command1");
  ASSERT_EQ(Caption(), "&Connetti");

  // The bursts that went out in full after the window was connected, but the last.
  const std::vector<std::time_t> sent = SentSeconds(sim_.readAllStandardOutput());
  ASSERT_EQ(sent.size(), static_cast<std::size_t>(kBurstsSent));
  std::size_t first = 0;
  while (first < sent.size() && sent[first] * 1000 + kStartMs <= connected_ms) ++first;
  ASSERT_LT(first + 1, sent.size()) << "the window connected only after the bursts";
  std::string text;
  std::set<std::string> counted_seconds;
  for (std::size_t n = first; n < sent.size(); ++n) {
    text += BurstText(bursts[n % bursts.size()], sent[n]);
    if (n + 1 < sent.size()) counted_seconds.insert(GpsTimeText(sent[n]));
  }

  // What the cycle accepts from those bytes, whether they come a byte at a time or as
  // much as one tick brings at this line speed.
  const std::size_t tick_bytes = static_cast<std::size_t>(baud / 10 * kTickMs / 1000);
  const std::vector<std::string> expected = OnlySeconds(ShownByTheCycle(text, 1), counted_seconds);
  ASSERT_EQ(OnlySeconds(ShownByTheCycle(text, tick_bytes), counted_seconds), expected)
      << "the cycle's count hangs on how the bytes are cut: no count to hold the window to";
  ASSERT_GE(expected.size(), static_cast<std::size_t>(kMinFixes))
      << counted_seconds.size() << " bursts gave too few fixes";

  const std::vector<std::string> shown = OnlySeconds(form.shown, counted_seconds);
  std::cout << "[ fixes   ] " << ::testing::PrintToString(row) << " at " << baud
            << " baud: " << shown.size() << " shown, " << expected.size()
            << " accepted by the cycle, in " << counted_seconds.size() << " bursts" << std::endl;
  RecordProperty("fixes_shown", static_cast<int>(shown.size()));
  RecordProperty("fixes_accepted", static_cast<int>(expected.size()));
  EXPECT_EQ(shown, expected) << "fixes lost or added between the simulator and the GpsTime box";
  EXPECT_TRUE(system_.targets.empty()) << "CAggiorna is unticked: nothing may be set";
}

INSTANTIATE_TEST_SUITE_P(EveryLogBothBackEnds, ReceiverLogTest, ::testing::ValuesIn(AllRows()),
                         RowName);

TEST(ReceiverLogTable, EveryLogInTheFolderHasARow) {
  const fs::path folder = SharedDataDir();
  if (!fs::is_directory(folder)) {
    GTEST_SKIP() << "no shared receiver logs at " << folder
                 << " (set GPSCLOCK_SHARED_DATA to their folder)";
  }
  const std::set<std::string> rows(kLogs.begin(), kLogs.end());
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".log") continue;
    EXPECT_TRUE(rows.contains(entry.path().filename().string()))
        << entry.path().filename() << " has no row";
  }
}

}  // namespace
}  // namespace gpsclock::testing
