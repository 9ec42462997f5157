// The direct termios port (serial/direct_port.h) as a source: it polls a raw line, so a read
// may bring bytes that waited up to a poll interval.
#pragma once

#include "serial/direct_port.h"
#include "serial/source.h"

namespace gpsclock {

class DirectSource final : public Source {
 public:
  DirectSource();

  std::optional<SourceOpenFailure> Open(const SourceRequest& request) override;
  void Close() override;
  bool Connected() const override { return port_.ApiConnected(); }
  bool Reopening() const override { return port_.Reopening(); }
  std::string Identity() const override;
  LineRule Rule() const override;
  const char* ReceiveTrap() const override { return "the direct back end's receive cycle"; }

  // For tests and tools.
  DirectPort& Port() { return port_; }

 private:
  DirectPort port_;
};

}  // namespace gpsclock
