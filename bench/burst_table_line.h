// The burst timing table's row line, printed alike by the real-time row program and by the
// virtual-time model, so that bench/figures/burst_table.sh reads and merges both the same way:
//   row LOG START PACING BACK_END baud=B block=K filtered=F|none fixes=E1,E2,...
// every figure in ms: block is how late one fix may be beyond -start (a FIFO block or one
// poll), filtered the clock's error after the first automatic update, each fix's error the
// time a set from it alone would give minus the truth.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/line_pacing.h"

namespace gpsclock::bench {

inline const char* PacingName(Pacing pacing) {
  switch (pacing) {
    case Pacing::kUart14:
      return "uart14";
    case Pacing::kUsb:
      return "usb";
    case Pacing::kBytes8:
      break;
  }
  return "bytes8";
}

struct TableLine {
  std::string log;  // the log's file name, without its folder
  int start_ms = 0;
  Pacing pacing = Pacing::kBytes8;
  bool direct = false;  // the direct back end; else the serial control
  int baud = 0;
  double block_ms = 0;
  std::optional<double> filtered_ms;
  std::vector<double> fix_errors_ms;
};

inline std::string FormatTableLine(const TableLine& line) {
  auto number = [](double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", ms);
    return std::string(text);
  };
  std::string out = "row " + line.log + " " + std::to_string(line.start_ms) + " " +
                    PacingName(line.pacing) + " " + (line.direct ? "direct" : "event") +
                    " baud=" + std::to_string(line.baud) + " block=" + number(line.block_ms) +
                    " filtered=" + (line.filtered_ms ? number(*line.filtered_ms) : "none") +
                    " fixes=";
  for (std::size_t i = 0; i < line.fix_errors_ms.size(); ++i) {
    out += (i == 0 ? "" : ",") + number(line.fix_errors_ms[i]);
  }
  return out;
}

}  // namespace gpsclock::bench
