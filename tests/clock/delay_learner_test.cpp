// The delay learner against a fake kernel state and an in-memory store, on a monotonic
// time the test moves a second per fix: it learns a receiver's delay within a millisecond,
// only after ten minutes of unbroken synchronisation, and never when the clock it measures
// against cannot be trusted, when the tool steers by its own fixes, or over a value set by
// hand.
#include "clock/delay_learner.h"

#include <gtest/gtest.h>
#include <sys/timex.h>

#include <functional>
#include <random>
#include <string>

#include "clock/fake_clock.h"
#include "clock/sync_state.h"
#include "support/said.h"

namespace gpsclock {
namespace {

constexpr SyncReading kSynced = kSyncedReading;

class FakeDelayStore final : public DelayStore {
 public:
  Result<StoredDelay> ReadDelay() override {
    ++reads;
    if (on_read) on_read(stored);
    return stored;
  }
  Status WriteDelay(int ms, DelaySource source) override {
    ++writes;
    if (refuse) return Error::FromErrno(EROFS, "GPS.ini");
    stored = {.ms = ms, .source = source};
    return {};
  }
  StoredDelay stored;
  std::function<void(StoredDelay&)> on_read;  // another writer, just before the read
  bool refuse = false;
  int reads = 0;
  int writes = 0;
};

// A receiver `delay_ms` late, its sentences delayed further now and then by up to 100 ms
// (a busy line, a late wake-up), as the gross offset of a PC clock that is right.
class Receiver {
 public:
  explicit Receiver(double delay_ms, unsigned seed = 1) : delay_ms_(delay_ms), rng_(seed) {}
  double NextOffsetMs() {
    std::uniform_real_distribution<double> small(0.0, 0.4);
    std::uniform_real_distribution<double> large(0.0, 100.0);
    std::bernoulli_distribution quick(0.3);
    return delay_ms_ + (quick(rng_) ? small(rng_) : large(rng_));
  }

 private:
  double delay_ms_;
  std::mt19937 rng_;
};

class DelayLearnerTest : public ::testing::Test {
 protected:
  // One fix a second on the monotonic clock, from `second` on.
  std::optional<LearntDelay> Fix(double offset_ms, bool valid = true) {
    const LearnerFix fix{.monotonic = {.tv_sec = 1000 + second_, .tv_nsec = 250'000'000},
                         .gross_offset_ms = offset_ms,
                         .valid = valid};
    ++second_;
    return learner_.OnFix(fix, conditions_);
  }
  // Feeds `seconds` fixes from `receiver`; the first value learnt and the second it came.
  std::optional<std::pair<LearntDelay, long>> Run(Receiver& receiver, long seconds,
                                                  const std::function<void(long)>& each = {}) {
    for (long i = 0; i < seconds; ++i) {
      if (each) each(second_);
      const long at = second_;
      if (std::optional<LearntDelay> learnt = Fix(receiver.NextOffsetMs())) {
        return std::make_pair(*learnt, at);
      }
    }
    return std::nullopt;
  }

