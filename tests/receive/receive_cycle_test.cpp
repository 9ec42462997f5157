#include "receive/receive_cycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "clock/fake_clock.h"
#include "support/nmea_sentence.h"
#include "support/test_env.h"

namespace gpsclock {
namespace {

using testing::NmeaSentence;

const std::string kRmcA = "$GPRMC,094512,A,4548.200,N,00911.700,E,012.5,271.3,150608,002.4,E*71";
const std::string kRmcB =
    NmeaSentence("GPRMC,094513,A,4548.300,S,00911.800,W,010.0,180.0,150608,001.0,W");
const std::string kGga =
    NmeaSentence("GPGGA,094512,4548.200,N,00911.700,E,1,08,0.9,120.0,M,47.0,M,,");
const std::string kGsa = NmeaSentence("GPGSA,A,3,03,04,06,13,,,,,,,,,1.8,0.9,1.5");
const std::string kGsv =
    NmeaSentence("GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00");
const std::string kCrLf = "\r\n";
// The talkers the cycle must read, written out here rather than taken from the receiver.
const char* const kTalkersRead[] = {"GP", "GN", "GL", "GA", "GB", "BD", "GQ", "GI"};

// Records the order of the hook calls: C ClockCheck, V the CVisualizza read, R RefreshDisplay.
struct RecordingHooks : CycleHooks {
  const RmcFix* fix = nullptr;
  bool visualizza = true;
  bool check_result = true;
  mutable std::string log;  // CVisualizza is a const read
  std::vector<ClockSample> samples;
  std::vector<std::string> checked;  // GpsTime seen by each ClockCheck

  bool ClockCheck(const ClockSample& sample) override {
    log += 'C';
    samples.push_back(sample);
    checked.push_back(fix->GpsTime);
    return check_result;
  }
  bool CVisualizza() const override {
    log += 'V';
    return visualizza;
  }
  void RefreshDisplay() override { log += 'R'; }
};

// Counts readings, to show the cycle reads the clock exactly once per cycle, and the
// conversions of a reading into local time.
class CountingClock final : public LocalClock {
 public:
  RealtimeInstant Now() const override {
    ++reads;
    return fake.Now();
  }
  MonotonicInstant Monotonic() const override { return fake.Monotonic(); }
  LocalReading Local(RealtimeInstant t) const override {
    ++conversions;
    return fake.Local(t);
  }
  FakeLocalClock fake;
  mutable int reads = 0;
  mutable int conversions = 0;
};

class ReceiveCycleTest : public ::testing::Test {
 protected:
  ReceiveCycleTest() {
    testing::PinZone("CET-1");
    hooks_.fix = &fix_;
    clock_.fake.SetLocal(2026, 12, 22, 10, 45, 12, 500'000'000);
  }

  // Sentence of the RMC taken by the cycle, or nullopt.
  std::optional<std::string> Cycle(std::string_view chunk) {
    last_ = receiver_.ReceiveCycle(chunk);
    if (!last_.took_rmc) return std::nullopt;
    return fix_.Sentence;
  }
  std::string Buffer() const { return std::string(receiver_.Buffer().View()); }

