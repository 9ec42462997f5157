#include "serial/control_source.h"

#include <QString>

#include "common/locale_format.h"
#include "serial/com_names.h"
#include "serial/line_speed.h"

namespace gpsclock {
namespace {

constexpr const char* kSerialLineSuffix = ",n,8,1";

}  // namespace

ControlSource::ControlSource() {
  QObject::connect(&mscomm_, &MSComm::OnComm, &mscomm_, [this] { OnComm(); });
  QObject::connect(&mscomm_, &MSComm::LineBack, &mscomm_, [this] { Reopened(); });
}

std::optional<SourceOpenFailure> ControlSource::Open(const SourceRequest& request) {
  // CommPort is an integer property: a port text with no integer reading cannot be set.
  const auto port = IntegerReading16(request.port_text);
  if (!port) {
    return SourceOpenFailure{
        std::nullopt, request.port_text,
        Error::Of(Errc::kNoSuchPort, "\"" + request.port_text + "\" is no port number")};
  }
  mscomm_.SetCommPort(*port);
  // TSpeed holds one of the line speeds; anything else reads as 9600.
  line_speed_ = LineSpeedOrDefault(request.line_speed_text);
  mscomm_.SetSettings(QString::number(line_speed_) + kSerialLineSuffix);
  mscomm_.SetRThreshold(1);
  const Status opened = mscomm_.SetPortOpen(true);
  if (opened && mscomm_.PortOpen()) return std::nullopt;
  const std::optional<int> n =
      *port >= kMinComPort && *port <= kMaxComPort ? std::optional<int>(*port) : std::nullopt;
  return SourceOpenFailure{
      n, std::to_string(*port),
      opened ? Error::Of(Errc::kNoSuchPort, "COM" + request.port_text) : opened.error()};
}

void ControlSource::Close() {
  if (mscomm_.PortOpen()) (void)mscomm_.SetPortOpen(false);  // closing cannot fail
}

std::string ControlSource::Identity() const {
  std::string identity = "COM" + std::to_string(mscomm_.CommPort());
  if (const std::string target = mscomm_.Target(); !target.empty()) identity += " (" + target + ")";
  return identity;
}

void ControlSource::OnComm() {
  if (mscomm_.CommEvent() == MSComm::kEventLineLost) {
    Lost();
    return;
  }
  if (mscomm_.CommEvent() != MSComm::kEventReceive) return;
  // The control hands over what has arrived when it raises the event: nothing to back-date.
  Deliver(mscomm_.Input());  // also when empty
}

}  // namespace gpsclock
