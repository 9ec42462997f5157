#include "window/history_chart.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <vector>

namespace gpsclock {
namespace {

// Margins around the plot: the scale's labels on the left, the hours below, the legend above.
constexpr int kLeft = 56;
constexpr int kRight = 12;
constexpr int kTop = 20;
constexpr int kBottom = 22;
// An update's marker is this wide, centred on its instant; a tip finds it this near.
constexpr int kMarkerHalfWidth = 1;
constexpr int kTipReach = 3;

// The scale's half height: a round number above what it must show.
double RoundUp(double ms) {
  const double decade = std::pow(10.0, std::floor(std::log10(ms)));
  for (double step : {1.0, 2.0, 5.0, 10.0}) {
    if (step * decade >= ms) return step * decade;
  }
  return 10 * decade;
}

// The interval between the time labels for a span.
Duration TickStep(Duration span) {
  constexpr Duration kMinute = std::chrono::minutes{1};
  if (span <= 15 * kMinute) return kMinute;
  if (span <= 90 * kMinute) return 10 * kMinute;
  if (span <= 6 * 60 * kMinute) return 60 * kMinute;
  return 2 * 60 * kMinute;
}

QString MsText(double ms) { return QString::number(ms, 'g', 6); }

}  // namespace

QColor HistoryChart::ColourOf(Mark mark) {
  switch (mark) {
    case Mark::kOffset:
      return {40, 90, 200};
    case Mark::kFiltered:
      return {230, 120, 0};
    case Mark::kSet:
      return {0, 160, 0};
    case Mark::kRefused:
      return {210, 0, 0};
    case Mark::kDryRun:
      return {150, 60, 210};
    case Mark::kFailed:
      return {110, 0, 0};
    case Mark::kGap:
      return {215, 215, 215};
    case Mark::kBand:
      return {222, 242, 222};
    case Mark::kChronyd:
      return {0, 150, 150};
  }
  return Qt::black;
}

QString UtcClockText(RealtimeInstant utc) {
  const std::string text = UtcText(utc);  // 2024-05-01T10:00:00.123Z
  return QString::fromStdString(text.substr(11, 8));
}

QString UpdateText(const HistoryUpdate& update) {
  const QString reason = QString::fromStdString(UpdateReasonText(update.reason));
  switch (update.kind) {
    case UpdateOutcome::Kind::kSet:
      return "orologio impostato";
    case UpdateOutcome::Kind::kRefused:
      return update.DryRun() ? reason : "rifiutato: " + reason;
    case UpdateOutcome::Kind::kFailed:
      return "non riuscito: " + reason;
    case UpdateOutcome::Kind::kPending:
      return "in attesa";
  }
  return {};
}

HistoryChart::HistoryChart(const History& history, QWidget* parent)
    : QWidget(parent), history_(history) {
  setObjectName("StoricoGrafico");
  setMinimumSize(360, 180);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void HistoryChart::SetView(RealtimeInstant from, RealtimeInstant to, RealtimeInstant now,
                           int tolerance_ms) {
  from_ = from;
  to_ = std::max(to, from + std::chrono::seconds{1});
  now_ = now;
  tolerance_ms_ = tolerance_ms;
}

QRect HistoryChart::PlotArea() const {
  return QRect(kLeft, kTop, std::max(1, width() - kLeft - kRight),
               std::max(1, height() - kTop - kBottom));
}

int HistoryChart::XOf(RealtimeInstant utc) const {
  const QRect plot = PlotArea();
  const double part =
      static_cast<double>((utc - from_).count()) / static_cast<double>((to_ - from_).count());
  return plot.left() + static_cast<int>(std::lround(part * (plot.width() - 1)));
}

// Offsets past the scale stay on its edge.
int HistoryChart::YOf(double ms) const {
  const QRect plot = PlotArea();
  const double part = std::clamp(ms / range_ms_, -1.0, 1.0);
  return plot.top() + static_cast<int>(std::lround((1.0 - part) / 2.0 * (plot.height() - 1)));
}

// The band fills at least a fifth of the height; the data as far as ten times the band.
void HistoryChart::Scale(const std::vector<HistorySample>& samples) {
  const double band = std::max(1, std::abs(tolerance_ms_));
  double extent = 0;
  for (const HistorySample& s : samples) {
    if (s.usable > 0) {
      extent = std::max({extent, std::fabs(s.offset_min_ms), std::fabs(s.offset_max_ms)});
    }
    if (s.filtered_ms) extent = std::max(extent, std::fabs(*s.filtered_ms));
  }
  range_ms_ = RoundUp(std::clamp(extent * 1.1, band * 1.25, band * 10));
}

void HistoryChart::paintEvent(QPaintEvent* /*event*/) {
  ++paints_;
  const std::vector<HistorySample> samples = history_.Samples(from_, to_);
  Scale(samples);
  const QRect plot = PlotArea();
  QPainter p(this);
  p.fillRect(rect(), Qt::white);

  // The tolerance band, then the gaps over it.
  const int band_top = YOf(std::abs(tolerance_ms_));
  const int band_bottom = YOf(-std::abs(tolerance_ms_));
  p.fillRect(QRect(plot.left(), band_top, plot.width(), band_bottom - band_top + 1),
             ColourOf(Mark::kBand));
  for (const HistoryGap& gap : history_.Gaps(from_, to_, now_)) {
    const int left = std::max(plot.left(), XOf(gap.from) + 1);
    const int right = std::min(plot.right(), XOf(gap.to) - 1);
    if (right >= left) {
      p.fillRect(QRect(left, plot.top(), right - left + 1, plot.height()), ColourOf(Mark::kGap));
    }
  }

  // The time grid and its labels, in UTC.
  p.setFont(font());
  const QFontMetrics metrics(font());
  const Duration step = TickStep(to_ - from_);
  for (RealtimeInstant t{(from_.time_since_epoch() / step + 1) * step}; t < to_; t += step) {
    const int x = XOf(t);
    p.setPen(QColor(200, 200, 200));
    p.drawLine(x, plot.top(), x, plot.bottom());
    p.setPen(Qt::black);
    const QString label = UtcClockText(t).left(5);
    p.drawText(x - metrics.horizontalAdvance(label) / 2, plot.bottom() + metrics.ascent() + 4,
               label);
  }
  p.drawText(4, plot.bottom() + metrics.ascent() + 4, "UTC");

  // The scale: its edges, the band's and zero.
  p.setPen(QColor(140, 140, 140));
  p.drawLine(plot.left(), YOf(0), plot.right(), YOf(0));
  for (double ms : {range_ms_, static_cast<double>(std::abs(tolerance_ms_)), 0.0,
                    -static_cast<double>(std::abs(tolerance_ms_)), -range_ms_}) {
    const QString label = MsText(ms);
    p.setPen(Qt::black);
    p.drawText(kLeft - 4 - metrics.horizontalAdvance(label), YOf(ms) + metrics.ascent() / 2, label);
  }
  p.drawText(4, kTop - 6, "ms");

  // Each pixel column shows the extremes of the offsets in it, and the last filtered one.
  const int columns = plot.width();
  std::vector<double> low(columns, HUGE_VAL), high(columns, -HUGE_VAL);
  std::vector<bool> to_chronyd(columns, false);
  QPainterPath filtered;
  std::optional<RealtimeInstant> last_filtered;
  for (const HistorySample& s : samples) {
    const int column = XOf(s.utc) - plot.left();
    if (column < 0 || column >= columns) continue;
    if (s.usable > 0) {
      low[column] = std::min(low[column], s.offset_min_ms);
      high[column] = std::max(high[column], s.offset_max_ms);
    }
    if (s.chronyd > 0) to_chronyd[column] = true;
    if (s.filtered_ms && s.usable > 0) {
      const QPointF point(XOf(s.utc), YOf(*s.filtered_ms));
      if (!last_filtered || s.utc - *last_filtered > History::kGap) {
        filtered.moveTo(point);
      } else {
        filtered.lineTo(point);
      }
      last_filtered = s.utc;
    }
  }
  p.setPen(ColourOf(Mark::kOffset));
  for (int c = 0; c < columns; ++c) {
    if (low[c] > high[c]) continue;
    p.drawLine(plot.left() + c, YOf(high[c]), plot.left() + c, YOf(low[c]));
  }
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(ColourOf(Mark::kFiltered), 2));
  p.setBrush(Qt::NoBrush);
  p.drawPath(filtered);
  p.setRenderHint(QPainter::Antialiasing, false);

  // chronyd's samples, as ticks along the bottom.
  for (int c = 0; c < columns; ++c) {
    if (to_chronyd[c])
      p.fillRect(QRect(plot.left() + c, plot.bottom() - 4, 1, 5), ColourOf(Mark::kChronyd));
  }

  // The updates, over everything, the full height of the plot.
  for (const HistoryUpdate& u : history_.Updates(from_, to_)) {
    Mark mark = Mark::kRefused;
    if (u.kind == UpdateOutcome::Kind::kSet) mark = Mark::kSet;
    if (u.kind == UpdateOutcome::Kind::kFailed) mark = Mark::kFailed;
    if (u.DryRun()) mark = Mark::kDryRun;
    p.fillRect(
        QRect(XOf(u.utc) - kMarkerHalfWidth, plot.top(), 2 * kMarkerHalfWidth + 1, plot.height()),
        ColourOf(mark));
  }

  p.setPen(QColor(120, 120, 120));
  p.drawRect(plot.adjusted(0, 0, -1, -1));
  if (samples.empty()) {
    p.setPen(Qt::black);
    p.drawText(plot, Qt::AlignCenter, "nessuna misura in questo periodo");
  }

  // The legend, above the plot.
  struct Entry {
    Mark mark;
    const char* text;
  };
  int x = kLeft;
  for (const Entry& e : {Entry{Mark::kOffset, "misure"}, Entry{Mark::kFiltered, "filtrato"},
                         Entry{Mark::kBand, "Toller."}, Entry{Mark::kGap, "nessun dato"},
                         Entry{Mark::kChronyd, "chronyd"}, Entry{Mark::kSet, "impostato"},
                         Entry{Mark::kRefused, "rifiutato"}, Entry{Mark::kDryRun, "prova"}}) {
    p.fillRect(QRect(x, kTop - 12, 8, 8), ColourOf(e.mark));
    p.setPen(Qt::black);
    p.drawText(x + 11, kTop - 4, e.text);
    x += 11 + metrics.horizontalAdvance(e.text) + 10;
  }
}

QString HistoryChart::TipAt(int x) const {
  for (const HistoryUpdate& u : history_.Updates(from_, to_)) {
    if (std::abs(XOf(u.utc) - x) <= kTipReach) {
      return QString("Aggiornamento %1 UTC: %2").arg(UtcClockText(u.utc), UpdateText(u));
    }
  }
  for (const HistoryGap& gap : history_.Gaps(from_, to_, now_)) {
    if (x > XOf(gap.from) && x < XOf(gap.to)) {
      return QString("nessun dato valido dalle %1 alle %2 UTC")
          .arg(UtcClockText(gap.from), UtcClockText(gap.to));
    }
  }
  return {};
}

bool HistoryChart::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString tip = PlotArea().contains(help->pos()) ? TipAt(help->pos().x()) : QString();
    if (tip.isEmpty()) {
      QToolTip::hideText();
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), tip, this);
    }
    return true;
  }
  return QWidget::event(event);
}

}  // namespace gpsclock
