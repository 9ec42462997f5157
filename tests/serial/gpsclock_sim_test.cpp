// gpsclock-sim as both back ends read it: its link, its sentences, and the moment each
// RMC's LF arrives, checked against the time the decoder reads from that RMC; the reads a
// plain reader of its terminal sees under each kind of port, and its fixes at up to 25 a
// second.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/process_rights.h"
#include "nmea/rmc.h"
#include "serial/direct_port.h"
#include "serial/mscomm.h"
#include "serial/pty_owner.h"
#include "serial/serial_test_support.h"
#include "support/child_process.h"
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

// The window drops every capability it was started with, and a process without them may not
// read the descriptors of one that holds more, even of the same user: root's simulator would
// then look as if it no longer held its terminal. It holds none, so a reader without any
// capability finds its record good.
TEST(GpsclockSim, ItHoldsNoCapabilitySoAWindowWithoutAnyCanVouchForIt) {
  testing::ScopedTempDir dir;
  dir.UseAsConfigHome();
  Sim sim({"--port", "7"});
  ASSERT_TRUE(sim.WaitReady()) << sim.Out();
  const std::string status = "/proc/" + std::to_string(sim.Process().processId()) + "/status";
  const std::optional<CapabilityMasks> masks = ReadCapabilityMasks(status);
  ASSERT_TRUE(masks.has_value()) << status;
  EXPECT_EQ(masks->effective, 0U);
  EXPECT_EQ(masks->permitted, 0U);
  EXPECT_EQ(masks->ambient, 0U);

  const std::string device = std::filesystem::read_symlink(*ComLinkPath(7)).string();
  const testing::ChildOutcome vouched = testing::RunInChild([&] {
    if (!DropProcessRights().Safe()) return 3;
    return CheckPtyOwner(7, device).ok() ? 0 : 1;
  });
  EXPECT_TRUE(vouched.ExitedWith(0)) << vouched;
  sim.Process().terminate();
  ASSERT_TRUE(sim.WaitFinished());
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

// The kinds of port the simulator can be: --pacing bytes8, uart14, usb.
enum class Port { kBytes8, kUart14, kUsb };

// What a plain reader of the terminal gets: each read, with the moment it returned.
struct RawRead {
  double at_ms;
  std::string bytes;
};

std::string DeviceOf(const Sim& sim) {
  const std::size_t at = sim.Out().find("device: ");
  if (at == std::string::npos) return {};
  return sim.Out().substr(at + 8, sim.Out().find('\n', at) - at - 8);
}

// Reads the terminal `device` as fast as it can until the simulator hangs it up (it ends
// after its --seconds, or its log), or 20 s pass.
std::vector<RawRead> ReadUntilHangUp(const std::string& device) {
  std::vector<RawRead> reads;
  const int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open " << device;
    return reads;
  }
  const double give_up_ms = RealtimeMs() + 20000;
  char buffer[65536];
  while (RealtimeMs() < give_up_ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      reads.push_back({RealtimeMs(), std::string(buffer, static_cast<std::size_t>(n))});
    } else if (n == 0 || errno != EAGAIN) {
      break;  // hung up
    }
  }
  ::close(fd);
  return reads;
}

// The size most reads have.
std::size_t CommonSize(const std::vector<RawRead>& reads) {
  std::map<std::size_t, int> count;
  for (const RawRead& r : reads) ++count[r.bytes.size()];
  return std::max_element(count.begin(), count.end(),
                          [](const auto& a, const auto& b) { return a.second < b.second; })
      ->first;
}

// The share of the stream's LFs that are not the last byte of their read.
double ShareOfLfInsideReads(const std::vector<RawRead>& reads) {
  int inside = 0;
  int all = 0;
  for (const RawRead& r : reads) {
    for (std::size_t i = 0; i < r.bytes.size(); ++i) {
      if (r.bytes[i] != '\n') continue;
      ++all;
      inside += i + 1 < r.bytes.size() ? 1 : 0;
    }
  }
  return all == 0 ? 0 : static_cast<double>(inside) / all;
}

