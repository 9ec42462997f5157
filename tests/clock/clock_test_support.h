// Clock-room test support: the window's controls as a plain struct, SYSTEMTIME values
// built in one line, and a discipline on fake clocks in its own working directory.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "clock/clock_discipline.h"
#include "clock/fake_clock.h"
#include "support/test_env.h"

namespace gpsclock::testing {

// The window's controls as plain fields, with the initial texts of the window.
struct PlainControls final : ClockControls {
  bool ora_legale = false;
  bool c_aggiorna = true;
  std::string ldif = "0";
  std::string text2 = "Aggiornamenti Orari";
  std::string ds;
  // Each shown outcome with Text2 as it stood at that moment.
  std::vector<std::pair<UpdateOutcome, std::string>> shown;
  std::vector<double> offsets;  // every offset shown, as the number

  bool OraLegale() const override { return ora_legale; }
  bool CAggiorna() const override { return c_aggiorna; }
  std::string LDIF() const override { return ldif; }
  // The window's LDIF text: whole milliseconds, halves away from zero, plain digits.
  void ShowOffset(double ms) override {
    offsets.push_back(ms);
    ldif = std::to_string(std::llround(ms));
  }
  void SetText2(const std::string& text) override { text2 = text; }
  std::string txtDS() const override { return ds; }
  void ShowUpdateOutcome(const UpdateOutcome& outcome) override {
    shown.emplace_back(outcome, text2);
  }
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

// What each call set the clock to, as UTC fields.
inline std::vector<SystemTime> Calls(const FakeSystemClock& clock) {
  std::vector<SystemTime> calls;
  for (const timespec& t : clock.applied) calls.push_back(ToSystemTime(t));
  return calls;
}

// A discipline on fake clocks, it_IT at UTC+1, writing its log into a fresh working
// directory; tolerance 100 ms.
class DisciplineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    PinZone("CET-1");
    ASSERT_TRUE(PinLocale("it_IT.UTF-8"));
    dir_.EnterAsWorkingDir();
    local_.SetLocal(2024, 6, 1, 12, 0, 0);  // far from any date the tests set
    discipline_.SetToleranceMs(100);
  }

  bool LogExists() const { return std::filesystem::exists(kTimeLogName); }
  std::string Log() const { return ReadFile(kTimeLogName); }
  // A fix whose date the display has already shown, so the automatic path may use it.
  void ShownFix(const std::string& time, const std::string& date) {
    fix_.GpsTime = time;
    fix_.DateText = date;
    controls_.ds = date;
  }

  ScopedTempDir dir_;
  RmcFix fix_;
  PlainControls controls_;
  FakeLocalClock local_;
  FakeSystemClock system_{&local_};
  ClockDiscipline discipline_{fix_, controls_, system_, local_};
};

}  // namespace gpsclock::testing
