// The feed to chronyd, against a socket the test binds itself: which fixes go out, the
// sample's arithmetic with the receiver delay and the back-dated sample, the 10 s in which
// chronyd counts as in use, and the discipline's automatic steps held back meanwhile and
// taken up again once the sends fail.
#include "clock/chrony_feed.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "clock/fake_clock.h"
#include "clock_test_support.h"
#include "support/instants.h"
#include "support/said.h"
#include "support/test_env.h"

namespace gpsclock {
namespace {

using testing::RmcShape;

// A datagram socket bound at a path of the test, as chronyd binds its SOCK refclock, and
// what arrived at it.
class BoundSocket {
 public:
  explicit BoundSocket(std::string path) : path_(std::move(path)) { Bind(); }
  ~BoundSocket() { Close(); }
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;

  const std::string& path() const { return path_; }
  bool bound() const { return fd_ >= 0; }
  // chronyd stopped: the socket file stays and nobody reads it.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Every datagram waiting, each checked to be exactly one sample.
  std::vector<ChronySockSample> Drain() {
    std::vector<ChronySockSample> samples;
    unsigned char buf[128];
    for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) >= 0;) {
      EXPECT_EQ(n, static_cast<ssize_t>(sizeof(ChronySockSample)));
      ChronySockSample sample{};
      std::memcpy(&sample, buf, sizeof sample);
      samples.push_back(sample);
    }
    return samples;
  }

 private:
  void Bind() {
    ::unlink(path_.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) Close();
  }

  std::string path_;
  int fd_ = -1;
};

double TvSeconds(const ChronySockSample& s) {
  return static_cast<double>(s.tv.tv_sec) + static_cast<double>(s.tv.tv_usec) / 1e6;
}

// A discipline on fake clocks (tolerance 100 ms, Agg.Auto ticked) feeding chronyd at a
// socket in its working directory.
class ChronyFeedTest : public testing::DisciplineFixture {
 protected:
  void SetUp() override {
    DisciplineFixture::SetUp();
    ASSERT_TRUE(chronyd_.bound());
    discipline_.SetChronyFeed(&feed_);
  }

  // `count` fixes a second apart from `utc` on, with chronyd reading each sample as it comes
  // (a queue nobody reads holds about ten); the samples `socket` took.
  std::size_t FedFixes(double utc, int count, BoundSocket& socket) {
    std::size_t taken = 0;
    for (int i = 0; i < count; ++i) {
      EXPECT_TRUE(Fix(utc + i));
      if (socket.bound()) taken += socket.Drain().size();
    }
    return taken;
  }

  BoundSocket chronyd_{(dir_.path() / "gpsclock.sock").string()};
  ChronyFeed feed_{chronyd_.path()};
};

