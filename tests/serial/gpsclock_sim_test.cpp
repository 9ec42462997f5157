// gpsclock-sim as both back ends read it: its link, its sentences, and the moment each
// RMC's LF arrives, checked against the time the decoder reads from that RMC.
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QStringList>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nmea/rmc.h"
#include "serial/direct_port.h"
#include "serial/mscomm.h"
#include "serial/pty_owner.h"
#include "serial/serial_test_support.h"
#include "support/nmea_sentence.h"
#include "support/shared_data.h"
#include "support/test_env.h"

namespace gpsclock {
namespace {

using testing::SpinUntil;

const char kSim[] = GPSCLOCK_BIN_DIR "/gpsclock-sim";

double RealtimeMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The lines received so far, each with the moment the chunk that ended it arrived.
struct Line {
  std::string text;  // without CR LF
  double arrived_ms;
};

class LineCollector {
 public:
  void Add(std::string_view chunk) {
    const double now = RealtimeMs();
    pending_ += chunk;
    for (std::size_t end; (end = pending_.find("\r\n")) != std::string::npos;) {
      lines_.push_back({pending_.substr(0, end), now});
      pending_.erase(0, end + 2);
    }
    raw_ += chunk;
  }
  const std::vector<Line>& Lines() const { return lines_; }
  const std::string& Raw() const { return raw_; }

 private:
  std::string pending_;
  std::string raw_;
  std::vector<Line> lines_;
};

// A reader on COM5 through one back end, feeding a LineCollector.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual std::string Open() = 0;
  LineCollector lines;
};

class DirectReader : public Reader {
 public:
  std::string Open() override {
    const Status opened = port_.OpenSerialPort("5");
    return opened.ok() ? "" : opened.error().message;
  }

 private:
  DirectPort port_{[this](std::string_view chunk) { lines.Add(chunk); }};
};

class ControlReader : public Reader {
 public:
  ControlReader() {
    QObject::connect(&comm_, &MSComm::OnComm, [this] {
      if (comm_.CommEvent() == MSComm::kEventReceive) lines.Add(comm_.Input());
    });
  }
  std::string Open() override {
    comm_.SetCommPort(5);
    comm_.SetRThreshold(1);
    const Status opened = comm_.SetPortOpen(true);
    return opened.ok() ? "" : opened.error().message;
  }

 private:
  MSComm comm_;
};

// The simulator, run in the test's settings folder.
class Sim {
 public:
  explicit Sim(const QStringList& args) {
    process_.setProgram(kSim);
    process_.setArguments(args);
    process_.start();
  }
  ~Sim() {
    if (process_.state() != QProcess::NotRunning) {
      process_.terminate();
      process_.waitForFinished(5000);
    }
  }
  // Waits for its two lines: the device and the COM name.
  bool WaitReady() {
    return SpinUntil([&] {
      out_ += process_.readAllStandardOutput().toStdString();
      return out_.find("\nport: ") != std::string::npos && out_.back() == '\n';
    });
  }
  bool WaitFinished() {
    return SpinUntil([&] { return process_.state() == QProcess::NotRunning; });
  }
  const std::string& Out() const { return out_; }
  QProcess& Process() { return process_; }

