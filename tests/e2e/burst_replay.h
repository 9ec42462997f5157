// A receiver log's bursts replayed on virtual time through a pipeline's receive cycle: each
// second's burst, rewritten to that second, goes on the line from a start time on, handed
// over as a port paces it (tools/line_pacing.h), and is read by a model of a back end's
// reads; every chunk reaches the cycle with a fake local clock set to its arrival. The PC
// starts 3 s ahead; Agg.Auto is on and RitardoMs 0. Shared by the accuracy rows and the
// accuracy table bench.
#pragma once

#include <string>
#include <vector>

#include "clock/sync_state.h"
#include "common/error.h"
#include "tools/line_pacing.h"

namespace gpsclock::testing {

enum class ReaderModel {
  kEvent,   // the serial control: woken by the first bytes on a line watched raw, then per line
  kDirect,  // the direct back end: a read every 33 ms, at most 1024 bytes
};

struct BurstReplayRow {
  std::string log;  // path of the receiver log
  int start_ms = 0;
  Pacing pacing = Pacing::kBytes8;
  ReaderModel reader = ReaderModel::kEvent;
  int bursts = 40;
  // The PC clock ahead of the truth, in ms, until the first update.
  double pc_ahead_ms = 3000;
  bool auto_update = true;  // Agg.Auto
  // Where the delay learning reads the kernel's synchronisation; the kernel's when none.
  const SyncStateSource* sync_state = nullptr;
};

struct BurstReplayResult {
  int baud = 0;                       // the line speed the row ran at
  std::vector<double> fix_errors_ms;  // each fresh fix's error before any update: the time a
                                      // set from it alone would give minus the truth
  bool updated = false;
  double filtered_error_ms = 0;  // the first automatic update's: the PC minus the truth after it
  int delay_ms = 0;              // the receiver delay in use at the end (learnt or stored)
};

// The slowest of the usual line speeds that carries the log's largest burst in 0.6 s; usb
// pacing always runs at 921600.
int LineSpeedForLog(const std::string& log_text, Pacing pacing);

// Runs the row; needs a Qt application object and a fresh settings folder.
Result<BurstReplayResult> RunBurstReplay(const BurstReplayRow& row);

// How far a single fix may be off beyond -start: one FIFO block (event), one poll (direct).
double SingleFixMarginMs(const BurstReplayRow& row, int baud);

}  // namespace gpsclock::testing