// Only a sentence that may set the clock goes to chronyd; Agg.Auto, the tolerance and the
// zone do not matter to it.
TEST_F(ChronyFeedTest, OnlyAFreshFixWithItsOwnDateAndStatusIsSent) {
  const double midnight = testing::EpochOf(testing::Utc(2024, 12, 22, 0, 0, 0));
  struct Row {
    const char* name;
    std::string body;
    bool fresh = true;
    bool agg_auto = true;
    bool ora_legale = false;  // ticked: a zone the PC (UTC+1) is not in
    bool sent = true;
  };
  const Row rows[] = {
      {"a good fix", testing::RmcBody(midnight)},
      {"a good fix with Agg.Auto unticked", testing::RmcBody(midnight), true, false},
      {"a good fix measured against another zone", testing::RmcBody(midnight), true, true, true},
      {"a backlog: its CR LF came with an earlier chunk", testing::RmcBody(midnight), false, true,
       false, false},
      {"no date field", "GPRMC,000000,A,4548.200,N,00911.700,E,012.5,271.3", true, true, false,
       false},
      {"no status", "GPRMC,000000", true, true, false, false},
      {"an empty date", testing::RmcBody(midnight, {.with_date = false}), true, true, false, false},
      {"31 April", "GPRMC,000000,A,4548.200,N,00911.700,E,012.5,271.3,310424,,", true, true, false,
       false},
      {"status V", testing::RmcBody(midnight, {.status = "V"}), true, true, false, false},
      {"mode N", testing::RmcBody(midnight, {.mode = "N"}), true, true, false, false},
      {"mode E", testing::RmcBody(midnight, {.mode = "E"}), true, true, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A good day before, so the fix holds a date and status the sentence may lack.
    controls_.c_aggiorna = false;
    StartAt(midnight - 3, 0);
    Fixes(midnight - 3, 2);
    chronyd_.Drain();
    const std::uint64_t sent_before = feed_.SamplesSent();
    controls_.c_aggiorna = row.agg_auto;
    controls_.ora_legale = row.ora_legale;
    AdvanceTo(midnight);
    Decode(row.body);
    testing::StartCapturingSaid();
    ASSERT_TRUE(discipline_.ClockCheck(Sample(row.fresh)));
    testing::TakeCapturedSaid();
    controls_.ora_legale = false;
    EXPECT_EQ(chronyd_.Drain().size(), row.sent ? 1u : 0u);
    EXPECT_EQ(feed_.SamplesSent() - sent_before, row.sent ? 1u : 0u);
  }
  EXPECT_EQ(feed_.SendsFailed(), 0u);
}

// offset = the fix's instant (date, time, decimals) + RitardoMs - tv, tv being the sample's
// CLOCK_REALTIME at its reference instant (its burst's start); per fix, unfiltered.
TEST_F(ChronyFeedTest, TheSampleIsTheFixPlusTheDelayMinusTheSample) {
  struct Row {
    const char* name;
    double pc_error_ms;  // the PC clock ahead of the truth
    double latency_ms;   // from the instant the fix names to its CR LF
    int ritardo_ms;
    double fix_fraction;         // the fix's decimals
    double burst_before_ms = 0;  // the burst's start, this long before the RMC's chunk came
    double offset_s;             // what chronyd must see: the reference minus the PC
  };
  const Row rows[] = {
      {"the PC 3 s slow, the delay known", -3000, 400, 400, 0, 0, 3.0},
      {"the PC 3 s slow, the delay unknown", -3000, 400, 0, 0, 0, 2.6},
      {"the PC 250 ms ahead", 250, 100, 100, 0, 0, -0.25},
      {"a fix at .809 of its second", 0, 120, 120, 0.809, 0, 0.0},
      {"a delay set too large", 0, 100, 300, 0, 0, 0.2},
      // The burst began 100 ms before the RMC's chunk came: tv is the burst's start.
      {"timed from the burst's start", -40, 200, 200, 0, 100, 0.04},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const double utc = kStart + 1000 + row.fix_fraction;
    StartAt(utc, row.pc_error_ms);
    discipline_.SetReceiverDelayMs(row.ritardo_ms);
    // The burst starts the latency after the instant; its RMC's chunk comes later.
    const double read_late = row.burst_before_ms / 1000.0;
    AdvanceTo(utc + row.latency_ms / 1000.0 + read_late);
    Decode(testing::RmcBody(utc));
    ClockSample sample = Sample();
    const RealtimeInstant pc_at_read = sample.realtime;
    sample.realtime = AddSeconds(sample.realtime, -read_late);
    sample.monotonic = AddSeconds(sample.monotonic, -read_late);
    sample.pc_fraction -= read_late;
    ASSERT_TRUE(discipline_.ClockCheck(sample));
    const std::vector<ChronySockSample> got = chronyd_.Drain();
    ASSERT_EQ(got.size(), 1u);
    const ChronySockSample& s = got[0];
    // tv: the PC clock at the burst's start, to the microsecond.
    EXPECT_NEAR(TvSeconds(s), SecondsBetween(RealtimeInstant{}, pc_at_read) - read_late, 1.5e-6);
    EXPECT_NEAR(s.offset, row.offset_s, 2e-6);
    // The reference time chronyd works out, tv + offset, is the truth at tv.
    EXPECT_NEAR(TvSeconds(s) + s.offset,
                utc + row.latency_ms / 1000.0 + (row.ritardo_ms - row.latency_ms) / 1000.0, 2e-6);
    EXPECT_EQ(s.pulse, 0);
    EXPECT_EQ(s.leap, 0);
    EXPECT_EQ(s.magic, kChronySockMagic);
  }
}

// Unfiltered: each fix as measured, however late, while the discipline's filter keeps the
// minimum.
TEST_F(ChronyFeedTest, EachFixIsSentAsMeasuredNotFiltered) {
  controls_.c_aggiorna = false;
  StartAt(kStart, 0);
  const double lates_ms[] = {0, 300, 120, 0, 450};
  for (std::size_t i = 0; i < std::size(lates_ms); ++i) {
    ASSERT_TRUE(Fix(kStart + static_cast<double>(i), lates_ms[i]));
  }
  const std::vector<ChronySockSample> got = chronyd_.Drain();
  ASSERT_EQ(got.size(), std::size(lates_ms));
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].offset, -lates_ms[i] / 1000.0, 2e-6) << "fix " << i;
  }
}

