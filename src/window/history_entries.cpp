#include "window/history_entries.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <memory>

namespace gpsclock {
namespace {

class HistoryEntries final : public QObject {
 public:
  HistoryEntries(QObject* parent, QLabel* caption, QLineEdit* box, std::function<void()> open)
      : QObject(parent), caption_(caption), box_(box), open_(std::move(open)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == caption_ && event->type() == QEvent::MouseButtonDblClick) {
      open_();
      return true;
    }
    if (watched == box_ && event->type() == QEvent::ContextMenu) {
      const std::unique_ptr<QMenu> menu(OffsetBoxMenu(box_, open_));
      menu->exec(static_cast<QContextMenuEvent*>(event)->globalPos());
      return true;
    }
    return false;
  }

 private:
  QLabel* caption_;
  QLineEdit* box_;
  std::function<void()> open_;
};

}  // namespace

QString HistoryEntryText() { return QString::fromUtf8("Storico\u2026"); }

void OfferHistory(QWidget* window, QLabel* caption, QLineEdit* offset_box,
                  std::function<void()> open) {
  auto* entries = new HistoryEntries(window, caption, offset_box, open);
  caption->installEventFilter(entries);
  offset_box->installEventFilter(entries);
  // Wherever no control has a menu of its own.
  auto* action = new QAction(HistoryEntryText(), window);
  action->setObjectName("Storico");
  QObject::connect(action, &QAction::triggered, window, [open] { open(); });
  window->addAction(action);
  window->setContextMenuPolicy(Qt::ActionsContextMenu);
}

QMenu* OffsetBoxMenu(QLineEdit* box, const std::function<void()>& open) {
  QMenu* menu = box->createStandardContextMenu();
  menu->addSeparator();
  QAction* entry = menu->addAction(HistoryEntryText());
  entry->setObjectName("Storico");
  QObject::connect(entry, &QAction::triggered, menu, [open] { open(); });
  return menu;
}

}  // namespace gpsclock
