#include "window/opaque_box.h"

#include <QPaintEvent>
#include <QPainter>

namespace gpsclock {

OpaqueBox::OpaqueBox(const QString& text, QWidget* parent) : QLineEdit(text, parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void OpaqueBox::paintEvent(QPaintEvent* event) {
  {
    // What the window fills its background with; the frames between it and the box draw
    // only their borders, which no box overlaps.
    const QWidget* beneath = window();
    QPainter painter(this);
    painter.fillRect(event->rect(), beneath->palette().brush(beneath->backgroundRole()));
  }
  QLineEdit::paintEvent(event);
}

}  // namespace gpsclock
