#include "window/control_writes.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPalette>
#include <QWidget>

namespace gpsclock {

void WriteText(QLineEdit* box, const QString& text) {
  if (box->text() != text) box->setText(text);
}

void WriteText(QAbstractButton* button, const QString& text) {
  if (button->text() != text) button->setText(text);
}

void WriteToolTip(QWidget* widget, const QString& tip) {
  if (widget->toolTip() != tip) widget->setToolTip(tip);
}

void WriteTextColour(QWidget* widget, const QColor& colour) {
  if (widget->palette().color(QPalette::Text) == colour) return;
  // Editing a copy of the widget's own palette keeps its other colours, such as a grey base.
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Text, colour);
  widget->setPalette(palette);
}

void WriteBackground(QWidget* widget, const QColor& colour) {
  if (widget->palette().color(QPalette::Base) == colour) return;
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Base, colour);
  widget->setPalette(palette);
}

void WritePlaceholder(QLineEdit* box, const QString& text) {
  if (box->placeholderText() != text) box->setPlaceholderText(text);
}

void ShowStart(QLineEdit* box) {
  if (box->cursorPosition() != 0) box->setCursorPosition(0);
}

}  // namespace gpsclock