// Under each kind of port, whatever the simulator sends: the reads have the port's shape,
// every byte arrives once and unchanged, and no faster than the line (and the USB frames)
// carry it. The first read is left out of the shapes: it takes what waited before the
// reader opened. Counts allow for a late reader joining groups and for a rare stray read.
TEST(GpsclockSim, EachKindOfPortShapesTheReadsAndKeepsEveryByte) {
  testing::ScopedTempDir dir;
  dir.UseAsConfigHome();
  auto write_log = [&](const char* name, int lines) {
    std::string log;
    for (int i = 0; i < lines; ++i) {
      log += testing::NmeaSentence("GPTXT,01,01,02," + std::to_string(i) + "," +
                                   std::string(static_cast<std::size_t>(i * 7 % 40), 'x')) +
             "\r\n";
    }
    std::ofstream(dir.path() / name, std::ios::binary) << log;
    return std::pair{QString::fromStdString((dir.path() / name).string()), log};
  };
  const auto [short_log, short_text] = write_log("short.nmea", 40);
  const auto [long_log, long_text] = write_log("long.nmea", 800);
  std::ofstream(dir.path() / "receiver.log", std::ios::binary)
      << testing::NmeaSentence("GNRMC,000941.50,A,4404.1,N,12118.8,W,0.0,,100117,,,A") << "\n"
      << testing::NmeaSentence("GPGSV,1,1,01,02,05,307,") << "\n"
      << testing::NmeaSentence("GNGGA,000941.50,4404.1,N,12118.8,W,1,12,1.0,1144.9,M,,M,,") << "\n";
  const QString burst_log = QString::fromStdString((dir.path() / "receiver.log").string());

  enum class Content { kMade, kLog, kBursts };
  struct Row {
    const char* name;
    QStringList args;
    Port pacing;
    int baud;
    Content content;
    std::string log;  // kLog: what the log sends
  };
  const Row rows[] = {
      {"8-byte bursts by default, made sentences",
       {"--seconds", "3"},
       Port::kBytes8,
       9600,
       Content::kMade,
       {}},
      {"bytes8, a log replayed",
       {"--pacing", "bytes8", "--replay", short_log},
       Port::kBytes8,
       9600,
       Content::kLog,
       short_text},
      {"uart14, made sentences",
       {"--pacing", "uart14", "--seconds", "3"},
       Port::kUart14,
       9600,
       Content::kMade,
       {}},
      {"uart14, a log replayed at 19200",
       {"--pacing", "uart14", "--baud", "19200", "--replay", short_log},
       Port::kUart14,
       19200,
       Content::kLog,
       short_text},
      {"uart14, a receiver's bursts",
       {"--pacing", "uart14", "--burst-from", burst_log, "--seconds", "3"},
       Port::kUart14,
       9600,
       Content::kBursts,
       {}},
      {"usb at 115200, made sentences",
       {"--pacing", "usb", "--baud", "115200", "--seconds", "3"},
       Port::kUsb,
       115200,
       Content::kMade,
       {}},
      {"usb at 1000000 baud, more than a frame carries, a log replayed",
       {"--pacing", "usb", "--baud", "1000000", "--replay", long_log},
       Port::kUsb,
       1000000,
       Content::kLog,
       long_text},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Sim sim(QStringList{"--port", "5"} + row.args);
    ASSERT_TRUE(sim.WaitReady()) << sim.Out();
    const std::vector<RawRead> all = ReadUntilHangUp(DeviceOf(sim));
    ASSERT_TRUE(sim.WaitFinished());
    EXPECT_EQ(sim.Process().exitCode(), 0);
    ASSERT_GT(all.size(), 20u);
    const std::vector<RawRead> reads(all.begin() + 1, all.end());
    std::string got;
    for (const RawRead& r : all) got += r.bytes;

    // Every byte once and unchanged: the log's tail exactly; made sentences and bursts
    // whole, each checksum right, made ones in their order.
    if (row.content == Content::kLog) {
      ASSERT_GT(got.size(), row.log.size() / 2);
      EXPECT_EQ(got, row.log.substr(row.log.size() - got.size()));
    } else {
      ASSERT_TRUE(got.ends_with("\r\n"));
      std::vector<std::string> lines;
      for (std::size_t at = got.find("\r\n") + 2, end; at < got.size(); at = end + 2) {
        end = got.find("\r\n", at);
        lines.push_back(got.substr(at, end - at));
      }
      ASSERT_GE(lines.size(), 6u);
      const char* kOrder[] = {"RMC,", "GGA,", "GSA,", "GSV,", "GSV,", "GSV,"};
      std::size_t first = 0;
      while (row.content == Content::kMade && !lines[first].starts_with("$GPRMC,")) ++first;
      for (std::size_t i = first; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_TRUE(ChecksumMatches(lines[i]));
        if (row.content == Content::kMade) {
          EXPECT_EQ(lines[i].substr(3, 4), kOrder[(i - first) % 6]);
        }
      }
    }

    // No faster than the line, nor than 64 bytes a 1 ms frame.
    double per_ms = row.baud / 10000.0;
    if (row.pacing == Port::kUsb) per_ms = std::min(per_ms, 64.0);
    std::size_t after_first = 0;
    for (std::size_t i = 1; i < reads.size(); ++i) after_first += reads[i].bytes.size();
    EXPECT_GE(reads.back().at_ms - reads.front().at_ms, 0.9 * after_first / per_ms - 2.0);

    auto share = [&](auto stray) {
      const auto n = std::count_if(reads.begin(), reads.end(), stray);
      return static_cast<double>(n) / static_cast<double>(reads.size());
    };
    const std::size_t common = CommonSize(reads);
    switch (row.pacing) {
      case Port::kBytes8:
        EXPECT_EQ(common, 8u);
        EXPECT_LE(share([](const RawRead& r) { return r.bytes.size() > 8; }), 0.05);
        // Each sentence goes out in bursts of its own.
        if (row.content == Content::kMade) {
          EXPECT_LE(ShareOfLfInsideReads(reads), 0.1);
        }
        break;
      case Port::kUart14: {
        EXPECT_EQ(common, 14u);
        // A read short of whole FIFOs is the timeout's, and the line goes quiet after it;
        // before each quiet gap the last sentence has arrived whole.
        int strays = 0;
        for (std::size_t i = 0; i + 1 < reads.size(); ++i) {
          const double gap_ms = reads[i + 1].at_ms - reads[i].at_ms;
          if (reads[i].bytes.size() % 14 != 0 && gap_ms < 30) ++strays;
          if (row.content != Content::kLog && gap_ms > 200) {
            EXPECT_TRUE(reads[i].bytes.ends_with("\r\n")) << "held until the next second";
          }
        }
        EXPECT_LE(strays, std::max<std::size_t>(1, reads.size() / 50));
        // The FIFO does not care where a sentence ends.
        if (row.content == Content::kMade) {
          EXPECT_GE(ShareOfLfInsideReads(reads), 0.5);
        }
        break;
      }
      case Port::kUsb: {
        // What arrived in 1 ms of the line, at most 64 bytes, once a millisecond.
        const double per_frame = std::min(64.0, row.baud / 10000.0);
        EXPECT_LE(std::abs(static_cast<double>(common) - per_frame), 1.0) << common;
        int over = 0;
        std::vector<double> gaps;
        for (std::size_t i = 1; i < reads.size(); ++i) {
          const double gap_ms = reads[i].at_ms - reads[i - 1].at_ms;
          if (gap_ms < 20) gaps.push_back(gap_ms);
          if (reads[i].bytes.size() > 64 * (1 + static_cast<std::size_t>(std::ceil(gap_ms)))) {
            ++over;
          }
        }
        EXPECT_LE(over, std::max<std::size_t>(1, reads.size() / 50));
        ASSERT_FALSE(gaps.empty());
        std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
        EXPECT_GT(gaps[gaps.size() / 2], 0.7);
        EXPECT_LT(gaps[gaps.size() / 2], 3.0);
        break;
      }
    }
  }
}

