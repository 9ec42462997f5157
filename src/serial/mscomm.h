// The serial communications control MSComm1, on Qt Serial Port: the window sets CommPort,
// Settings and RThreshold, opens with PortOpen, and takes received text from Input when
// OnComm is raised with CommEvent 2.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>

namespace gpsclock {

class MSComm : public QObject {
  Q_OBJECT
 public:
  static constexpr std::int16_t kEventReceive = 2;  // comEvReceive

  explicit MSComm(QObject* parent = nullptr);
  ~MSComm() override;

  bool PortOpen() const;
  // true opens COM<CommPort> with Settings; false closes. Gives the reason when opening
  // failed; the port then stays closed.
  std::string SetPortOpen(bool open);

  std::int16_t CommPort() const { return comm_port_; }
  void SetCommPort(std::int16_t port) { comm_port_ = port; }
  QString Settings() const { return settings_; }
  void SetSettings(const QString& settings) { settings_ = settings; }  // "9600,n,8,1"
  std::int16_t RThreshold() const { return rthreshold_; }
  void SetRThreshold(std::int16_t n) { rthreshold_ = n; }

  // The event that raised the last OnComm: 2 for received characters, others ignored.
  std::int16_t CommEvent() const { return comm_event_; }
  // All received characters not yet taken, one char per byte; taking them removes them.
  std::string Input();

 signals:
  void OnComm();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::int16_t comm_port_ = 1;
  QString settings_ = QStringLiteral("9600,n,8,1");
  std::int16_t rthreshold_ = 0;
  std::int16_t comm_event_ = 0;
};

}  // namespace gpsclock