  RmcFix fix_;
  CountingClock clock_;
  RecordingHooks hooks_;
  Receiver receiver_{fix_, clock_, hooks_};
  CycleReport last_;
};

TEST_F(ReceiveCycleTest, NoiseRmcAndGgaInOneChunk) {
  EXPECT_EQ(Cycle("x\x01" + kRmcA + kCrLf + kGga + kCrLf), kRmcA);
  EXPECT_EQ(hooks_.log, "CVR");
  EXPECT_EQ(fix_.GpsTime, "09:45:12");
  EXPECT_TRUE(fix_.ChecksumOk);
  EXPECT_EQ(last_.removed_others, 1);
  EXPECT_EQ(Buffer(), "\n");
}

// One row per behaviour of the extraction rules: the chunks of successive cycles, the
// sentence each cycle should cut out, the hook calls of the whole row and what stays.
struct Step {
  std::string chunk;
  std::optional<std::string> takes;
  std::optional<int> removes_others = std::nullopt;  // GGA, GSA and GSV removed, when checked
};
struct Row {
  std::string name;
  std::vector<Step> steps;
  std::string hook_log;
  std::string buffer_after;
  bool visualizza = true;
};

// Runs each row on a receiver of its own.
void RunRows(const std::vector<Row>& rows, const LocalClock& clock) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RmcFix fix;
    RecordingHooks hooks;
    hooks.fix = &fix;
    hooks.visualizza = row.visualizza;
    Receiver receiver(fix, clock, hooks);
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
      SCOPED_TRACE("cycle " + std::to_string(i + 1));
      const CycleReport report = receiver.ReceiveCycle(row.steps[i].chunk);
      EXPECT_EQ(report.took_rmc, row.steps[i].takes.has_value());
      if (row.steps[i].takes) {
        EXPECT_EQ(fix.Sentence, *row.steps[i].takes);
      }
      if (row.steps[i].removes_others) {
        EXPECT_EQ(report.removed_others, *row.steps[i].removes_others);
      }
    }
    EXPECT_EQ(hooks.log, row.hook_log);
    EXPECT_EQ(receiver.Buffer().View(), row.buffer_after);
  }
}

TEST_F(ReceiveCycleTest, ExtractionRules) {
  const std::string lower_rmc = "$gprmc" + kRmcA.substr(6);
  const std::string bad_rmc = kRmcA.substr(0, kRmcA.size() - 2) + "72";
  const std::vector<Row> rows = {
      {"chunk ends inside the sentence",
       {{kRmcA.substr(0, 30), std::nullopt}, {kRmcA.substr(30) + kCrLf, kRmcA}},
       "CVR",
       "\n"},
      {"chunk ends after the CR", {{kRmcA + "\r", std::nullopt}, {"\n", kRmcA}}, "CVR", "\n"},
      {"tag split across chunks",
       {{"$GP", std::nullopt}, {"RMC" + kRmcA.substr(6) + kCrLf, kRmcA}},
       "CVR",
       "\n"},
      {"GGA in front of the RMC goes with it; the GGA step finds nothing",
       {{kGga + kCrLf + kRmcA + kCrLf, kRmcA, 0}},
       "CVR",
       "\n"},
      // Mend: one RMC per cycle left the second waiting for a later read.
      {"two RMC in one chunk: both in that cycle, in order",
       {{kRmcA + kCrLf + kRmcB + kCrLf, kRmcB}, {"", std::nullopt}},
       "CVRCVR",
       "\n"},
      {"two RMC and a GSV: both RMC decoded before the GSV goes",
       {{kRmcA + kCrLf + kRmcB + kCrLf + kGsv + kCrLf, kRmcB, 1}, {"", std::nullopt}},
       "CVRCVR",
       "\n"},
      {"an RMC complete, the next one not yet: that one comes with its line end",
       {{kRmcA + kCrLf + kRmcB.substr(0, 20), kRmcA}, {kRmcB.substr(20) + kCrLf, kRmcB}},
       "CVRCVR",
       "\n"},
      {"wrong checksum: removed, no hooks", {{bad_rmc + kCrLf + kGsa + kCrLf, bad_rmc}}, "", "\n"},
      {.name = "CVisualizza unticked: checked, not shown",
       .steps = {{kRmcA + kCrLf, kRmcA}},
       .hook_log = "CV",
       .buffer_after = "\n",
       .visualizza = false},
      {"lower-case tag and LF-only ends are never taken",
       {{lower_rmc + kCrLf, std::nullopt}, {"$GPGGA,1,2\n$GPGSV,x\r", std::nullopt, 0}},
       "",
       lower_rmc + kCrLf + "$GPGGA,1,2\n$GPGSV,x\r"},
      {"an LF-only RMC runs on to the next CR LF",
       {{kRmcA + "\n" + kGga + kCrLf, kRmcA + "\n" + kGga}},
       "",
       "\n"},
      {"the GGA removal also takes the GSV and GSA in front of it",
       {{kGsv + kCrLf + kGsa + kCrLf + kGga + kCrLf + "tail", std::nullopt, 1}},
       "",
       "\ntail"},
  };
  RunRows(rows, clock_);
}