 private:
  QProcess process_;
  std::string out_;
};

bool ChecksumMatches(const std::string& sentence) {
  const std::size_t star = sentence.find('*');
  if (sentence.empty() || sentence[0] != '$' || star == std::string::npos) return false;
  return sentence.substr(star + 1) ==
         testing::HexDigits(testing::BodySum(std::string_view(sentence).substr(1, star - 1)));
}

// UTC seconds of a decoded fix: GpsTime hh:mm:ss and DateText dd.mm.yy.
std::time_t FixSecond(const RmcFix& fix) {
  std::tm tm{};
  tm.tm_hour = std::stoi(fix.GpsTime.substr(0, 2));
  tm.tm_min = std::stoi(fix.GpsTime.substr(3, 2));
  tm.tm_sec = std::stoi(fix.GpsTime.substr(6, 2));
  tm.tm_mday = std::stoi(fix.DateText.substr(0, 2));
  tm.tm_mon = std::stoi(fix.DateText.substr(3, 2)) - 1;
  tm.tm_year = 100 + std::stoi(fix.DateText.substr(6, 2));
  return ::timegm(&tm);
}

TEST(GpsclockSim, BothBackEndsReadItAndItsRmcCarriesTheReceiversTime) {
  struct Row {
    const char* name;
    bool direct;
    int offset_ms;
    int latency_ms;
    bool warn;
  };
  const Row rows[] = {
      {.name = "direct back end, receiver 1500 ms ahead",
       .direct = true,
       .offset_ms = 1500,
       .latency_ms = 100,
       .warn = false},
      {.name = "serial control, receiver 700 ms behind, status V",
       .direct = false,
       .offset_ms = -700,
       .latency_ms = 250,
       .warn = true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::ScopedTempDir dir;
    dir.UseAsConfigHome();
    QStringList args = {"--port",       "5",
                        "--offset-ms",  QString::number(row.offset_ms),
                        "--latency-ms", QString::number(row.latency_ms)};
    if (row.warn)
      args << "--status"
           << "V";
    Sim sim(args);
    ASSERT_TRUE(sim.WaitReady()) << sim.Out();
    EXPECT_NE(sim.Out().find("device: /dev/pts/"), std::string::npos) << sim.Out();
    EXPECT_NE(sim.Out().find("port: COM5 (" + *ComLinkPath(5) + ")"), std::string::npos);

    std::unique_ptr<Reader> reader;
    if (row.direct) {
      reader = std::make_unique<DirectReader>();
    } else {
      reader = std::make_unique<ControlReader>();
    }
    ASSERT_EQ(reader->Open(), "");
    auto rmc_count = [&] {
      int n = 0;
      for (const Line& l : reader->lines.Lines()) n += l.text.starts_with("$GPRMC,") ? 1 : 0;
      return n;
    };
    ASSERT_TRUE(SpinUntil([&] { return rmc_count() >= 4; }));

    // From the first RMC on: once a second RMC, GGA, GSA and three GSV, each checksum right.
    const std::vector<Line>& lines = reader->lines.Lines();
    std::size_t first = 0;
    while (!lines[first].text.starts_with("$GPRMC,")) ++first;
    const char* kOrder[] = {"$GPRMC,",     "$GPGGA,",     "$GPGSA,",
                            "$GPGSV,3,1,", "$GPGSV,3,2,", "$GPGSV,3,3,"};
    for (std::size_t i = first; i + 6 <= lines.size(); i += 6) {
      for (std::size_t k = 0; k < 6; ++k) {
        SCOPED_TRACE(lines[i + k].text);
        EXPECT_TRUE(lines[i + k].text.starts_with(kOrder[k]));
        EXPECT_TRUE(ChecksumMatches(lines[i + k].text));
      }
    }

    // The RMC stamped with second S ends when this clock reads S - offset + latency. The
    // first RMC may have waited in the terminal before the port opened: it is not timed.
    std::time_t previous = 0;
    bool timed_first = false;
    double worst_late_ms = -1e9;
    for (std::size_t i = first; i < lines.size(); ++i) {
      if (!lines[i].text.starts_with("$GPRMC,")) continue;
      SCOPED_TRACE(lines[i].text);
      RmcFix fix;
      DecodeRmc(lines[i].text, fix);
      ASSERT_TRUE(fix.ChecksumOk);
      EXPECT_EQ(fix.RecWarn, row.warn);
      EXPECT_EQ(fix.LatHemisphere, "N");
      ASSERT_EQ(fix.GpsTime.size(), 8u);
      ASSERT_EQ(fix.DateText.size(), 8u);
      const std::time_t second = FixSecond(fix);
      if (previous != 0) {
        EXPECT_EQ(second, previous + 1);
      }
      previous = second;
      if (!timed_first) {
        timed_first = true;
        continue;
      }
      const double due_ms = static_cast<double>(second) * 1e3 - row.offset_ms + row.latency_ms;
      const double late_ms = lines[i].arrived_ms - due_ms;
      EXPECT_GE(late_ms, -1.0) << "the LF went out before its time";
      EXPECT_LT(late_ms, 250.0);
      worst_late_ms = std::max(worst_late_ms, late_ms);
    }
    ::testing::Test::RecordProperty(row.direct ? "direct_worst_late_ms" : "control_worst_late_ms",
                                    static_cast<int>(worst_late_ms));
  }
}

TEST(GpsclockSim, TheTalkerOptionNamesTheSentences) {
  testing::ScopedTempDir dir;
  dir.UseAsConfigHome();
  Sim sim({"--port", "5", "--talker", "GN"});
  ASSERT_TRUE(sim.WaitReady()) << sim.Out();
  DirectReader reader;
  ASSERT_EQ(reader.Open(), "");
  ASSERT_TRUE(SpinUntil([&] { return reader.lines.Lines().size() >= 8; }));
  EXPECT_NE(reader.lines.Raw().find("$GNRMC,"), std::string::npos);
  EXPECT_NE(reader.lines.Raw().find("$GNGGA,"), std::string::npos);
  EXPECT_EQ(reader.lines.Raw().find("$GPRMC,"), std::string::npos);
}

TEST(GpsclockSim, RefusesAPortThatExistsAndRemovesOnlyItsOwnLink) {
  testing::ScopedTempDir dir;
  dir.UseAsConfigHome();
  // COM5 may be the user's receiver: it stays as it is.
  testing::TestPty::LinkComTo(5, "/dev/null");
  {
    Sim refused({"--port", "5"});
    ASSERT_TRUE(refused.WaitFinished());
    EXPECT_EQ(refused.Process().exitCode(), 2);
    const std::string err = refused.Process().readAllStandardError().toStdString();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(std::filesystem::read_symlink(*ComLinkPath(5)), "/dev/null");
  }

  // Its own link goes when it is told to stop, and when its seconds are up.
  const std::string com6 = *ComLinkPath(6);
  {
    Sim stopped({"--port", "6"});
    ASSERT_TRUE(stopped.WaitReady()) << stopped.Out();
    EXPECT_TRUE(std::filesystem::is_symlink(com6));
    stopped.Process().terminate();
    ASSERT_TRUE(stopped.WaitFinished());
    EXPECT_EQ(stopped.Process().exitCode(), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(com6));
  }
  {
    Sim timed({"--port", "6", "--seconds", "1"});
    ASSERT_TRUE(timed.WaitReady()) << timed.Out();
    ASSERT_TRUE(timed.WaitFinished());
    EXPECT_EQ(timed.Process().exitCode(), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(com6));
  }
  EXPECT_EQ(std::filesystem::read_symlink(*ComLinkPath(5)), "/dev/null");
}

TEST(GpsclockSim, ReplaysALogWithCrLfPacedAsAt9600Baud) {
  testing::ScopedTempDir dir;
  dir.UseAsConfigHome();
  std::string log;
  for (int i = 0; i < 40; ++i) {
    log += "$GPGGA," + std::to_string(i) + ",bare LF\n";
    log += std::string(30, static_cast<char>('a' + i % 26)) + (i % 2 ? "\r\n" : "\n");
  }
  const std::filesystem::path file = dir.path() / "log.nmea";
  std::ofstream(file, std::ios::binary) << log;
  std::string expected;
  for (char c : log) {
    if (c == '\n' && (expected.empty() || expected.back() != '\r')) expected += '\r';
    expected += c;
  }

  Sim sim({"--port", "5", "--replay", QString::fromStdString(file.string())});
  ASSERT_TRUE(sim.WaitReady()) << sim.Out();
  DirectReader reader;
  ASSERT_EQ(reader.Open(), "");
  const double opened_ms = RealtimeMs();
  ASSERT_TRUE(sim.WaitFinished());
  EXPECT_EQ(sim.Process().exitCode(), 0);
  testing::SpinFor(200);

  // What was sent before the port opened may be gone, as on a real line; from then on
  // every byte arrives, with each bare LF made CR LF.
  const std::string& got = reader.lines.Raw();
  ASSERT_GT(got.size(), expected.size() / 2);
  EXPECT_EQ(got, expected.substr(expected.size() - got.size()));
  // 1.04 ms a byte at 9600 baud; the last byte arrived no sooner than that allows.
  const double took_ms = reader.lines.Lines().back().arrived_ms - opened_ms;
  EXPECT_GT(took_ms, 0.9 * 1.0417 * static_cast<double>(got.size()) - 300.0);
}

// --burst-from: each second the log's next burst, in its order, its times made the second
// it goes out in (decimals kept), its dates today's, checksums right; from the start again
// after the last burst; paced from --start-ms after the second.
TEST(GpsclockSim, BurstFromSendsTheLogsSecondsAsNow) {
  testing::ScopedTempDir dir;
  dir.UseAsConfigHome();
  const std::filesystem::path file = dir.path() / "receiver.log";
  std::ofstream(file, std::ios::binary)
      << "# a receiver\n"
      << testing::NmeaSentence("GNRMC,000941.50,A,4404.1,N,12118.8,W,0.0,,100117,,,A") << "\n"
      << testing::NmeaSentence("GPGSV,1,1,01,02,05,307,") << "\n"
      << testing::NmeaSentence("GNZDA,000941.50,10,01,2017,00,00") << "\r\n"
      << testing::NmeaSentence("GNGGA,000942,4404.1,N,12118.8,W,1,12,1.0,1144.9,M,,M,,") << "\n"
      << testing::NmeaSentence("GNRMC,000942,A,4404.1,N,12118.8,W,0.0,,100117,,,A") << "\n";
  constexpr int kStartMs = 300;
  Sim sim({"--port", "5", "--burst-from", QString::fromStdString(file.string()), "--start-ms",
           QString::number(kStartMs), "--baud", "19200"});
  ASSERT_TRUE(sim.WaitReady()) << sim.Out();
  DirectReader reader;
  ASSERT_EQ(reader.Open(), "");
  auto count = [&](const char* tag) {
    int n = 0;
    for (const Line& l : reader.lines.Lines()) n += l.text.starts_with(tag) ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(SpinUntil([&] { return count("$GNZDA,") >= 3; }));

  // The first whole burst: from the RMC of a ZDA that has its RMC in front.
  const std::vector<Line>& lines = reader.lines.Lines();
  std::size_t first = 2;
  while (!lines[first].text.starts_with("$GNZDA,") || !lines[first - 2].text.starts_with("$GN"))
    ++first;
  first -= 2;
  const char* kOrder[] = {"$GNRMC,", "$GPGSV,", "$GNZDA,", "$GNGGA,", "$GNRMC,", "$GNRMC,"};
  ASSERT_GE(lines.size(), first + 6);
  for (std::size_t k = 0; k < 6; ++k) {
    SCOPED_TRACE(lines[first + k].text);
    EXPECT_TRUE(lines[first + k].text.starts_with(kOrder[k]));
    EXPECT_TRUE(ChecksumMatches(lines[first + k].text));
  }
  EXPECT_EQ(lines[first + 1].text, testing::NmeaSentence("GPGSV,1,1,01,02,05,307,"));

  // Times and dates: the second each burst went out in, this machine's UTC date.
  for (std::size_t k : {std::size_t{0}, std::size_t{4}, std::size_t{5}}) {
    const Line& line = lines[first + k];
    SCOPED_TRACE(line.text);
    RmcFix fix;
    DecodeRmc(line.text, fix);
    ASSERT_TRUE(fix.ChecksumOk);
    const std::time_t second = FixSecond(fix);
    const double late_ms = line.arrived_ms - (static_cast<double>(second) * 1e3 + kStartMs);
    EXPECT_GE(late_ms, 0.0) << "sent before its second's start";
    EXPECT_LT(late_ms, 400.0);
    const std::string time_field = line.text.substr(7, line.text.find(',', 7) - 7);
    EXPECT_EQ(time_field.size(), k == 4 ? 6u : 9u) << "the log's decimals are kept";
  }
  const std::string& zda = lines[first + 2].text;
  std::tm utc{};
  const std::time_t now = std::time(nullptr);
  ::gmtime_r(&now, &utc);
  char date[32];
  std::snprintf(date, sizeof date, ",%02d,%02d,%04d,", utc.tm_mday, utc.tm_mon + 1,
                utc.tm_year + 1900);
  EXPECT_NE(zda.find(date), std::string::npos) << zda;
  EXPECT_EQ(zda.substr(7, 9), lines[first].text.substr(7, 9)) << "RMC and ZDA of one second";
}

// --only keeps the kinds named, from a real log that needs more than 9600 baud whole.
TEST(GpsclockSim, BurstFromARealLogKeepsOnlyTheKindsAsked) {
  const std::filesystem::path log = testing::SharedDataDir() / "ublox-neo-m9n-nmea.log";
  if (!std::filesystem::exists(log)) GTEST_SKIP() << "no " << log << " (set GPSCLOCK_SHARED_DATA)";
  testing::ScopedTempDir dir;
  dir.UseAsConfigHome();
  Sim sim(
      {"--port", "5", "--burst-from", QString::fromStdString(log.string()), "--only", "RMC,GSA"});
  ASSERT_TRUE(sim.WaitReady()) << sim.Out();
  DirectReader reader;
  ASSERT_EQ(reader.Open(), "");
  auto rmc_count = [&] {
    int n = 0;
    for (const Line& l : reader.lines.Lines()) n += l.text.starts_with("$GNRMC,") ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(SpinUntil([&] { return rmc_count() >= 3; }));
  for (const Line& line : reader.lines.Lines()) {
    SCOPED_TRACE(line.text);
    EXPECT_TRUE(line.text.substr(3, 4) == "RMC," || line.text.substr(3, 4) == "GSA,");
    EXPECT_TRUE(ChecksumMatches(line.text));
    if (line.text.starts_with("$GNRMC,")) {
      RmcFix fix;
      DecodeRmc(line.text, fix);
      EXPECT_NEAR(static_cast<double>(FixSecond(fix)), line.arrived_ms / 1e3, 2.0);
    }
  }
  const std::string err = sim.Process().readAllStandardError().toStdString();
  EXPECT_EQ(err, "") << "RMC and GSA fit in a second at 9600 baud";
}

// The owner record beside the link names the simulator and its terminal; a simulator killed
// with SIGKILL leaves both, and the next one makes the link anew.
TEST(GpsclockSim, ALinkLeftByAKilledSimulatorIsMadeAnew) {
  testing::ScopedTempDir dir;
  dir.UseAsConfigHome();
  const std::string link = *ComLinkPath(6);
  auto read_record = [&] { return ReadOwnerRecord(link); };

  Sim killed({"--port", "6"});
  ASSERT_TRUE(killed.WaitReady()) << killed.Out();
  const std::optional<PtyOwner> record = read_record();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->pid, static_cast<pid_t>(killed.Process().processId()));
  EXPECT_EQ(record->start_time, ProcessStartTime(record->pid));
  EXPECT_EQ(record->pty, std::filesystem::read_symlink(link).string());
  EXPECT_TRUE(OwnerAlive(*record));
  ::kill(static_cast<pid_t>(killed.Process().processId()), SIGKILL);
  ASSERT_TRUE(killed.WaitFinished());
  ASSERT_TRUE(std::filesystem::is_symlink(link)) << "SIGKILL leaves the link";
  EXPECT_FALSE(OwnerAlive(*record));

  Sim next({"--port", "6"});
  ASSERT_TRUE(next.WaitReady()) << next.Out();
  const std::string err = next.Process().readAllStandardError().toStdString();
  EXPECT_NE(err.find("which is gone"), std::string::npos) << err;
  const std::optional<PtyOwner> renewed = read_record();
  ASSERT_TRUE(renewed.has_value());
  EXPECT_EQ(renewed->pid, static_cast<pid_t>(next.Process().processId()));
  EXPECT_EQ(renewed->pty, std::filesystem::read_symlink(link).string());
  next.Process().terminate();
  ASSERT_TRUE(next.WaitFinished());
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_FALSE(std::filesystem::exists(OwnerRecordPath(link)));
}

// Only a link with a record naming a process that is gone, and the terminal the link still
// names, is made anew: any other link may be the user's receiver and is refused as before.
TEST(GpsclockSim, RefusesALinkItCannotShowItLeft) {
  testing::ScopedTempDir dir;
  dir.UseAsConfigHome();
  const std::string link = *ComLinkPath(5);
  const std::optional<unsigned long long> own_start = ProcessStartTime(::getpid());
  ASSERT_TRUE(own_start.has_value());
  struct Row {
    const char* name;
    std::string record;  // the text of COM5.owner; empty: none
  };
  const std::string pid = std::to_string(::getpid());
  const Row rows[] = {
      {"no record", ""},
      {"a record naming a live process", pid + "\n" + std::to_string(*own_start) + "\n/dev/null\n"},
      {"a dead owner, but the link names another device",
       pid + "\n" + std::to_string(*own_start + 1) + "\n/dev/pts/999\n"},
      {"a record that is not three lines", "garbage\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TestPty::LinkComTo(5, "/dev/null");
    std::filesystem::remove(OwnerRecordPath(link));
    if (!row.record.empty()) std::ofstream(OwnerRecordPath(link)) << row.record;
    Sim refused({"--port", "5"});
    ASSERT_TRUE(refused.WaitFinished());
    EXPECT_EQ(refused.Process().exitCode(), 2);
    const std::string err = refused.Process().readAllStandardError().toStdString();
    EXPECT_NE(err.find("already exists"), std::string::npos) << err;
    EXPECT_EQ(std::filesystem::read_symlink(link), "/dev/null");
  }
  // The same dead owner on the terminal the link names: made anew.
  std::ofstream(OwnerRecordPath(link)) << pid << "\n" << (*own_start + 1) << "\n/dev/null\n";
  Sim reclaimed({"--port", "5"});
  ASSERT_TRUE(reclaimed.WaitReady()) << reclaimed.Out();
  EXPECT_NE(std::filesystem::read_symlink(link), "/dev/null");
}

}  // namespace
}  // namespace gpsclock