  static constexpr long kTenMinutes = 600;
  FakeSyncState sync_;
  FakeDelayStore store_;
  LearnerConditions conditions_;
  DelayLearner learner_{sync_, store_};
  long second_ = 0;
};

TEST_F(DelayLearnerTest, LearnsTheReceiversDelayWithinOneMillisecond) {
  for (double delay : {3.0, 100.0, 412.3, 1500.0, -200.0}) {
    SCOPED_TRACE("delay " + std::to_string(delay));
    FakeSyncState sync;
    FakeDelayStore store;
    DelayLearner learner(sync, store);
    Receiver receiver(delay, 7);
    std::optional<LearntDelay> learnt;
    long second = 0;
    testing::StartCapturingSaid();
    for (; second < kTenMinutes + 600 && !learnt; ++second) {
      learnt = learner.OnFix({.monotonic = {.tv_sec = second, .tv_nsec = 0},
                              .gross_offset_ms = receiver.NextOffsetMs(),
                              .valid = true},
                             {});
    }
    const std::string err = testing::TakeCapturedSaid();
    ASSERT_TRUE(learnt.has_value());
    // Only after ten minutes of synchronisation, and over at least 60 fixes.
    EXPECT_GE(second, kTenMinutes + DelayLearner::kMinFixes);
    EXPECT_GE(learnt->fixes, DelayLearner::kMinFixes);
    EXPECT_NEAR(learnt->delay_ms, delay, 1.0);
    EXPECT_EQ(store.stored.ms, learnt->delay_ms);
    EXPECT_EQ(store.stored.source, DelaySource::kMeasured);
    EXPECT_EQ(store.writes, 1);
    EXPECT_EQ(err, "gpsclock: receiver delay learnt: " + std::to_string(learnt->delay_ms) +
                       " ms from " + std::to_string(learnt->fixes) + " fixes\n");
  }
}

TEST_F(DelayLearnerTest, AReceiverThatNeverSettlesTeachesNothing) {
  // Each sentence late by anything up to 200 ms: the minima of 16 never agree within 2 ms.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> late(0.0, 200.0);
  for (long i = 0; i < kTenMinutes + 300; ++i) ASSERT_FALSE(Fix(300 + late(rng)));
  EXPECT_EQ(store_.writes, 0);
}

// Each row breaks one condition; twenty minutes of fixes teach nothing.
struct Untrusted {
  const char* name;
  std::function<void(FakeSyncState&, LearnerConditions&, DelayLearner&, long second)>
      each;  // run before the fix of each second
};

TEST_F(DelayLearnerTest, NothingIsLearntWhenTheClockOrTheFixesCannotBeTrusted) {
  const Untrusted rows[] = {
      {"unsynchronised",
       [](FakeSyncState& s, auto&, auto&, long) { s.reading.status |= STA_UNSYNC; }},
      {"kernel time error",
       [](FakeSyncState& s, auto&, auto&, long) { s.reading.state = TIME_ERROR; }},
      {"estimated error 3 ms",
       [](FakeSyncState& s, auto&, auto&, long) { s.reading.esterror_us = 3000; }},
      {"kernel state unreadable", [](FakeSyncState& s, auto&, auto&, long) { s.fail = true; }},
      {"unsynchronised for one second every nine minutes",
       [](FakeSyncState& s, auto&, auto&, long t) {
         s.reading.status = (t % 540 == 539) ? STA_UNSYNC : STA_PLL;
       }},
      {"a step every nine minutes",
       [](auto&, auto&, DelayLearner& l, long t) {
         if (t % 540 == 539) l.OnClockStep();
       }},
      {"Agg.Auto ticked", [](auto&, LearnerConditions& c, auto&, long) { c.auto_update = true; }},
      {"chronyd socket in use",
       [](auto&, LearnerConditions& c, auto&, long) { c.chrony_socket_in_use = true; }},
  };
  for (const Untrusted& row : rows) {
    SCOPED_TRACE(row.name);
    FakeSyncState sync;
    FakeDelayStore store;
    LearnerConditions conditions;
    DelayLearner learner(sync, store);
    Receiver receiver(412);
    for (long t = 0; t < 2 * kTenMinutes; ++t) {
      row.each(sync, conditions, learner, t);
      ASSERT_FALSE(learner.OnFix({.monotonic = {.tv_sec = t, .tv_nsec = 0},
                                  .gross_offset_ms = receiver.NextOffsetMs(),
                                  .valid = true},
                                 conditions))
          << "learnt at second " << t;
    }
    EXPECT_EQ(store.writes, 0);
  }
}

TEST_F(DelayLearnerTest, InvalidFixesAStepOrAGapMakeTheMeasurementStartOver) {
  Receiver receiver(250);
  ASSERT_FALSE(Run(receiver, kTenMinutes + 40));
  EXPECT_EQ(learner_.FixesCounted(), 40);
  // An invalid fix: the 40 fixes are lost, the ten minutes are not.
  ASSERT_FALSE(Fix(250, /*valid=*/false));
  EXPECT_EQ(learner_.FixesCounted(), 0);
  std::optional<std::pair<LearntDelay, long>> learnt = Run(receiver, 200);
  ASSERT_TRUE(learnt);
  EXPECT_EQ(learnt->first.delay_ms, 250);
  EXPECT_GE(learnt->first.fixes, DelayLearner::kMinFixes);

  // A step: the ten minutes start again.
  store_.stored = {};
  learner_.OnClockStep();
  EXPECT_FALSE(Run(receiver, kTenMinutes + DelayLearner::kMinFixes - 2));
  EXPECT_TRUE(Run(receiver, 200));

  // Fixes 11 s apart: the kernel's state between them was not seen.
  store_.stored = {};
  second_ += 11;
  EXPECT_FALSE(Run(receiver, kTenMinutes + DelayLearner::kMinFixes - 2));
  EXPECT_TRUE(Run(receiver, 200));
}

TEST_F(DelayLearnerTest, AValueSetByHandIsNeverOverwritten) {
  Receiver receiver(412);
  store_.stored = {.ms = 100, .source = DelaySource::kSet};
  EXPECT_FALSE(Run(receiver, kTenMinutes + 300));
  EXPECT_EQ(store_.writes, 0);
  EXPECT_GT(store_.reads, 0);

  // Set by hand while the window ran: the source is read again just before the write.
  store_.stored = {.ms = 0, .source = DelaySource::kMeasured};
  store_.on_read = [](StoredDelay& s) { s = {.ms = 90, .source = DelaySource::kSet}; };
  EXPECT_FALSE(Run(receiver, 300));
  EXPECT_EQ(store_.writes, 0);
  EXPECT_EQ(store_.stored.ms, 90);
}

TEST_F(DelayLearnerTest, StoresOnlyAChangeOfMoreThanOneMillisecondWithinTheLimits) {
  struct Row {
    const char* name;
    double delay_ms;
    StoredDelay stored;
    bool written;
  };
  const Row rows[] = {
      {"nothing stored yet", 412, {}, true},
      {"learnt before, 1 ms off", 412, {.ms = 413, .source = DelaySource::kMeasured}, false},
      {"learnt before, the same", 412, {.ms = 412, .source = DelaySource::kMeasured}, false},
      {"learnt before, 2 ms off", 412, {.ms = 410, .source = DelaySource::kMeasured}, true},
      // A value kept as the starting point is learnt now, whatever it comes out as.
      {"not yet learnt, the same", 412, {.ms = 412, .source = DelaySource::kUnlearnt}, true},
      {"of the old meaning, the same",
       412,
       {.ms = 412, .source = DelaySource::kUnlearnt, .old_meaning = true},
       true},
      {"set by hand in the old meaning",
       412,
       {.ms = 226, .source = DelaySource::kSet, .old_meaning = true},
       true},
      {"default 0, 1 ms late receiver", 1, {}, false},
      {"longest delay", 2000, {}, true},
      {"too late to be a delay", 2100, {}, false},
      {"too early to be a delay", -1100, {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeSyncState sync;
    FakeDelayStore store;
    store.stored = row.stored;
    DelayLearner learner(sync, store);
    Receiver receiver(row.delay_ms);
    bool learnt = false;
    for (long t = 0; t < kTenMinutes + 300; ++t) {
      learnt = learnt || learner
                             .OnFix({.monotonic = {.tv_sec = t, .tv_nsec = 0},
                                     .gross_offset_ms = receiver.NextOffsetMs(),
                                     .valid = true},
                                    {})
                             .has_value();
    }
    EXPECT_EQ(learnt, row.written);
    EXPECT_EQ(store.writes, row.written ? 1 : 0);
    if (row.written) {
      EXPECT_NEAR(store.stored.ms, row.delay_ms, 1.0);
    }
    // Within the limits a measurement ends by reading the store: at most once a minute.
    EXPECT_LE(store.reads, 300 / DelayLearner::kMinFixes + 1);
  }
}

TEST_F(DelayLearnerTest, AFailedWriteIsReportedAndNotPassedOffAsLearnt) {
  Receiver receiver(412);
  store_.refuse = true;
  testing::StartCapturingSaid();
  EXPECT_FALSE(Run(receiver, kTenMinutes + 100));
  const std::string err = testing::TakeCapturedSaid();
  EXPECT_GE(store_.writes, 1);
  EXPECT_NE(err.find("receiver delay not stored: GPS.ini: Read-only file system"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("learnt"), std::string::npos) << err;
}

TEST(DelaySourceText, RoundTripsTheStoredTexts) {
  EXPECT_EQ(DelaySourceText(DelaySource::kMeasured), "misurato");
  EXPECT_EQ(DelaySourceText(DelaySource::kSet), "impostato");
  EXPECT_EQ(ReadDelaySource("misurato"), DelaySource::kMeasured);
  EXPECT_EQ(ReadDelaySource("impostato"), DelaySource::kSet);
  EXPECT_EQ(DelaySourceText(DelaySource::kUnlearnt), "da misurare");
  EXPECT_EQ(ReadDelaySource("da misurare"), DelaySource::kUnlearnt);
  EXPECT_EQ(ReadDelaySource("Misurato"), std::nullopt);
  EXPECT_EQ(ReadDelaySource(""), std::nullopt);
}

TEST(SyncState, SynchronisedMeansNoErrorNoUnsyncAndAnEstimatedErrorOfAtMostTwoMs) {
  struct Row {
    const char* name;
    SyncReading reading;
    bool synced;
  };
  const Row rows[] = {
      {"locked", kSynced, true},
      {"2 ms exactly", {.state = TIME_OK, .status = STA_PLL, .esterror_us = 2000}, true},
      {"leap second pending",
       {.state = TIME_INS, .status = STA_PLL | STA_INS, .esterror_us = 0},
       true},
      {"2.001 ms", {.state = TIME_OK, .status = STA_PLL, .esterror_us = 2001}, false},
      {"STA_UNSYNC", {.state = TIME_OK, .status = STA_UNSYNC, .esterror_us = 0}, false},
      {"TIME_ERROR", {.state = TIME_ERROR, .status = 0, .esterror_us = 0}, false},
      {"no service (the kernel's start-up state)",
       {.state = TIME_ERROR, .status = STA_UNSYNC, .esterror_us = 16'000'000},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IsSynchronised(row.reading), row.synced);
  }
}

// The real source reads the kernel's state without any right (the suite runs without
// CAP_SYS_TIME) and reports what ntp_adjtime itself says.
TEST(SyncState, TheKernelSourceReadsWithoutARight) {
  const Result<SyncReading> reading = KernelSyncState().Read();
  ASSERT_TRUE(reading) << reading.error().message;
  timex tx{};
  const int state = ::ntp_adjtime(&tx);
  EXPECT_EQ(reading->state, state);
  EXPECT_EQ(reading->status & STA_UNSYNC, tx.status & STA_UNSYNC);
}

}  // namespace
}  // namespace gpsclock