// The same sentence with another talker in front of its kind.
std::string WithTalker(const std::string& sentence, std::string_view talker) {
  return NmeaSentence(std::string(talker) + sentence.substr(3, sentence.find('*') - 3));
}

TEST_F(ReceiveCycleTest, TalkerRows) {
  std::vector<Row> rows;
  for (const std::string_view talker : kTalkersRead) {
    const std::string rmc = WithTalker(kRmcA, talker);
    rows.push_back({"each kind from talker " + std::string(talker),
                    {{rmc + kCrLf + WithTalker(kGga, talker) + kCrLf + WithTalker(kGsa, talker) +
                          kCrLf + WithTalker(kGsv, talker) + kCrLf,
                      rmc, 3}},
                    "CVR",
                    "\n"});
  }
  const std::string gn_rmc = WithTalker(kRmcA, "GN");
  const std::string gl_gsv = WithTalker(kGsv, "GL");
  const std::string ga_gsv = WithTalker(kGsv, "GA");
  // Both RMCs in the first cycle; the second takes what stands in front of it.
  rows.push_back({"mixed talkers in one stream: every RMC of any talker",
                  {{gn_rmc + kCrLf + kGga + kCrLf + WithTalker(kGsa, "GN") + kCrLf + gl_gsv +
                        kCrLf + ga_gsv + kCrLf + WithTalker(kRmcB, "BD") + kCrLf,
                    WithTalker(kRmcB, "BD"), 0},
                   {"", std::nullopt, 0}},
                  "CVRCVR",
                  "\n"});
  rows.push_back({"a \"$GNRMC\" in front of a \"$GPGSV\" is decoded, not discarded",
                  {{gn_rmc + kCrLf + kGsv + kCrLf, gn_rmc, 1}},
                  "CVR",
                  "\n"});
  rows.push_back({"a \"$GPGSV\" in front of a \"$GNRMC\" goes with it",
                  {{kGsv + kCrLf + gn_rmc + kCrLf, gn_rmc, 0}},
                  "CVR",
                  "\n"});
  std::string never;
  for (const std::string_view talker : {"gp", "gn", "Gn", "gL", "bd", "XX", "GS", "P"}) {
    never += "$" + std::string(talker) + kRmcA.substr(3) + kCrLf;
    never += "$" + std::string(talker) + kGsv.substr(3) + kCrLf;
  }
  never += "$GPrmc" + kRmcA.substr(6) + kCrLf + "$GNgsv" + kGsv.substr(6) + kCrLf;
  rows.push_back({"lower-case and unknown talkers and kinds are never taken",
                  {{never, std::nullopt, 0}},
                  "",
                  never});
  RunRows(rows, clock_);
}

