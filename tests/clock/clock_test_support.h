// Clock-room test support: the window's controls as a plain struct, SYSTEMTIME values
// built in one line, and a discipline on fake clocks in its own working directory, fed by
// a simulated receiver whose sentences name true UTC seconds and arrive a latency later.
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clock/clock_discipline.h"
#include "clock/fake_clock.h"
#include "clock/measure.h"
#include "support/nmea_sentence.h"
#include "support/test_env.h"

namespace gpsclock::testing {

// The window's controls as plain fields, with the initial texts of the window.
struct PlainControls final : ClockControls {
  const RmcFix* fix = nullptr;  // whose time an update's line quotes
  bool ora_legale = false;
  bool c_aggiorna = true;
  std::string ldif = "0";
  std::string text2 = "Aggiornamenti Orari";
  // Each shown outcome with Text2 as it stood at that moment.
  std::vector<std::pair<UpdateOutcome, std::string>> shown;
  std::vector<double> offsets;  // every offset shown, as the number
  std::vector<std::optional<FilteredOffset>> filtered;
  std::vector<std::optional<ZoneMismatch>> zones;       // every change of the zone state
  std::vector<std::optional<Incoherence>> incoherence;  // every change of the receiver's

  bool OraLegale() const override { return ora_legale; }
  bool CAggiorna() const override { return c_aggiorna; }
  std::string LDIF() const override { return ldif; }
  std::string GpsTime() const override { return fix != nullptr ? fix->GpsTime : std::string(); }
  // The window's LDIF text: whole milliseconds, halves away from zero, plain digits.
  void ShowOffset(double ms, const std::optional<FilteredOffset>& f) override {
    offsets.push_back(ms);
    filtered.push_back(f);
    ldif = std::to_string(std::llround(ms));
  }
  void SetText2(const std::string& text) override { text2 = text; }
  void ShowUpdateOutcome(const UpdateOutcome& outcome) override {
    shown.emplace_back(outcome, text2);
  }
  void ShowZoneMismatch(const std::optional<ZoneMismatch>& mismatch) override {
    zones.push_back(mismatch);
  }
  void ShowIncoherence(const std::optional<Incoherence>& state) override {
    incoherence.push_back(state);
  }
};

// A discipline fed as the pipeline feeds it: each check of `fix` against a sample goes
// through the measuring step first, with OraLegale and the receiver delay in use.
class FixDiscipline : public ClockDiscipline {
 public:
  FixDiscipline(const RmcFix& fix, PlainControls& controls, SystemClock& system_clock,
                const LocalClock& local_clock, StepDetector* step_detector = nullptr)
      : ClockDiscipline(controls, system_clock, local_clock, step_detector),
        fix_(fix),
        controls_(controls) {
    controls.fix = &fix;
  }
  using ClockDiscipline::ClockCheck;
  bool ClockCheck(const ClockSample& sample) {
    const std::optional<Measure> measure = MeasureRmc(
        fix_, sample,
        {.summer_time = controls_.OraLegale(), .receiver_delay = FromMs(ReceiverDelayMs())});
    return measure && ClockCheck(*measure);
  }

 private:
  const RmcFix& fix_;
  const PlainControls& controls_;
};

inline SystemTime Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  SystemTime t;
  t.wYear = static_cast<std::uint16_t>(y);
  t.wMonth = static_cast<std::uint16_t>(mo);
  t.wDay = static_cast<std::uint16_t>(d);
  t.wHour = static_cast<std::uint16_t>(h);
  t.wMinute = static_cast<std::uint16_t>(mi);
  t.wSecond = static_cast<std::uint16_t>(s);
  t.wMilliseconds = static_cast<std::uint16_t>(ms);
  return t;
}

inline double EpochOf(const SystemTime& t) { return static_cast<double>(ToEpochSeconds(t)); }

// What each call set the clock to, as UTC fields.
inline std::vector<SystemTime> Calls(const FakeSystemClock& clock) {
  std::vector<SystemTime> calls;
  for (const RealtimeInstant& t : clock.applied) calls.push_back(ToSystemTime(t));
  return calls;
}

