// One end-to-end accuracy row: gpsclock-sim running 3 s ahead of this machine (its clock
// stands for UTC), the real window built in this process on a virtual clock, RitardoMs
// set to the delay the simulator's latency gives its bursts' first bytes (SimRitardoMs)
// and Agg.Auto ticked; the virtual clock's true error after
// the window's first update and 30 s later. Shared by the accuracy tests, the program that
// runs one row per process and the accuracy bench.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"

namespace gpsclock::testing {

// The simulator's clock runs this far ahead of this machine's and stands for UTC.
inline constexpr double kUtcAheadMs = 3000;
// How long after the first update the second reading is taken.
inline constexpr int kSettleMs = 30000;

struct AccuracyRow {
  int latency_ms = 0;
  bool direct = false;  // Ocx Alt. ticked: the direct back end; else the serial control
  int jitter_ms = 0;
  unsigned seed = 1;
  int port = 5;  // COMn of this row; every row has its own
  // Fixes a second (gpsclock-sim --rate-hz); above one the line runs at 115200 baud, TSpeed
  // with it.
  int rate_hz = 1;
  bool rmc_alone = false;  // each fix an RMC and nothing else (gpsclock-sim --only RMC)
};

// The virtual clock minus UTC (this machine's clock + kUtcAheadMs), in ms.
struct AccuracyErrors {
  double first_update_ms = 0;  // right after the window's first update
  double settled_ms = 0;       // kSettleMs later
  int updates = 0;             // sets in all
};

std::string RowName(const AccuracyRow& row);

// Runs the row in this process. Needs the QApplication made, the locale and TZ pinned,
// and a fresh working directory and XDG_CONFIG_HOME.
Result<AccuracyErrors> RunAccuracyRow(const AccuracyRow& row);

// The program that runs one row in a process of its own (GPSCLOCK_BIN_DIR/...).
inline constexpr const char* kRowProgram = "gpsclock_accuracy_row";

// One row run by `program` in a child process.
struct RowRun {
  AccuracyRow row;
  Result<AccuracyErrors> errors = Error::Of(Errc::kBadValue, "not run");
};

// Runs every row in a child process of its own, at most `parallel` at once.
std::vector<RowRun> RunRowsInChildren(const std::string& program,
                                      const std::vector<AccuracyRow>& rows, int parallel);

}  // namespace gpsclock::testing