// Two accepted RMCs with the same time field (a receiver sending "$GPRMC" and "$GNRMC" for
// one fix, or a repeat) are both decoded and shown; only the first is measured. An empty
// time field repeats nothing: such a sentence goes to ClockCheck, which refuses it.
TEST_F(ReceiveCycleTest, RepeatedTimeFieldIsCheckedOnce) {
  const std::string gp = kRmcA;
  const std::string gn = WithTalker(kRmcA, "GN");
  const std::string same_second_decimals =
      NmeaSentence("GNRMC,094512.50,A,4548.200,N,00911.700,E,012.5,271.3,150608,002.4,E");
  const std::string bad_gn = gn.substr(0, gn.size() - 1) + (gn.back() == '0' ? "1" : "0");
  // A receiver without a fix: no time, and nothing else, in two sentences of one talker.
  const std::string no_time = NmeaSentence("GPRMC,,V,,,,,,,,,,N");
  const std::string no_time_no_mode = NmeaSentence("GPRMC,,V,,,,,,,,,");
  const std::vector<Row> rows = {
      {"GP then GN of one fix", {{gp + kCrLf + gn + kCrLf, gn}, {"", std::nullopt}}, "CVRVR", "\n"},
      {"the same sentence twice", {{gp + kCrLf, gp}, {gp + kCrLf, gp}}, "CVRVR", "\n"},
      {"other decimals are another time",
       {{gp + kCrLf, gp}, {same_second_decimals + kCrLf, same_second_decimals}},
       "CVRCVR",
       "\n"},
      {"a rejected repeat still comes out, and the next time is checked",
       {{gp + kCrLf, gp}, {bad_gn + kCrLf, bad_gn}, {kRmcB + kCrLf, kRmcB}},
       "CVRCVR",
       "\n"},
      {"an empty time repeats none: each sentence without one goes to the check",
       {{no_time + kCrLf, no_time}, {no_time_no_mode + kCrLf, no_time_no_mode}},
       "CVRCVR",
       "\n"},
      {"the time after a different one is checked again",
       {{gp + kCrLf, gp}, {kRmcB + kCrLf, kRmcB}, {gn + kCrLf, gn}},
       "CVRCVRCVR",
       "\n"},
  };
  RunRows(rows, clock_);

  // The report says so: three taken in one cycle, the GN one a repeat, two measured.
  EXPECT_EQ(Cycle(gp + kCrLf + gn + kCrLf + kRmcB + kCrLf), kRmcB);
  EXPECT_EQ(last_.rmcs, 3);
  EXPECT_EQ(last_.repeated_times, 1);
  EXPECT_EQ(hooks_.checked, (std::vector<std::string>{"09:45:12", "09:45:13"}));
  EXPECT_EQ(Cycle(""), std::nullopt);
}

TEST_F(ReceiveCycleTest, WrongChecksumLeavesTheFixAndTheDisplayAlone) {
  Cycle(kRmcA + kCrLf);
  const std::string bad = kRmcB.substr(0, kRmcB.size() - 1) + (kRmcB.back() == '0' ? "1" : "0");
  EXPECT_EQ(Cycle(bad + kCrLf), bad);
  EXPECT_FALSE(fix_.ChecksumOk);
  EXPECT_EQ(fix_.GpsTime, "09:45:12");
  EXPECT_EQ(hooks_.log, "CVR");
}

// A fix whose check fails is still removed with everything in front of it, and the RMCs after
// it in the chunk are still checked; the GGA/GSA/GSV steps do not run in that cycle, and
// the next cycle goes on normally.
TEST_F(ReceiveCycleTest, FailedCheckRemovesTheSentenceAndAbandonsTheOtherSteps) {
  hooks_.check_result = false;
  EXPECT_EQ(Cycle("noise" + kRmcA + kCrLf + kGsa + kCrLf + kRmcB + kCrLf + kGga + kCrLf), kRmcB);
  EXPECT_TRUE(last_.abandoned);
  EXPECT_EQ(last_.rmcs, 2);
  EXPECT_EQ(last_.removed_others, 0);
  EXPECT_EQ(hooks_.log, "CC");  // neither the tick state nor the display
  EXPECT_EQ(Buffer(), "\n" + kGga + kCrLf);

  hooks_.check_result = true;
  EXPECT_EQ(Cycle(""), std::nullopt);
  EXPECT_FALSE(last_.abandoned);
  EXPECT_EQ(last_.removed_others, 1);
  EXPECT_EQ(Buffer(), "\n");
}

