// gpsclock-sim as both back ends read it: its link, its sentences, and the moment each
// RMC's LF arrives, checked against the time the decoder reads from that RMC.
#include <gtest/gtest.h>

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
#include "serial/serial_test_support.h"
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
  unsigned sum = 0;
  for (std::size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(sentence[i]);
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", sum);
  return sentence.substr(star + 1) == hex;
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
      {"direct back end, receiver 1500 ms ahead", true, 1500, 100, false},
      {"serial control, receiver 700 ms behind, status V", false, -700, 250, true},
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

}  // namespace
}  // namespace gpsclock
