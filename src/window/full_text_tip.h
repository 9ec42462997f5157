// The boxes keep their fixed widths, so a text longer than its box (a status line, an
// offset of hours) is shown whole in the box's tool tip, above the tip the box already has.
#pragma once

#include <QString>

class QLineEdit;
class QWidget;

namespace gpsclock {

// Whether the box shows its whole text: the text's width within the part of the box the
// style leaves for it.
bool TextFitsBox(const QLineEdit& box);

// The tool tip the box shows when hovered: its text first when it does not fit, then its
// own tool tip.
QString FullTextTip(const QLineEdit& box);

// Every text box under `parent`, now and as they are, shows FullTextTip on hover.
void ShowFullTextsOnHover(QWidget* parent);

}  // namespace gpsclock
