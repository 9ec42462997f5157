#include "window/history_window.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "clock/delay_learner.h"
#include "window/control_writes.h"
#include "window/full_text_tip.h"

namespace gpsclock {

HistoryWindow::HistoryWindow(const History& history, const LocalClock& local_clock,
                             std::function<int()> tolerance_ms, QWidget* parent)
    : QWidget(parent, Qt::Window),
      history_(history),
      local_clock_(local_clock),
      tolerance_ms_(std::move(tolerance_ms)) {
  setObjectName("Storico");
  setWindowTitle("Storico");
  // The main window's closing ends the tool, whether or not this one is open.
  setAttribute(Qt::WA_QuitOnClose, false);
  resize(760, 380);

  span_ = new QComboBox(this);
  span_->setObjectName("Periodo");
  span_->addItems({"ultimi 10 minuti", "ultima ora", "ultime 24 ore"});
  auto* png = new QPushButton(QString::fromUtf8("Salva PNG\u2026"), this);
  png->setObjectName("SalvaPng");
  auto* csv = new QPushButton(QString::fromUtf8("Salva CSV\u2026"), this);
  csv->setObjectName("SalvaCsv");
  chart_ = new HistoryChart(history_, this);
  // The summary is a line the user may select and copy, but not a label: a label's size
  // follows its text, which changes each second, and it would lay the window out again each
  // time and widen it past its user's size. The line keeps its height and the window's
  // width; what does not fit is read in its tool tip.
  summary_ = new QLineEdit(this);
  summary_->setObjectName("Riepilogo");
  summary_->setReadOnly(true);
  summary_->setFrame(false);
  summary_->setFocusPolicy(Qt::ClickFocus);
  WriteBackground(summary_, summary_->palette().color(QPalette::Window));

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel("Periodo:", this));
  top->addWidget(span_);
  top->addStretch(1);
  top->addWidget(png);
  top->addWidget(csv);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(chart_, 1);
  layout->addWidget(summary_);

  ShowFullTextsOnHover(this);

  connect(span_, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
  connect(png, &QPushButton::clicked, this, [this] {
    SaveAs("Salva il grafico", "storico.png", "Immagine PNG (*.png)", &HistoryWindow::ExportPng);
  });
  connect(csv, &QPushButton::clicked, this, [this] {
    SaveAs("Salva i dati", "storico.csv", "Testo CSV (*.csv)", &HistoryWindow::ExportCsv);
  });
  // The once-a-second repaint keeps its pace: a coarse timer may fire 5 % early.
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(kRefreshMs);
  connect(&timer_, &QTimer::timeout, this, [this] {
    ++ticks_;
    Refresh();
  });
}

void HistoryWindow::showEvent(QShowEvent* event) {
  Refresh();
  timer_.start();
  QWidget::showEvent(event);
}

void HistoryWindow::hideEvent(QHideEvent* event) {
  timer_.stop();
  QWidget::hideEvent(event);
}

void HistoryWindow::Refresh() {
  // The right edge is the reference's present, carried on from the last usable measure;
  // before any, the newest measure kept.
  std::optional<RealtimeInstant> now = history_.ReferenceAt(local_clock_.Monotonic());
  if (!now) now = history_.Newest();
  const RealtimeInstant to = now.value_or(RealtimeInstant{});
  const Duration span = kSpans[std::clamp(span_->currentIndex(), 0, 2)];
  chart_->SetView(to - span, to, to, tolerance_ms_());
  // Laying a changed text out is most of what a refresh costs beside the chart's repaint.
  if (SummaryFigures figures = Figures(); figures != summary_shown_) {
    WriteText(summary_, SummaryText(figures));
    ShowStart(summary_);
    summary_shown_ = std::move(figures);
  }
  chart_->update();
}

HistoryWindow::SummaryFigures HistoryWindow::Figures() const {
  SummaryFigures figures{.last_update = history_.LastUpdate(),
                         .filtered_ms = std::nullopt,
                         .delay = history_.ReceiverDelay(),
                         .drift_ms_per_hour = history_.DriftMsPerHour()};
  if (const std::optional<double> f = history_.FilteredNow())
    figures.filtered_ms = std::llround(*f);
  return figures;
}

QString HistoryWindow::SummaryText(const SummaryFigures& figures) {
  const QLocale locale;
  QStringList parts;
  if (const std::optional<HistoryUpdate>& u = figures.last_update) {
    parts << QString("Ultimo agg.: %1%2")
                 .arg(u->placed ? UtcClockText(u->utc) + " UTC, " : QString(), UpdateText(*u));
  } else {
    parts << "Ultimo agg.: nessuno";
  }
  if (const std::optional<long long> f = figures.filtered_ms) {
    parts << QString("Diff filtrata: %1 ms").arg(*f);
  } else {
    parts << QString::fromUtf8("Diff filtrata: \u2013");
  }
  if (const std::optional<StoredDelay>& d = figures.delay) {
    QString delay = QString("Ritardo ricevitore: %1 ms").arg(d->ms);
    if (d->source) {
      const std::string_view source = DelaySourceText(*d->source);
      delay += QString(" (%1)").arg(
          QString::fromUtf8(source.data(), static_cast<qsizetype>(source.size())));
    }
    parts << delay;
  }
  if (const std::optional<double> drift = figures.drift_ms_per_hour) {
    parts << QString("Deriva: %1%2 ms/h")
                 .arg(*drift >= 0 ? "+" : "", locale.toString(*drift, 'f', 1));
  } else {
    parts << QString::fromUtf8("Deriva: \u2013");
  }
  return parts.join(QString::fromUtf8("  \u00b7  "));
}

bool HistoryWindow::ExportPng(const QString& path) { return chart_->grab().save(path, "PNG"); }

bool HistoryWindow::ExportCsv(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const std::string csv = HistoryCsv(history_, chart_->From(), chart_->To());
  return file.write(csv.data(), static_cast<qint64>(csv.size())) ==
             static_cast<qint64>(csv.size()) &&
         file.flush();
}

void HistoryWindow::SaveAs(const QString& caption, const QString& name, const QString& filter,
                           bool (HistoryWindow::*save)(const QString&)) {
  const QString path = QFileDialog::getSaveFileName(this, caption, name, filter);
  if (path.isEmpty()) return;
  if (!(this->*save)(path)) {
    QMessageBox::warning(this, "Storico", QString("Impossibile salvare %1").arg(path));
  }
}

}  // namespace gpsclock