// The lines of the reads, each with the moment the read that ended it came.
std::vector<Line> LinesOf(const std::vector<RawRead>& reads) {
  std::vector<Line> lines;
  std::string pending;
  for (const RawRead& r : reads) {
    pending += r.bytes;
    for (std::size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
      lines.push_back({pending.substr(0, end), r.at_ms});
      pending.erase(0, end + 2);
    }
  }
  return lines;
}

// --rate-hz N: N fixes a second, each a whole set of sentences whose time fields carry the
// fix's hundredths, each RMC ending at its fix's epoch plus the latency; with any pacing.
TEST(GpsclockSim, SendsUpTo25FixesASecondWithHundredths) {
  struct Row {
    int rate;
    const char* pacing;
  };
  for (const Row& row : {Row{10, "bytes8"}, Row{20, "uart14"}, Row{25, "usb"}}) {
    SCOPED_TRACE(std::to_string(row.rate) + " Hz, " + row.pacing);
    testing::ScopedTempDir dir;
    dir.UseAsConfigHome();
    constexpr int kLatencyMs = 30;
    Sim sim({"--port", "5", "--rate-hz", QString::number(row.rate), "--baud", "115200", "--pacing",
             row.pacing, "--latency-ms", QString::number(kLatencyMs), "--seconds", "3"});
    ASSERT_TRUE(sim.WaitReady()) << sim.Out();
    const std::vector<Line> lines = LinesOf(ReadUntilHangUp(DeviceOf(sim)));
    ASSERT_TRUE(sim.WaitFinished());
    EXPECT_EQ(sim.Process().exitCode(), 0);
    std::size_t first = 0;
    while (first < lines.size() && !lines[first].text.starts_with("$GPRMC,")) ++first;
    ASSERT_GE(lines.size(), first + 6 * 2 * static_cast<std::size_t>(row.rate));

    const int step = 100 / row.rate;  // hundredths between fixes
    const char* kOrder[] = {"$GPRMC,", "$GPGGA,", "$GPGSA,", "$GPGSV,", "$GPGSV,", "$GPGSV,"};
    long previous = -1;  // hundredths of the previous RMC since the epoch
    std::vector<double> rmc_arrivals;
    for (std::size_t i = first; i + 6 <= lines.size(); i += 6) {
      const std::string& rmc = lines[i].text;
      SCOPED_TRACE(rmc);
      for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_TRUE(lines[i + k].text.starts_with(kOrder[k])) << lines[i + k].text;
        EXPECT_TRUE(ChecksumMatches(lines[i + k].text)) << lines[i + k].text;
      }
      // hhmmss.ss, the same in the fix's GGA.
      const std::string time_field = rmc.substr(7, rmc.find(',', 7) - 7);
      ASSERT_EQ(time_field.size(), 9u);
      EXPECT_EQ(lines[i + 1].text.substr(7, 10), time_field + ",");
      RmcFix fix;
      DecodeRmc(rmc, fix);
      ASSERT_TRUE(fix.ChecksumOk);
      const int hundredths = std::stoi(time_field.substr(7, 2));
      EXPECT_EQ(hundredths % step, 0);
      const long at = static_cast<long>(FixSecond(fix)) * 100 + hundredths;
      if (previous >= 0) {
        EXPECT_EQ(at, previous + step) << "the next fix";
        // Its LF goes out at its epoch plus the latency.
        const double late_ms = lines[i].arrived_ms - (static_cast<double>(at) * 10 + kLatencyMs);
        EXPECT_GE(late_ms, -1.0) << "the LF went out before its time";
        EXPECT_LT(late_ms, 250.0);
        rmc_arrivals.push_back(lines[i].arrived_ms);
      }
      previous = at;
    }
    // About N a second arrive.
    ASSERT_FALSE(rmc_arrivals.empty());
    const auto in_a_second = std::count_if(rmc_arrivals.begin(), rmc_arrivals.end(), [&](double t) {
      return t >= rmc_arrivals.front() && t < rmc_arrivals.front() + 1000;
    });
    EXPECT_GE(in_a_second, row.rate * 8 / 10);
    EXPECT_LE(in_a_second, row.rate * 12 / 10);
  }
}

