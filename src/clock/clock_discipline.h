// Clock discipline: the offset of the PC clock from GPS time at each valid fix, the
// decision to update, the update itself (system clock and time log) and the status line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "clock/local_clock.h"
#include "clock/system_clock.h"
#include "common/error.h"
#include "nmea/rmc.h"

namespace gpsclock {

enum class UpdateTrigger { kAutomatic, kForced };

// What became of one update.
struct UpdateOutcome {
  enum class Kind {
    kSet,      // the clock was set and the log line written
    kRefused,  // the setter refused (status); the log line was still written
    kSkipped,  // no date to pair with the time (empty txtDS, or not the fix's own date)
    kFailed,   // a conversion or the log failed (status)
  };
  Kind kind = Kind::kSkipped;
  Status status;  // ok when set; else why not, for the window to decide from its code
};

// The controls the clock discipline reads and writes; Form1 implements it with its
// widgets, tests with a plain struct.
class ClockControls {
 public:
  virtual ~ClockControls() = default;
  virtual bool OraLegale() const = 0;
  virtual bool CAggiorna() const = 0;
  virtual std::string LDIF() const = 0;
  // The measured offset, PC minus GPS in milliseconds; the window writes it into LDIF.
  virtual void ShowOffset(double ms) = 0;
  virtual void SetText2(const std::string& text) = 0;
  virtual std::string txtDS() const = 0;
  // Every update's outcome, for the window to show (refusals and failures on Text2).
  virtual void ShowUpdateOutcome(const UpdateOutcome& outcome) = 0;
};

// The time log, in the working directory.
inline constexpr const char* kTimeLogName = "ORARIO.txt";

class ClockDiscipline {
 public:
  ClockDiscipline(const RmcFix& fix, ClockControls& controls, SystemClock& system_clock,
                  const LocalClock& local_clock);

  // Measures OffsetMs against the sample, updates past the tolerance with CAggiorna ticked
  // (and a fix the receiver marks valid), shows the offset in LDIF. false when GpsTime is
  // no clock time or the update failed: the cycle is then abandoned.
  bool ClockCheck(const ClockSample& sample);

  // Counts the update, runs AggiornaOrario with GpsTime, writes the status line into Text2.
  UpdateOutcome PerformUpdate(UpdateTrigger trigger);

  // Sets the clock from the date shown in txtDS and `tempo`, then appends to the log.
  // In the automatic path `fix_date` is the fix's own DateText: another date is skipped.
  UpdateOutcome AggiornaOrario(const std::string& tempo, UpdateTrigger trigger,
                               std::string_view fix_date);

  std::int32_t UpdateCount() const { return update_count_; }
  // Starts the count elsewhere than 0, so the overflow rule can be reached in tests.
  void SetUpdateCount(std::int32_t count) { update_count_ = count; }
  std::int16_t ToleranceMs() const { return tolerance_ms_; }
  void SetToleranceMs(std::int16_t ms) { tolerance_ms_ = ms; }

 private:
  const RmcFix& fix_;
  ClockControls& controls_;
  SystemClock& system_clock_;
  const LocalClock& local_clock_;
  std::int32_t update_count_ = 0;
  std::int16_t tolerance_ms_ = 0;  // until the settings load it
};

// A clock time read from text of the form hh:mm:ss (two digits each), hour below 24,
// minute and second below 60. Nothing for anything else, the empty text included.
struct ClockTime {
  int hour = 0;
  int minute = 0;
  int second = 0;
};
std::optional<ClockTime> ReadClockTime(std::string_view text);

// OffsetMs brought into (-43,200,000, +43,200,000]: a time-of-day difference.
double OffsetMs(const ClockSample& sample, int gps_seconds);

}  // namespace gpsclock