// Every split of a stream into two chunks (tags, CR and LF split anywhere) gives the same
// sentences, the same fields and the same buffer at the end.
TEST_F(ReceiveCycleTest, EverySplitPointGivesTheSameResult) {
  const std::string stream =
      "\x80junk" + kGga + kCrLf + kRmcA + kCrLf + kGsv + kCrLf + kGsa + kCrLf + kRmcB + kCrLf;
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    RmcFix fix;
    RecordingHooks hooks;
    hooks.fix = &fix;
    Receiver receiver(fix, clock_, hooks);
    int taken = 0;
    const auto run = [&](std::string_view chunk) {
      const CycleReport report = receiver.ReceiveCycle(chunk);
      taken += report.rmcs;
      return report.TookAnything();
    };
    run(std::string_view(stream).substr(0, split));
    run(std::string_view(stream).substr(split));
    while (run("")) {
    }
    EXPECT_EQ(taken, 2);
    EXPECT_EQ(fix.Sentence, kRmcB);
    EXPECT_EQ(hooks.checked, (std::vector<std::string>{"09:45:12", "09:45:13"}));
    EXPECT_EQ(fix.LatHemisphere, "S");
    EXPECT_EQ(receiver.Buffer().View(), "\n");
  }
}

// The sample is read once per cycle, after the chunk arrived, in double precision.
TEST_F(ReceiveCycleTest, TakesOneClockSamplePerCycle) {
  clock_.fake.SetLocal(2026, 12, 22, 23, 59, 59, 123'456'000);
  Cycle("$GPRMC,2359");  // completes nothing, still samples
  EXPECT_EQ(clock_.reads, 1);
  Cycle("59,A,4548.200,N,00911.700,E,,,,");
  EXPECT_EQ(clock_.reads, 2);

  clock_.fake.SetLocal(2026, 12, 22, 23, 59, 59, 987'654'321);
  const std::string body = "GPRMC,235959,A,4548.200,N,00911.700,E,,,,";
  const std::string tail = NmeaSentence(body).substr(body.size() + 1);  // "*hh"
  EXPECT_TRUE(Cycle(tail + kCrLf));
  EXPECT_EQ(clock_.reads, 3);
  ASSERT_EQ(hooks_.samples.size(), 1u);
  EXPECT_EQ(hooks_.samples[0].pc_seconds, 86399);
  EXPECT_NEAR(hooks_.samples[0].pc_fraction, 0.987654321, 1e-9);

  clock_.fake.SetLocal(2026, 12, 22, 23, 59, 59, 123'456'000);
  Cycle(kRmcA + kCrLf);
  ASSERT_EQ(hooks_.samples.size(), 2u);
  EXPECT_EQ(hooks_.samples[1].pc_seconds, 86399);
  EXPECT_NEAR(hooks_.samples[1].pc_fraction, 0.123456, 1e-9);
}

// Every cycle reads the clock, but only a cycle that hands an RMC to the clock check turns
// the reading into local time; the sample then still is the one read as its chunk came.
TEST_F(ReceiveCycleTest, ConvertsTheLocalTimeOnlyForAMeasuredSentence) {
  const std::string rmc = kRmcA + kCrLf;
  const std::size_t half = rmc.size() / 2;
  int cycles = 0;
  for (const std::string& nothing_taken : {std::string(), std::string("noise\x80"), kGga + kCrLf,
                                           kGsa + kCrLf + kGsv + kCrLf, rmc.substr(0, half)}) {
    SCOPED_TRACE(nothing_taken);
    EXPECT_FALSE(Cycle(nothing_taken));
    EXPECT_EQ(clock_.reads, ++cycles);
    EXPECT_EQ(clock_.conversions, 0);
  }
  clock_.fake.SetLocal(2026, 12, 22, 10, 45, 13, 250'000'000);
  EXPECT_EQ(Cycle(rmc.substr(half)), kRmcA);
  clock_.fake.Advance(5);  // after the cycle: no part of the sample
  EXPECT_EQ(clock_.reads, cycles + 1);
  EXPECT_EQ(clock_.conversions, 1);
  ASSERT_EQ(hooks_.samples.size(), 1u);
  EXPECT_EQ(hooks_.samples[0].pc_seconds, 10 * 3600 + 45 * 60 + 13);
  EXPECT_NEAR(hooks_.samples[0].pc_fraction, 0.25, 1e-9);
  EXPECT_EQ(hooks_.samples[0].utc_offset_seconds, 3600);  // CET-1
}