// chronyd counts as in use for 10 s after a send it took, on the monotonic time given.
TEST(ChronyFeedAloneTest, InUseForTenSecondsAfterTheLastSendTaken) {
  testing::ScopedTempDir dir;
  BoundSocket chronyd((dir.path() / "gpsclock.sock").string());
  ASSERT_TRUE(chronyd.bound());
  ChronyFeed feed(chronyd.path());
  Measure fix;
  fix.utc = testing::RealAt(1734776142);
  fix.fresh = true;
  fix.realtime = testing::RealAt(1734776142, 400'000'000);
  const MonotonicInstant t0 = testing::MonoAt(5000);

  EXPECT_FALSE(feed.InUse(t0)) << "before any send";
  EXPECT_EQ(feed.Summary(), "chronyd (" + chronyd.path() + "): 0 samples sent\nno error");
  ASSERT_TRUE(feed.Offer(fix, FromMs(400), t0));
  struct Probe {
    double after_s;
    bool in_use;
  };
  for (const Probe& p : {Probe{-0.2, true}, Probe{0, true}, Probe{9.999, true}, Probe{10.0, false},
                         Probe{60, false}}) {
    EXPECT_EQ(feed.InUse(AddSeconds(t0, p.after_s)), p.in_use) << p.after_s << " s after";
  }

  // chronyd stops: its socket stays, nobody reads it. The window in use holds until 10 s after
  // the last send taken, whatever fails meanwhile.
  chronyd.Close();
  testing::StartCapturingSaid();
  for (int i = 1; i <= 5; ++i) EXPECT_FALSE(feed.Offer(fix, FromMs(400), AddSeconds(t0, i)));
  const std::string failing = testing::TakeCapturedSaid();
  EXPECT_TRUE(feed.InUse(AddSeconds(t0, 9.5)));
  EXPECT_FALSE(feed.InUse(AddSeconds(t0, 10.5)));
  EXPECT_EQ(feed.SamplesSent(), 1u);
  EXPECT_EQ(feed.SendsFailed(), 5u);
  ASSERT_TRUE(feed.LastError());
  EXPECT_TRUE(feed.LastError()->IsErrno(ECONNREFUSED)) << feed.LastError()->message;
  // One line for the run, naming the errno and what to check.
  EXPECT_EQ(std::count(failing.begin(), failing.end(), '\n'), 1) << failing;
  EXPECT_NE(
      failing.find("no sample reaches chronyd: ECONNREFUSED: chronyd socket " + chronyd.path()),
      std::string::npos)
      << failing;
  EXPECT_NE(failing.find("refclock SOCK"), std::string::npos) << failing;
  EXPECT_NE(feed.Summary().find("1 sample sent, 5 failed\nlast error: ECONNREFUSED"),
            std::string::npos)
      << feed.Summary();

  // chronyd starts again: in use from the first send it takes, and the run's end is said.
  BoundSocket again(chronyd.path());
  ASSERT_TRUE(again.bound());
  testing::StartCapturingSaid();
  ASSERT_TRUE(feed.Offer(fix, FromMs(400), AddSeconds(t0, 30)));
  EXPECT_EQ(testing::TakeCapturedSaid(),
            "gpsclock: chronyd takes samples again, after 5 failed sends\n");
  EXPECT_TRUE(feed.InUse(AddSeconds(t0, 35)));
  EXPECT_EQ(again.Drain().size(), 1u);
}