// The body of an RMC naming `utc` (seconds since the epoch), with the decimals given.
struct RmcShape {
  const char* status = "A";
  bool with_date = true;
  const char* mode = "A";  // nullptr: a sentence of NMEA before 2.3, without one
  int decimals = 3;        // of the time element; 0 for hhmmss
};
inline std::string RmcBody(double utc, const RmcShape& shape = {}) {
  const double whole = std::floor(utc);
  const time_t secs = static_cast<time_t>(whole);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char time_text[64];
  std::snprintf(time_text, sizeof time_text, "%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string time = time_text;
  if (shape.decimals > 0) {
    // NMEA writes "." whatever the locale: to_chars, never printf.
    char fraction[64];
    const auto end = std::to_chars(fraction, fraction + sizeof fraction, utc - whole,
                                   std::chars_format::fixed, shape.decimals)
                         .ptr;
    time += std::string(fraction + 1, end);  // ".809"
  }
  char date[64];
  std::snprintf(date, sizeof date, "%02d%02d%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100);
  std::string body = "GPRMC," + time + "," + shape.status + ",4548.200,N,00911.700,E,012.5,271.3," +
                     (shape.with_date ? date : "") + ",002.4,E";
  if (shape.mode != nullptr) body += std::string(",") + shape.mode;
  return body;
}

// A discipline on fake clocks, it_IT at UTC+1 (OraLegale unticked agrees), writing its log
// into a fresh working directory; tolerance 100 ms. The test moves true time on; the fake
// local clock follows it with its own error, which only a set or a step changes.
class DisciplineFixture : public ::testing::Test {
 protected:
  // 21 December 2024, 10:15:42 UTC.
  static constexpr double kStart = 1734776142.0;

  void SetUp() override {
    PinZone("CET-1");
    ASSERT_TRUE(PinLocale("it_IT.UTF-8"));
    dir_.EnterAsWorkingDir();
    StartAt(kStart, 0.0);
    discipline_.SetToleranceMs(100);
  }

  bool LogExists() const { return std::filesystem::exists(kTimeLogName); }
  std::string Log() const { return ReadFile(kTimeLogName); }

  // True time `truth`, the PC clock `pc_error_ms` ahead of it.
  void StartAt(double truth, double pc_error_ms) {
    truth_ = truth;
    local_.SetEpoch(truth + pc_error_ms / 1000.0);
  }
  // Time passes on both clocks of the PC.
  void AdvanceTo(double truth) {
    local_.Advance(truth - truth_);
    truth_ = truth;
  }
  // Someone else steps the PC clock by `ms`.
  void StepPcClock(double ms) { local_.Set(AddSeconds(local_.Now(), ms / 1000.0)); }
  // How far the PC clock is ahead of the truth now.
  double PcErrorMs() const {
    return 1000.0 * SecondsBetween(AddSeconds(RealtimeInstant{}, truth_), local_.Now());
  }

  // Decodes the sentence of `body` into the fix, as the receive cycle does.
  void Decode(const std::string& body) { DecodeRmc(NmeaSentence(body), fix_); }
  // The sample of this moment, as the cycle would take it.
  ClockSample Sample(bool fresh = true) const {
    ClockSample s = TakeSample(local_);
    s.rmc_fresh = fresh;
    return s;
  }
  // The receiver's fix for the instant `utc`, arriving `latency_ms` later (true time).
  bool Fix(double utc, double latency_ms = 0, const RmcShape& shape = {}, bool fresh = true) {
    AdvanceTo(utc + latency_ms / 1000.0);
    Decode(RmcBody(utc, shape));
    return discipline_.ClockCheck(Sample(fresh));
  }
  // `count` fixes, one a second from `utc` on, each `latency_ms` late; the last one's utc.
  double Fixes(double utc, int count, double latency_ms = 0, const RmcShape& shape = {}) {
    for (int i = 0; i < count; ++i) EXPECT_TRUE(Fix(utc + i, latency_ms, shape));
    return utc + count - 1;
  }

  ScopedTempDir dir_;
  RmcFix fix_;
  PlainControls controls_;
  FakeLocalClock local_;
  FakeSystemClock system_{&local_};
  double truth_ = 0;
  FixDiscipline discipline_{fix_, controls_, system_, local_};
};

}  // namespace gpsclock::testing
