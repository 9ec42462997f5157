// The ways to the history from the main window, none of them a control of its own: a
// double-click on the offset's caption, an entry added to the offset box's own context menu,
// and the main window's context menu.
#pragma once

#include <QString>
#include <functional>

class QLabel;
class QLineEdit;
class QMenu;
class QWidget;

namespace gpsclock {

// "Storico…"
QString HistoryEntryText();

// Installs the three ways on `window`, its `caption` and its `offset_box`; each calls `open`.
void OfferHistory(QWidget* window, QLabel* caption, QLineEdit* offset_box,
                  std::function<void()> open);

// The box's own standard context menu (its editing entries as they are) with the entry to the
// history after them; the caller owns it.
QMenu* OffsetBoxMenu(QLineEdit* box, const std::function<void()>& open);

}  // namespace gpsclock