// Refused before it makes anything, with one line saying why and exit status 2: an unknown
// kind of port or rate, a rate whose fixes the line cannot carry, a rate for a log.
TEST(GpsclockSim, RefusesPacingsAndRatesItCannotSend) {
  testing::ScopedTempDir dir;
  dir.UseAsConfigHome();
  const QString log = QString::fromStdString((dir.path() / "receiver.log").string());
  std::ofstream(dir.path() / "receiver.log")
      << testing::NmeaSentence("GNRMC,000941.50,A,4404.1,N,12118.8,W,0.0,,100117,,,A") << "\n";
  struct Row {
    QStringList args;
    const char* says;
  };
  const Row rows[] = {
      {{"--pacing", "uart16"}, "bytes8, uart14, usb"},
      {{"--pacing", "USB"}, "bytes8, uart14, usb"},
      {{"--rate-hz", "7"}, "1, 5, 10, 20, 25"},
      {{"--rate-hz", "10.0"}, "1, 5, 10, 20, 25"},
      {{"--rate-hz", "20"}, "--baud 115200"},
      {{"--rate-hz", "10", "--baud", "9600", "--pacing", "usb"}, "--baud 115200"},
      {{"--rate-hz", "25", "--baud", "115200", "--jitter-ms", "10"}, "--jitter-ms"},
      {{"--rate-hz", "10", "--burst-from", log, "--baud", "115200"}, "--burst-from"},
      {{"--rate-hz", "1", "--replay", log}, "--replay"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.join(' ').toStdString());
    Sim refused(QStringList{"--port", "5"} + row.args);
    ASSERT_TRUE(refused.WaitFinished());
    EXPECT_EQ(refused.Process().exitCode(), 2);
    const std::string err = refused.Process().readAllStandardError().toStdString();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(row.says), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(*ComLinkPath(5)));
  }
}

}  // namespace
}  // namespace gpsclock
