// The serial communications control MSComm1, on Qt Serial Port: the window sets CommPort,
// Settings and RThreshold, opens with PortOpen, and takes received text from Input when
// OnComm is raised with CommEvent 2. It only reads: nothing is ever written to the port.
// When the line is lost it says so once (kEventLineLost), lets go of the device and reopens
// the same COM port every kReopenIntervalMs until the device is back.
// The line is canonical with every special character off (serial/line_rule.h), so that
// the control wakes once per line within a receiver's burst of sentences. Once no line was
// read for a watch interval (a longest sentence's time), the line turns raw
// (serial/line_drain.h) until bytes come: the next burst's first bytes wake the control
// as they arrive, which is what its fixes are timed from, and bytes after the last LF, or
// a stream without LF, arrive too. A receiver whose bursts repeat their sizes gets the raw
// line as soon as a burst holds its usual bytes (serial/burst_end.h), a wake-up fewer a burst.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "serial/line_loss.h"

namespace gpsclock {

class MSComm : public QObject {
  Q_OBJECT
 public:
  static constexpr std::int16_t kEventReceive = 2;  // characters wait in Input
  // The device went away (hang-up, unplugged): raised once per loss, then the control
  // closes the dead device and reopens the port until it is back; failed reopens raise
  // nothing, and receive events resume once it is open again. The value of the
  // carrier-detect change, the nearest line event.
  static constexpr std::int16_t kEventLineLost = 5;
  // Any other error the port reports.
  static constexpr std::int16_t kEventError = 1011;

  explicit MSComm(QObject* parent = nullptr);
  ~MSComm() override;

  // True from a successful SetPortOpen(true) until SetPortOpen(false). This relaxes
  // "PortOpen reads true exactly while the port is open": after the line was lost, while
  // the control reopens it (with every lock a first open takes), no device is open, yet
  // PortOpen reads true (the window keeps showing Stop). Only SetPortOpen(false) or the
  // control's end stops the reopening.
  bool PortOpen() const;
  // True while the line is lost and being reopened: PortOpen, but no device open.
  bool Reopening() const;
  // true opens COM<CommPort> with Settings, exclusively; false closes, after which no
  // OnComm comes. Gives the reason when opening failed; the port then stays closed.
  Status SetPortOpen(bool open);
  // What the port last reported with kEventError, in Qt Serial Port's words.
  const Status& LastError() const { return last_error_; }

  std::int16_t CommPort() const { return comm_port_; }
  void SetCommPort(std::int16_t port) { comm_port_ = port; }
  QString Settings() const { return settings_; }
  void SetSettings(const QString& settings) { settings_ = settings; }  // "9600,n,8,1"
  std::int16_t RThreshold() const { return rthreshold_; }
  // OnComm with kEventReceive comes while at least this many characters wait; 0: never.
  void SetRThreshold(std::int16_t n) { rthreshold_ = n; }

  // The event that raised the last OnComm.
  std::int16_t CommEvent() const { return comm_event_; }
  // All received characters not yet taken, one char per byte; taking them removes them.
  std::string Input();

  // How often the line turned raw (to watch for the next burst, or to release a partial
  // line) since the control was made.
  std::uint64_t LineReleases() const;

  // The device COM<CommPort> named at the last open; empty when it was no link.
  std::string Target() const;

 signals:
  // Raised on the thread that owns the control.
  void OnComm();
  // The lost device is open again (its loss was kEventLineLost).
  void LineBack();

 private:
  struct Impl;
  void OnReadyRead();
  void Watch();
  void OnError(int error);
  void LineLost();
  void Reopen();
  void Raise(std::int16_t event);

  std::unique_ptr<Impl> impl_;
  std::int16_t comm_port_ = 1;
  QString settings_ = QStringLiteral("9600,n,8,1");
  std::int16_t rthreshold_ = 0;
  std::int16_t comm_event_ = 0;
  Status last_error_;
};

// Line settings parsed from an MSComm Settings text such as "9600,n,8,1": baud, parity
// (n, e, o, m, s), data bits (5-8), stop bits (1, 1.5, 2). Nothing when unparsable.
struct LineSettings {
  int baud = 9600;
  char parity = 'n';
  int data_bits = 8;
  int stop_halves = 2;  // stop bits times two: 2, 3 or 4
};
std::optional<LineSettings> ParseLineSettings(const std::string& text);

}  // namespace gpsclock
