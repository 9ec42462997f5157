#include "window/full_text_tip.h"

#include <QEvent>
#include <QHelpEvent>
#include <QLineEdit>
#include <QObject>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolTip>

namespace gpsclock {
namespace {

// QLineEdit draws its text this far inside the contents the style leaves it.
constexpr int kLineEditTextMargin = 2;

class FullTextTipFilter final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ToolTip) return false;
    auto* box = qobject_cast<QLineEdit*>(watched);
    if (box == nullptr || TextFitsBox(*box)) return false;
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), FullTextTip(*box), box);
    return true;
  }
};

}  // namespace

bool TextFitsBox(const QLineEdit& box) {
  QStyleOptionFrame panel;
  panel.initFrom(&box);
  panel.rect = box.rect();
  panel.lineWidth = box.hasFrame() ? box.style()->pixelMetric(QStyle::PM_DefaultFrameWidth) : 0;
  const QRect contents =
      box.style()->subElementRect(QStyle::SE_LineEditContents, &panel, &box) - box.textMargins();
  const int room = contents.width() - 2 * kLineEditTextMargin;
  return box.fontMetrics().horizontalAdvance(box.text()) <= room;
}

QString FullTextTip(const QLineEdit& box) {
  if (TextFitsBox(box)) return box.toolTip();
  if (box.toolTip().isEmpty()) return box.text();
  return box.text() + "\n" + box.toolTip();
}

void ShowFullTextsOnHover(QWidget* parent) {
  auto* filter = new FullTextTipFilter(parent);
  for (QLineEdit* box : parent->findChildren<QLineEdit*>()) box->installEventFilter(filter);
}

}  // namespace gpsclock