TEST_F(ReceiveCycleTest, BoundKeepsTheBufferFlatAndLaterSentencesStillDecode) {
  const std::string lower = "$gprmc" + kRmcA.substr(6) + kCrLf;
  std::size_t sent = 0;
  while (sent < 3 * RxBuffer::kMaxSize) {
    Cycle(lower);
    sent += lower.size();
    ASSERT_LE(receiver_.Buffer().size(), RxBuffer::kMaxSize);
  }
  EXPECT_EQ(receiver_.Buffer().size(), RxBuffer::kMaxSize);
  EXPECT_EQ(Cycle(kRmcA + kCrLf), kRmcA);
  EXPECT_EQ(hooks_.log, "CVR");
  EXPECT_EQ(Buffer(), "\n");
}

// A tag whose sentence never ended and that the bound pushed out is forgotten: the next
// complete sentence is cut from its own tag.
TEST_F(ReceiveCycleTest, TagPushedOutByTheBoundIsForgotten) {
  Cycle("$GPRMC,094511,A");
  const std::string filler(100, ',');
  for (std::size_t n = 0; n < RxBuffer::kMaxSize; n += filler.size()) Cycle(filler);
  EXPECT_EQ(Cycle(kRmcA + kCrLf), kRmcA);
  EXPECT_TRUE(fix_.ChecksumOk);
}

