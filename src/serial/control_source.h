// The serial control MSComm1 (serial/mscomm.h) as a source: the bytes wake it (the first of a
// burst on a line watched raw, then each line), and it hands them over as they come.
#pragma once

#include "serial/line_speed.h"
#include "serial/mscomm.h"
#include "serial/source.h"

namespace gpsclock {

class ControlSource final : public Source {
 public:
  ControlSource();

  std::optional<SourceOpenFailure> Open(const SourceRequest& request) override;
  void Close() override;
  bool Connected() const override { return mscomm_.PortOpen(); }
  bool Reopening() const override { return mscomm_.Reopening(); }
  std::string Identity() const override;
  // The bytes wake it: nothing waits unread beyond its own time on the line.
  LineRule Rule() const override {
    return {.line_bytes_per_second = LineBytesPerSecond(line_speed_)};
  }
  const char* ReceiveTrap() const override { return "the serial control's receive event"; }

  // For tests and tools.
  MSComm& Control() { return mscomm_; }

 private:
  void OnComm();

  MSComm mscomm_;
  int line_speed_ = 0;  // as last opened
};

}  // namespace gpsclock
