#include "serial/direct_source.h"

#include "serial/com_names.h"
#include "serial/line_speed.h"

namespace gpsclock {
namespace {

// The bits a UART sends per byte at 8N1: start, eight data, stop.
constexpr int kBitsPerByte = 10;

}  // namespace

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

// A UART delivers a byte every ten bit times; what came after the RMC in this read arrived
// after it by that much.
LineRule DirectSource::Rule() const {
  return {.back_date_bytes_per_second = static_cast<double>(port_.LineSpeed() / kBitsPerByte)};
}

}  // namespace gpsclock
