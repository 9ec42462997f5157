#include "serial/direct_source.h"

#include "serial/com_names.h"
#include "serial/line_speed.h"

namespace gpsclock {
DirectSource::DirectSource() : port_([this](std::string_view chunk) { Deliver(chunk); }) {
  QObject::connect(&port_, &DirectPort::LineGone, &port_, [this] { Lost(); });
  QObject::connect(&port_, &DirectPort::LineBack, &port_, [this] { Reopened(); });
}

std::optional<SourceOpenFailure> DirectSource::Open(const SourceRequest& request) {
  // TSpeed holds one of the line speeds; anything else reads as 9600.
  const Status opened =
      port_.OpenSerialPort(request.port_text, LineSpeedOrDefault(request.line_speed_text));
  if (port_.tmrReceive().isActive()) return std::nullopt;
  return SourceOpenFailure{
      ComNumberFromText(request.port_text), request.port_text,
      opened ? Error::Of(Errc::kNoSuchPort, "COM" + request.port_text) : opened.error()};
}

void DirectSource::Close() {
  port_.tmrReceive().stop();
  if (port_.ApiConnected()) port_.Close();
}

std::string DirectSource::Identity() const {
  std::string identity = "COM" + std::to_string(port_.PortNumber());
  if (!port_.PortTarget().empty()) identity += " (" + port_.PortTarget() + ")";
  return identity;
}

// A tick may find bytes that arrived up to a poll interval ago, and reads at most a block.
LineRule DirectSource::Rule() const {
  return {.reader_slack = FromMs(DirectPort::kPollIntervalMs),
          .max_read_bytes = DirectPort::kMaxReadBytes,
          .line_bytes_per_second = LineBytesPerSecond(port_.LineSpeed())};
}

}  // namespace gpsclock
