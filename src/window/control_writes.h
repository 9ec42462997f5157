// Writing a control lays its text out and repaints it even when the text stays as it was;
// these write only what changes. A QLineEdit's textChanged fires only for a change either
// way, so the settings' change handlers run exactly as for a plain write.
#pragma once

#include <QColor>
#include <QString>

class QAbstractButton;
class QLineEdit;
class QWidget;

namespace gpsclock {

void WriteText(QLineEdit* box, const QString& text);
void WriteText(QAbstractButton* button, const QString& text);
void WriteToolTip(QWidget* widget, const QString& tip);
// The colour of the control's text (QPalette::Text).
void WriteTextColour(QWidget* widget, const QColor& colour);
// The colour of the control's background (QPalette::Base).
void WriteBackground(QWidget* widget, const QColor& colour);
void WritePlaceholder(QLineEdit* box, const QString& text);
// Puts the start of the box's text in view.
void ShowStart(QLineEdit* box);

}  // namespace gpsclock
