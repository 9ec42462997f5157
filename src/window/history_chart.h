// The strip chart of the clock's history: offsets and the filtered offset against the
// reference's UTC time, the tolerance band, gaps, chronyd's samples and the updates, drawn
// with QPainter from what the history holds over the span it is given.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>
#include <QWidget>
#include <optional>

#include "clock/history.h"

namespace gpsclock {

class HistoryChart final : public QWidget {
  Q_OBJECT
 public:
  // What a marker or a trace stands for, each with its colour.
  enum class Mark { kOffset, kFiltered, kSet, kRefused, kDryRun, kFailed, kGap, kBand, kChronyd };
  static QColor ColourOf(Mark mark);

  explicit HistoryChart(const History& history, QWidget* parent = nullptr);

  // The span plotted, [from, to] on the reference's time, `now` ending an open gap, and the
  // tolerance the band shows. Nothing is painted until the next paint.
  void SetView(RealtimeInstant from, RealtimeInstant to, RealtimeInstant now, int tolerance_ms);
  RealtimeInstant From() const { return from_; }
  RealtimeInstant To() const { return to_; }

  // Where the span lies in the widget: `from` at its left edge, `to` at its right.
  QRect PlotArea() const;
  // The half height of the plot in ms (the scale): never less than the band's.
  double RangeMs() const { return range_ms_; }
  int Paints() const { return paints_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  int XOf(RealtimeInstant utc) const;
  int YOf(double ms) const;
  // Picks the scale for what lies in the span.
  void Scale(const std::vector<HistorySample>& samples);
  // What lies under `x`: an update's outcome and reason, or a gap; empty for nothing.
  QString TipAt(int x) const;

  const History& history_;
  RealtimeInstant from_{};
  RealtimeInstant to_{};
  RealtimeInstant now_{};
  int tolerance_ms_ = 0;
  double range_ms_ = 1;
  int paints_ = 0;
};

// An update's outcome as the chart's tip and the summary say it.
QString UpdateText(const HistoryUpdate& update);
// "hh:mm:ss" of an instant, in UTC.
QString UtcClockText(RealtimeInstant utc);

}  // namespace gpsclock