// The cycle remembers how far it searched; a plain model that searches the whole buffer
// from the start every time, for each talker's tag, must agree with it after every cycle,
// over a stream made of tags of several talkers, line-end pieces, noise and long fillers
// that hit the bound.
TEST_F(ReceiveCycleTest, AgreesWithAModelThatAlwaysSearchesFromTheStart) {
  const std::string gn_rmc = WithTalker(kRmcA, "GN");
  const std::vector<std::string> pieces = {kRmcA,
                                           kRmcB,
                                           gn_rmc,
                                           WithTalker(kRmcB, "GL"),
                                           kGga,
                                           WithTalker(kGga, "GN"),
                                           kGsa,
                                           kGsv,
                                           WithTalker(kGsv, "BD"),
                                           "$GPRMC",
                                           "$GNRMC",
                                           "$GPGGA",
                                           "$GAGSA",
                                           "$GQGSV",
                                           "$GP",
                                           "$G",
                                           "RMC",
                                           "\r",
                                           "\n",
                                           kCrLf,
                                           ",",
                                           "x",
                                           "$gprmc",
                                           "$gnRMC",
                                           std::string(9000, 'z'),
                                           "\r\r\n",
                                           std::string(1, '\0')};
  unsigned seed = 2024;
  const auto next = [&seed](unsigned mod) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % mod;
  };
  std::string stream;
  while (stream.size() < 400'000) stream += pieces[next(static_cast<unsigned>(pieces.size()))];

  std::string model;
  std::optional<std::string> model_last_time;
  const auto model_cut = [&model](std::string_view kind) -> std::optional<std::string> {
    std::size_t s = std::string::npos;
    for (const std::string_view talker : kTalkersRead) {
      s = std::min(s, model.find("$" + std::string(talker) + std::string(kind)));
    }
    if (s == std::string::npos) return std::nullopt;
    const std::size_t e = model.find(kCrLf, s);
    if (e == std::string::npos) return std::nullopt;
    std::string sentence = model.substr(s, e - s);
    model.erase(0, e + 1);
    return sentence;
  };
  std::size_t at = 0;
  for (int cycle = 0; at < stream.size() || cycle % 50 != 0; ++cycle) {
    const std::string_view chunk =
        std::string_view(stream).substr(std::min(at, stream.size()), next(5) == 0 ? 0 : next(120));
    at += chunk.size();
    model += chunk;
    if (model.size() > RxBuffer::kMaxSize) model.erase(0, model.size() - RxBuffer::kMaxSize);
    hooks_.check_result = next(7) != 0;

    const std::size_t checks_before = hooks_.samples.size();
    const std::optional<std::string> taken = Cycle(chunk);
    // Every complete RMC, in order: the model cuts until none is left.
    std::optional<std::string> expected;
    int expected_count = 0;
    std::size_t checked = 0;
    while (const std::optional<std::string> cut = model_cut("RMC")) {
      expected = cut;
      ++expected_count;
      RmcFix decoded;
      DecodeRmc(*cut, decoded);
      if (!decoded.ChecksumOk) continue;
      const std::size_t comma = cut->find(',');
      const std::string time =
          comma == std::string::npos
              ? ""
              : cut->substr(comma + 1, cut->find_first_of(",*", comma + 1) - comma - 1);
      if (time.empty() || time != model_last_time) ++checked;
      model_last_time = time;
    }
    ASSERT_EQ(taken, expected) << "cycle " << cycle;
    ASSERT_EQ(last_.rmcs, expected_count) << "cycle " << cycle;
    ASSERT_EQ(hooks_.samples.size() - checks_before, checked) << "cycle " << cycle;
    if (!(checked > 0 && !hooks_.check_result)) {
      for (const char* kind : {"GGA", "GSA", "GSV"}) model_cut(kind);
    }
    ASSERT_TRUE(receiver_.Buffer().View() == model) << "cycle " << cycle;
  }
}

TEST_F(ReceiveCycleTest, BadInputNeverStopsTheStream) {
  const std::string nul_and_high = std::string("\0\0\xff\x80$GP\0RMC", 11);
  const std::string huge_sentence = "$GPRMC," + std::string(40'000, '9') + "*00";
  const std::string commas = "$GPRMC" + std::string(10'000, ',') + "*2C";
  const std::string no_end(1'000'000, 'A');
  struct BadRow {
    const char* name;
    std::string input;
    std::size_t chunk;
  };
  const BadRow rows[] = {
      {"NUL and high bytes", nul_and_high, 3},
      {"40,000-character sentence", huge_sentence + kCrLf, 32},
      {"40,000-character sentence in one chunk", huge_sentence + kCrLf, 1 << 20},
      {"long comma run", commas + kCrLf, 32},
      {"a megabyte without a line end", no_end, 1024},
      {"a megabyte without a line end in one chunk", no_end, 1 << 20},
  };
  for (const BadRow& row : rows) {
    SCOPED_TRACE(row.name);
    RmcFix fix;
    RecordingHooks hooks;
    hooks.fix = &fix;
    Receiver receiver(fix, clock_, hooks);
    for (std::size_t at = 0; at < row.input.size(); at += row.chunk) {
      receiver.ReceiveCycle(std::string_view(row.input).substr(at, row.chunk));
      ASSERT_LE(receiver.Buffer().size(), RxBuffer::kMaxSize);
    }
    const CycleReport report = receiver.ReceiveCycle(kRmcA + kCrLf);
    EXPECT_TRUE(report.took_rmc);
    EXPECT_EQ(fix.Sentence, kRmcA);
    EXPECT_TRUE(fix.ChecksumOk);
    EXPECT_EQ(receiver.Buffer().View(), "\n");
  }
}

}  // namespace
}  // namespace gpsclock