TEST(ChronyFeedAloneTest, TheReasonNamesItsErrnoAndWhatToDo) {
  const std::string denied =
      ChronyFailureText(Error::FromErrno(EACCES, "chronyd socket /run/chrony.gpsclock.sock"));
  EXPECT_TRUE(denied.starts_with("EACCES: chronyd socket /run/chrony.gpsclock.sock: ")) << denied;
  EXPECT_NE(denied.find("group gpsclock with group write"), std::string::npos) << denied;
  const std::string missing = ChronyFailureText(Error::FromErrno(ENOENT, "chronyd socket /x"));
  EXPECT_TRUE(missing.starts_with("ENOENT: ")) << missing;
  EXPECT_NE(missing.find("refclock SOCK"), std::string::npos) << missing;
  const std::string full = ChronyFailureText(Error::FromErrno(EAGAIN, "chronyd socket /x"));
  EXPECT_EQ(full, std::string("EAGAIN: chronyd socket /x: ") + std::strerror(EAGAIN));
}

// Two disciplines would fight: while chronyd takes the samples the window makes no automatic
// step, however far off the clock; once the sends have failed for 10 s it steps the clock
// itself again. A forced update still goes to the setter.
TEST_F(ChronyFeedTest, AutomaticStepsWaitWhileChronydTakesTheSamples) {
  StartAt(kStart, 3000);  // far past the tolerance
  testing::StartCapturingSaid();
  EXPECT_EQ(FedFixes(kStart, 40, chronyd_), 40u);
  double utc = kStart + 39;
  EXPECT_EQ(discipline_.UpdateCount(), 0);
  EXPECT_TRUE(system_.targets.empty());
  EXPECT_TRUE(discipline_.Filter().Full()) << "the filter fills meanwhile";
  EXPECT_TRUE(discipline_.ChronyInUse(local_.Monotonic()));

  // chronyd stops: the last sample it took was the one of `utc`, a second apart each.
  chronyd_.Close();
  int first_own = -1;
  for (int i = 1; i <= 30 && first_own < 0; ++i) {
    ASSERT_TRUE(Fix(utc + i));
    if (!system_.targets.empty()) first_own = i;
  }
  const std::string said = testing::TakeCapturedSaid();
  EXPECT_EQ(first_own, std::chrono::duration_cast<std::chrono::seconds>(ChronyFeed::kInUse).count())
      << "the first automatic update comes 10 s after the last sample taken";
  EXPECT_EQ(system_.targets.size(), 1u);
  EXPECT_FALSE(discipline_.ChronyInUse(local_.Monotonic()));
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("no sample reaches chronyd: ECONNREFUSED"), std::string::npos) << said;
  utc += first_own;

  // chronyd back, and the clock knocked 3 s off again: the steps are chronyd's again.
  BoundSocket again(chronyd_.path());
  ASSERT_TRUE(again.bound());
  StepPcClock(3000);
  testing::StartCapturingSaid();
  EXPECT_EQ(FedFixes(utc + 1, 40, again), 40u);
  EXPECT_EQ(testing::TakeCapturedSaid(),
            "gpsclock: chronyd takes samples again, after 10 failed sends\n");
  EXPECT_TRUE(discipline_.Filter().Full());
  EXPECT_EQ(system_.targets.size(), 1u);

  // "Forza Aggiornamento" goes through the setter as ever.
  const UpdateOutcome forced = discipline_.PerformUpdate(UpdateTrigger::kForced);
  EXPECT_EQ(forced.kind, UpdateOutcome::Kind::kSet);
  EXPECT_EQ(system_.targets.size(), 2u);
}

}  // namespace
}  // namespace gpsclock
