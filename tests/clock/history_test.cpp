#include "clock/history.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/history_measures.h"

namespace gpsclock {
namespace {

// 2024-05-01T10:00:00Z; the monotonic clock reads 5000 s then.
constexpr RealtimeInstant kStartUtc{std::chrono::seconds{1'714'557'600}};
constexpr MonotonicInstant kStartMonotonic{std::chrono::seconds{5'000}};
constexpr Duration kSecond = std::chrono::seconds{1};

using testing::Outcome;

// A measure `after` the start, on both clocks alike.
Measure MeasureAt(Duration after, double offset_ms, bool usable = true) {
  return testing::HistoryMeasure({kStartUtc, kStartMonotonic}, after, offset_ms, usable);
}

// An offset in ms as a measure holds it: to the nanosecond.
double Held(double ms) { return ToMs(testing::Ms(ms)); }

std::vector<std::vector<std::string>> CsvRows(const std::string& csv) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t comma; (comma = line.find(',', start)) != std::string::npos;
         start = comma + 1) {
      fields.push_back(line.substr(start, comma - start));
    }
    fields.push_back(line.substr(start));
    rows.push_back(fields);
  }
  return rows;
}

template <typename T>
T Read(const std::string& text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_EQ(ec, std::errc()) << text;
  EXPECT_EQ(end, text.data() + text.size()) << text;
  return value;
}

enum Column { kUtc, kKind, kOffset, kMin, kMax, kFiltered, kUsable, kUnusable, kChronyd, kOutcome };

TEST(HistoryTest, CsvHoldsEveryMeasureAndUpdateAsTold) {
  struct Told {
    const char* name;
    std::int64_t after_ns;
    double offset_ms;
    bool usable;
    std::optional<double> filtered;
    bool chronyd;
  };
  const std::vector<Told> told = {
      {"first, no filter yet", 0, 12.3456789012345, true, std::nullopt, false},
      {"filtered, to chronyd", 40'000'000, -0.1, true, -0.125, true},
      {"negative, many digits", 1'000'000'000, -1234.56789, true, 3.0e-7, false},
      {"no usable fix", 2'000'000'000, 99.5, false, 3.0e-7, false},
      {"an hour off", 3'010'000'000, 3'600'000.25, true, 1.5, false},
  };
  History history;
  for (const Told& t : told) {
    history.AddMeasure(MeasureAt(Duration{t.after_ns}, t.offset_ms, t.usable), t.filtered);
    if (t.chronyd) history.MarkChronydSample();
  }
  // Known at 3.5 s on the monotonic clock: placed there on the reference's time.
  history.AddUpdate(Outcome(UpdateOutcome::Kind::kRefused, Errc::kDryRun),
                    kStartMonotonic + Duration{3'500'000'000});
  const std::string csv = HistoryCsv(history, kStartUtc, kStartUtc + 10 * kSecond);
  const auto rows = CsvRows(csv);
  ASSERT_EQ(rows.size(), told.size() + 1) << csv;
  for (std::size_t i = 0; i < told.size(); ++i) {
    const Told& t = told[i];
    SCOPED_TRACE(t.name);
    const auto& row = rows[i];
    ASSERT_EQ(row.size(), 11u);
    EXPECT_EQ(row[kUtc], UtcText(kStartUtc + Duration{t.after_ns}));
    EXPECT_EQ(row[kKind], "misura");
    EXPECT_EQ(Read<double>(row[kOffset]), Held(t.offset_ms));
    if (t.usable) {
      EXPECT_EQ(Read<double>(row[kMin]), Held(t.offset_ms));
      EXPECT_EQ(Read<double>(row[kMax]), Held(t.offset_ms));
    }
    if (t.filtered) {
      EXPECT_EQ(Read<double>(row[kFiltered]), *t.filtered);
    } else {
      EXPECT_EQ(row[kFiltered], "");
    }
    EXPECT_EQ(row[kUsable], t.usable ? "1" : "0");
    EXPECT_EQ(row[kUnusable], t.usable ? "0" : "1");
    EXPECT_EQ(row[kChronyd], t.chronyd ? "1" : "0");
  }
  const auto& update = rows.back();
  EXPECT_EQ(update[kUtc], "2024-05-01T10:00:03.500Z");
  EXPECT_EQ(update[kKind], "aggiornamento");
  EXPECT_EQ(update[kOutcome], "prova");
  EXPECT_EQ(update[kOutcome + 1], "prova: orologio non modificato");
}

// Beyond ten minutes each second keeps the extremes and the last of its usable measures.
TEST(HistoryTest, OlderSecondsKeepTheirExtremesAndLast) {
  History history;
  constexpr int kHz = 25;
  constexpr int kSeconds = 900;
  auto offset_of = [](int i) { return 10.0 + 7.0 * std::sin(i * 0.37) + 0.001 * i; };
  for (int i = 0; i < kSeconds * kHz; ++i) {
    // One fix in 25 has no usable time: counted, not taken as an offset.
    history.AddMeasure(MeasureAt(i * (kSecond / kHz), offset_of(i), i % kHz != 7),
                       offset_of(i) - 5);
  }
  EXPECT_LE(history.RawCount(), History::kMaxRawPoints);
  const auto rows = CsvRows(HistoryCsv(history, kStartUtc, kStartUtc + kSeconds * kSecond));
  int summaries = 0;
  for (const auto& row : rows) {
    if (row[kKind] != "secondo") continue;
    ++summaries;
    const int second = summaries - 1;
    SCOPED_TRACE(row[kUtc]);
    EXPECT_EQ(row[kUtc], UtcText(kStartUtc + second * kSecond));
    float lo = 1e9f, hi = -1e9f, last = 0;
    for (int k = 0; k < kHz; ++k) {
      if (k == 7) continue;
      const auto v = static_cast<float>(Held(offset_of(second * kHz + k)));
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      last = v;
    }
    EXPECT_EQ(Read<float>(row[kMin]), lo);
    EXPECT_EQ(Read<float>(row[kMax]), hi);
    EXPECT_EQ(Read<float>(row[kOffset]), last);
    EXPECT_EQ(Read<float>(row[kFiltered]),
              static_cast<float>(offset_of(second * kHz + kHz - 1) - 5));
    EXPECT_EQ(row[kUsable], "24");
    EXPECT_EQ(row[kUnusable], "1");
  }
  EXPECT_EQ(summaries, kSeconds - 600);
  EXPECT_EQ(rows.size() - summaries, 600u * kHz);
}

// 24 hours at 25 fixes a second, with an update every ten seconds and a sample to chronyd
// at each fix, and then two hours more: the bytes held stay under the bound and stop growing.
TEST(HistoryTest, ADayAt25HzStaysWithinTheBound) {
  History history;
  constexpr int kHz = 25;
  constexpr Duration kStep = kSecond / kHz;
  std::size_t at_day = 0, largest = 0;
  const std::size_t empty = history.MemoryBytes();
  constexpr std::int64_t kFixes = 26LL * 3600 * kHz;
  for (std::int64_t i = 0; i < kFixes; ++i) {
    const Duration after = i * kStep;
    history.AddMeasure(MeasureAt(after, 20.0 * std::sin(static_cast<double>(i) * 1e-3)), 15.0);
    history.MarkChronydSample();
    if (i % (10 * kHz) == 0) {
      history.AddUpdate(Outcome(UpdateOutcome::Kind::kRefused, Errc::kDryRun),
                        kStartMonotonic + after);
    }
    largest = std::max(largest, history.MemoryBytes());
    if (i == 24LL * 3600 * kHz - 1) at_day = history.MemoryBytes();
  }
  std::printf(
      "history: %zu bytes empty, %zu bytes after a day at %d Hz, %zu at most over 26 h "
      "(%zu raw, %zu seconds, %zu updates; bound %zu)\n",
      empty, at_day, kHz, largest, history.RawCount(), history.SecondCount(), history.UpdateCount(),
      History::kMemoryBoundBytes);
  EXPECT_LE(largest, History::kMemoryBoundBytes);
  EXPECT_LE(history.RawCount(), History::kMaxRawPoints);
  EXPECT_LE(history.SecondCount(), History::kMaxSeconds);
  EXPECT_LE(history.UpdateCount(), History::kMaxUpdates);
  // A day is what it keeps: the second day's end holds what the first day's did, within a
  // few of the deques' blocks.
  EXPECT_LE(history.MemoryBytes(), at_day + 16 * 1024);
  // And it is a day: the oldest second kept is a day before the newest measure.
  const auto samples = history.Samples(kStartUtc, kStartUtc + kFixes * kStep);
  ASSERT_FALSE(samples.empty());
  EXPECT_GE(samples.front().utc, kStartUtc + (kFixes * kStep) - History::kDaySpan - kSecond);
  EXPECT_LE(samples.front().utc, kStartUtc + (kFixes * kStep) - History::kDaySpan + kSecond);
}

TEST(HistoryTest, PlacesOnTheReferenceTimeNeverThePcClock) {
  History history;
  // Before any usable measure nothing can be placed.
  history.AddMeasure(MeasureAt(Duration{}, 1, /*usable=*/false), std::nullopt);
  history.AddUpdate(Outcome(UpdateOutcome::Kind::kRefused, Errc::kNoRecentFix), kStartMonotonic);
  EXPECT_EQ(history.Unplaced(), 1u);
  EXPECT_EQ(history.UpdateCount(), 0u);
  ASSERT_TRUE(history.LastUpdate());
  EXPECT_FALSE(history.LastUpdate()->placed);

  // The PC clock reads anything at all: only the reference and the monotonic clock count.
  Measure m = MeasureAt(kSecond, 5);
  m.realtime = RealtimeInstant{Duration{123}};
  history.AddMeasure(m, 5);
  history.AddMeasure(MeasureAt(2 * kSecond, 5), 5);
  history.AddMeasure(MeasureAt(Duration{2'500'000'000}, 5, /*usable=*/false), std::nullopt);
  history.AddUpdate(Outcome(UpdateOutcome::Kind::kSet), kStartMonotonic + Duration{2'750'000'000});
  EXPECT_EQ(history.ReferenceAt(kStartMonotonic + 9 * kSecond), kStartUtc + 9 * kSecond);
  const auto samples = history.Samples(kStartUtc, kStartUtc + 10 * kSecond);
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[2].utc, kStartUtc + Duration{2'500'000'000});
  EXPECT_EQ(samples[2].unusable, 1);
  const auto updates = history.Updates(kStartUtc, kStartUtc + 10 * kSecond);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].utc, kStartUtc + Duration{2'750'000'000});
  EXPECT_EQ(updates[0].kind, UpdateOutcome::Kind::kSet);

  // Gaps: none while usable fixes come; from the last usable one to now once none came for
  // three seconds, then up to the next usable one.
  EXPECT_TRUE(history.Gaps(kStartUtc, kStartUtc + 10 * kSecond, kStartUtc + Duration{4'900'000'000})
                  .empty());
  const auto open_gap =
      history.Gaps(kStartUtc, kStartUtc + 10 * kSecond, kStartUtc + Duration{5'100'000'000});
  ASSERT_EQ(open_gap.size(), 1u);
  EXPECT_EQ(open_gap[0].from, kStartUtc + 2 * kSecond);
  EXPECT_EQ(open_gap[0].to, kStartUtc + Duration{5'100'000'000});
  history.AddMeasure(MeasureAt(8 * kSecond, 5), 5);
  const auto closed =
      history.Gaps(kStartUtc, kStartUtc + 10 * kSecond, kStartUtc + Duration{8'100'000'000});
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].to, kStartUtc + 8 * kSecond);

  // A reference that goes back drops what lay after it: the history ends at its present.
  history.AddMeasure(MeasureAt(-5 * kSecond, 6), 6);
  const auto after_jump = history.Samples(kStartUtc - 10 * kSecond, kStartUtc + 10 * kSecond);
  ASSERT_EQ(after_jump.size(), 1u);
  EXPECT_EQ(after_jump.back().utc, kStartUtc - 5 * kSecond);
  EXPECT_TRUE(history.Updates(kStartUtc - 10 * kSecond, kStartUtc + 10 * kSecond).empty());
}

// A view's gaps are read from the last usable measure before it on, not from the day's
// start: they are those of the whole history that meet the view, wherever the view begins
// (in a gap, in the seconds kept, at the raw points' edge) and however far it reaches.
TEST(HistoryTest, AViewsGapsAreThoseOfTheWholeHistoryThatMeetIt) {
  History history;
  const auto unusable = [](int s) {
    return (s >= 100 && s < 110) || (s >= 700 && s < 720) || (s >= 1390 && s < 1420) ||
           (s >= 1800 && s < 1810) || s > 1995;
  };
  for (int s = 0; s <= 2000; ++s) history.AddMeasure(MeasureAt(s * kSecond, 1, !unusable(s)), 1);
  ASSERT_GT(history.SecondCount(), 0u);  // the oldest part is kept as seconds
  const RealtimeInstant now = kStartUtc + 2002 * kSecond;
  const std::vector<HistoryGap> all = history.Gaps(kStartUtc - kSecond, now, now);
  ASSERT_EQ(all.size(), 5u);
  for (int from : {0, 50, 105, 400, 705, 1395, 1405, 1425, 1805, 1990, 1999}) {
    for (int reach : {2, 10, 300, 3000}) {
      const RealtimeInstant f = kStartUtc + from * kSecond, t = f + reach * kSecond;
      std::vector<HistoryGap> expected;
      for (const HistoryGap& g : all) {
        if (g.to >= f && g.from <= t) expected.push_back(g);
      }
      const std::vector<HistoryGap> got = history.Gaps(f, t, now);
      ASSERT_EQ(got.size(), expected.size()) << "from " << from << " s, reach " << reach << " s";
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].from, expected[i].from) << "from " << from << ", gap " << i;
        EXPECT_EQ(got[i].to, expected[i].to) << "from " << from << ", gap " << i;
      }
    }
  }
}

TEST(HistoryTest, DriftIsTheFilteredOffsetsSlopeBetweenTheLastTwoUpdates) {
  History history;
  // The PC clock gains 120 ms an hour; updates at 100 s and at 1900 s, none set it.
  auto offset_at = [](double s) { return 120.0 * s / 3600.0; };
  for (int s = 0; s <= 2000; ++s) {
    history.AddMeasure(MeasureAt(s * kSecond, offset_at(s) + (s % 3)), offset_at(s));
    if (s == 100 || s == 1900) {
      history.AddUpdate(Outcome(UpdateOutcome::Kind::kRefused, Errc::kDryRun),
                        kStartMonotonic + s * kSecond);
    }
  }
  const std::optional<double> drift = history.DriftMsPerHour();
  ASSERT_TRUE(drift);
  EXPECT_NEAR(*drift, 120.0, 1e-6);

  // Once the stretch between them is older than the raw span, it is read from the seconds
  // kept (their filtered offsets as floats).
  for (int s = 2001; s <= 2000 + 15 * 60; ++s) {
    history.AddMeasure(MeasureAt(s * kSecond, offset_at(s)), offset_at(s));
  }
  const std::optional<double> from_seconds = history.DriftMsPerHour();
  ASSERT_TRUE(from_seconds);
  EXPECT_NEAR(*from_seconds, 120.0, 1e-3);

  // Two updates a few seconds apart say nothing of a drift.
  History close;
  for (int s = 0; s <= 60; ++s) close.AddMeasure(MeasureAt(s * kSecond, 1), 1);
  close.AddUpdate(Outcome(UpdateOutcome::Kind::kSet), kStartMonotonic + 40 * kSecond);
  close.AddUpdate(Outcome(UpdateOutcome::Kind::kSet), kStartMonotonic + 50 * kSecond);
  EXPECT_FALSE(close.DriftMsPerHour());
}

}  // namespace
}  // namespace gpsclock
