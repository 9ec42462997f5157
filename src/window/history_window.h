// The window "Storico": the clock's history over the last ten minutes, hour or day, its
// summary line, and the export of what it plots as PNG and CSV. While hidden it does nothing
// (the history fills all the same); while shown it repaints once a second.
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "clock/history.h"
#include "clock/local_clock.h"
#include "window/history_chart.h"

class QComboBox;
class QLineEdit;

namespace gpsclock {

class HistoryWindow final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kRefreshMs = 1000;
  // The spans the window offers, in the order of its choice box.
  static constexpr Duration kSpans[] = {std::chrono::minutes{10}, std::chrono::hours{1},
                                        std::chrono::hours{24}};

  // `tolerance_ms` reads Toller. as it is now; the local clock's monotonic reading carries
  // the reference time on between measures.
  HistoryWindow(const History& history, const LocalClock& local_clock,
                std::function<int()> tolerance_ms, QWidget* parent = nullptr);

  // Takes the history as it is now into the chart and the summary line.
  void Refresh();
  // What the chart plots now, as a PNG image or as CSV; false when the file could not be
  // written.
  bool ExportPng(const QString& path);
  bool ExportCsv(const QString& path);

  HistoryChart& Chart() { return *chart_; }
  // The summary line's text for the history as it is now.
  QString Summary() const { return SummaryText(Figures()); }
  int Ticks() const { return ticks_; }
  bool Refreshing() const { return timer_.isActive(); }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // What the summary line shows, as precise as it shows it: the line is built and written
  // again only when one of them changes, not at every refresh.
  struct SummaryFigures {
    std::optional<HistoryUpdate> last_update;
    std::optional<long long> filtered_ms;
    std::optional<StoredDelay> delay;
    std::optional<double> drift_ms_per_hour;
    friend bool operator==(const SummaryFigures&, const SummaryFigures&) = default;
  };
  SummaryFigures Figures() const;
  static QString SummaryText(const SummaryFigures& figures);

  void SaveAs(const QString& caption, const QString& name, const QString& filter,
              bool (HistoryWindow::*save)(const QString&));

  const History& history_;
  const LocalClock& local_clock_;
  std::function<int()> tolerance_ms_;
  HistoryChart* chart_ = nullptr;
  QComboBox* span_ = nullptr;
  QLineEdit* summary_ = nullptr;
  std::optional<SummaryFigures> summary_shown_;
  QTimer timer_{this};  // a child like the window's other parts, so its events are the window's
  int ticks_ = 0;
};

}  // namespace gpsclock
